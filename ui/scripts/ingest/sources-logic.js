// The pure rules of the sources list: a group's status dot and class, whether its files show
// unfolded before the editor chose, and whether the B-roll module may drop it once emptied.
import { TobrelTimeline } from './timeline.js';

const count = (v) => (Array.isArray(v) ? v.length : Number(v) || 0);
const trimmed = (t) => (typeof t === 'string' ? t.trim() : '');

// A result whose clips carry their own placement origins; the timeline module owns the rule
// (without it, results are judged by their confidence alone).
const hasPerClipOrigins = (sr) => TobrelTimeline.isV2SyncResult(sr);

// rollup: the timeline's {verify, failed} of the group's clips (counts or lists).
function groupDotColour(g, rollup) {
  const sr = g.sync_result;
  if (hasPerClipOrigins(sr)) {
    const r = rollup || {};
    if (count(r.failed) > 0) return 'red';
    return count(r.verify) > 0 ? 'yellow' : 'green';
  }
  const cs = sr ? sr.confidence_status : undefined;
  if (cs === 'confirmed') return 'green';
  if (cs === 'approximate' || cs === 'review_recommended') return 'yellow';
  if (cs === 'manual_sync_needed') return 'red';
  if (sr && (cs === undefined || cs === null || cs === 'unknown')) {
    const verdict = TobrelTimeline.syncVerdict(sr, null);
    if (verdict === 'failed') return 'red';
    return verdict === 'ok' || verdict === 'timecode' ? 'green' : 'yellow';
  }
  return g._unmatched ? 'yellow' : 'dim';
}

const activeRed = (q) => q.severity === 'red' && !q.resolved;
const activeYellow = (q) => q.severity === 'yellow' && !q.resolved && !q.approved;

function getGroupStatusClass(g) {
  const files = g.files || [];
  const issues = g._qualityIssues || [];
  if (g._unmatched) return 's-yellow';
  if (files.some((f) => f.timecode_status === 'zero') || issues.some(activeRed)) return 's-red';
  if (files.some((f) => f.timecode_status === 'none') || !trimmed(g.subject_name) || issues.some(activeYellow)) return 's-yellow';
  return 's-green';
}

// Whether a group's files show unfolded before the editor chose.
function groupOpenByDefault(g, { rollup, dupName, dupCode } = {}) {
  const sr = g.sync_result;
  if (!sr || sr.status === 'pending' || g._unmatched) return true;
  if (hasPerClipOrigins(sr)) {
    if (count((rollup || {}).failed) > 0) return true;
  } else if (sr.status === 'failed' || sr.confidence_status === 'manual_sync_needed') {
    return true;
  }
  if ((g._qualityIssues || []).some((q) => activeRed(q) || activeYellow(q))) return true;
  return !!(dupName || dupCode);
}

// A group the B-roll module may drop once it is emptied: nothing the editor gave it.
function isDisposableGroup(g) {
  const code = trimmed(g.short_code);
  return !trimmed(g.subject_name) && (!code || code === '???') && !g.transcript && !g.analysis;
}

const TobrelSources = { groupDotColour, getGroupStatusClass, groupOpenByDefault, isDisposableGroup, hasPerClipOrigins };

export { TobrelSources, getGroupStatusClass };
