// Quality checks of the groups before transcription (timecode zero, frame-rate mismatch, no
// audio, clips sync could not place), the user's resolutions, the transcription gate, and the
// toolbar and step bar that show it. Resolutions are records only: no file is moved or removed.
// Its rules need no document, so node loads it alone.
import { esc } from '../page-kit.js';
import { transcriptionInFlight } from './sync-state.js';
import * as syncSlots from './sync-slots.js';
import { groupNounRunning, unnamedGroupLabel } from './scripted-slots.js';
import { saveProject, showStatusMessage, renderSourcesList, renderTimeline, toggleInspSection } from './workspace-slots.js';
import { interviewGroups, projectType, selectedGroupId } from './workspace.js';
import { TobrelGrouping } from './grouping.js';
import { TobrelTimeline } from './timeline.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const COMMON_FPS = [23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60];
const s = (n) => (n === 1 ? '' : 's');
const baseName = (p) => String(p || '').split('/').pop();
const nameOf = (f) => f.filename || baseName(f.path);

function roundFps(rate) {
  if (!rate) return 0;
  let best = null;
  let bestDist = Infinity;
  for (const c of COMMON_FPS) {
    const d = Math.abs(rate - c);
    if (d < bestDist) { best = c; bestDist = d; }
  }
  return bestDist < 0.1 ? best : Math.round(rate * 100) / 100;
}

// The most common rounded rate; ties go to whole rates ascending, then first appearance.
function majorityFps(rates) {
  const counts = new Map();
  for (const r of rates) counts.set(r, (counts.get(r) || 0) + 1);
  const top = Math.max(...counts.values());
  const tied = [...counts.keys()].filter((r) => counts.get(r) === top);
  const whole = tied.filter((r) => Number.isInteger(r)).sort((a, b) => a - b);
  return whole.length ? whole[0] : tied[0];
}

const isWaveformSyncGroup = (g) => (g.files || []).length > 0 && g.files.every((f) => f.timecode_status !== 'ok');

function issue(id, type, severity, title, description, files, resolutions) {
  return { id, type, severity, title, description, files, resolutions, resolved: false, resolution_chosen: null, approved: false };
}
const res = (id, label, description) => ({ id, label, description });

function runQualityChecks(group) {
  const out = [];
  const files = group.files || [];
  if (!isWaveformSyncGroup(group)) {
    for (const f of files) {
      if (f.timecode_status !== 'zero') continue;
      out.push(issue(`tc0_${f.path}`, 'tc_zero', 'red', 'TC=0 — Proxy Error',
        `${nameOf(f)} has timecode starting at 00:00:00:00. This is a common proxy generation error that will break sync.`,
        [f.path], [
          res('replace', 'Replace file', 'Drop the original camera file to replace this proxy'),
          res('skip', 'Skip this clip', 'Exclude from sync and timeline — clip will not appear in export'),
          res('flag', 'Flag for review', 'Mark as known issue and continue — will appear in export report'),
        ]));
    }
  }
  const rated = files.filter((f) => f.file_type === 'video' && f.frame_rate);
  if (rated.length >= 2) {
    const rounded = rated.map((f) => roundFps(f.frame_rate));
    const majority = majorityFps(rounded);
    const odd = rated.filter((_, i) => rounded[i] !== majority);
    if (odd.length) {
      const list = (xs) => xs.map((f) => `${nameOf(f)} (${f.frame_rate_display || f.frame_rate})`).join(', ');
      const waveform = isWaveformSyncGroup(group);
      const description = waveform
        ? `Frame rates differ between cameras. Waveform sync will be used — this is normal for cameras without timecode sync. Cameras: ${list(rated)}`
        : `${odd.length} file${s(odd.length)} at different frame rate${s(odd.length)} than the group majority (${majority} fps). Mismatched: ${list(odd)}`;
      const q = issue(`fps_mismatch_${group.id}`, 'fps_mismatch', 'yellow', 'Frame Rate Mismatch', description,
        odd.map((f) => f.path), [
          res('approve', 'Approve mismatch', 'Accept mixed frame rates — NLE will handle conversion'),
          res('move', 'Move to new group', 'Separate mismatched files into their own group'),
        ]);
      if (waveform) { q.approved = true; q.approved_auto = true; }
      out.push(q);
    }
  }
  const hasAudio = files.some((f) => f.file_type === 'audio' || (f.file_type === 'video' && (f.audio_track_count || 0) >= 1));
  if (files.length && !hasAudio) {
    out.push(issue(`no_audio_${group.id}`, 'no_audio', 'red', 'No Audio Source',
      'This group has no transcribable audio — no separate audio files and no video files with embedded audio.',
      files.map((f) => f.path), [
        res('add', 'Add audio file', 'Drop a BWF, WAV, or AIFF file into this group'),
        res('remove', 'Remove group', 'Delete this group from the project'),
      ]));
  }
  const sr = group.sync_result;
  if (sr && sr.unmatched_count > 0) {
    const offsets = Array.isArray(sr.file_offsets) ? sr.file_offsets : [];
    const excluded = files.filter((f) => f.file_type === 'video' && offsets.some((o) => o && o.file_path === f.path && o.excluded));
    if (excluded.length) {
      const n = excluded.length;
      const them = n > 1 ? 'them' : 'it';
      out.push(issue(`unmatched_${group.id}`, 'unmatched_clip', 'yellow', "Clips couldn't be auto-synced",
        `${n} clip${s(n)} in this group found no matching audio on another camera and stay${n === 1 ? 's' : ''} out of the export. Placing ${them} by hand does not bring ${them} back: the export leaves out every clip that sync could not place. Affected: ${excluded.map(nameOf).join(', ')}`,
        excluded.map((f) => f.path), [res('keep_excluded', 'Keep it out of the export', 'The clip stays excluded; everything else in the group ships.')]));
    }
  }
  return out;
}

function runAllQualityChecks(groups = liveGroups()) {
  for (const g of groups || []) {
    const previous = new Map((g._qualityIssues || []).map((q) => [q.id, q]));
    const saved = new Map((g._savedQualityResolutions || []).map((q) => [q.id, q]));
    g._qualityIssues = runQualityChecks(g).map((q) => {
      const from = previous.get(q.id) || saved.get(q.id);
      if (from) {
        q.resolved = !!from.resolved;
        q.resolution_chosen = from.resolution_chosen === undefined ? null : from.resolution_chosen;
        q.approved = !!from.approved;
      }
      if (q.approved_auto) q.approved = true;
      return q;
    });
  }
  return groups;
}

function isApprovableWarning(q) {
  return q.severity === 'yellow' && !q.resolved && !q.approved && (q.resolutions || []).some((r) => r.id === 'approve');
}

function applyQualityResolution(q, resolutionId) {
  q.resolution_chosen = resolutionId;
  if (q.severity === 'red') q.resolved = resolutionId === 'skip' || resolutionId === 'flag';
  else if (resolutionId === 'approve') q.approved = true;
  else q.resolved = true;
  return q;
}

function groupLabel(g, unnamed) {
  const n = (g.subject_name || '').trim();
  return n || unnamed || 'Unnamed Interview';
}

// The sources list marks the same names (grouping.js): the gate and the mark must agree, also
// in a build without that module, where neither sees a duplicate.
const duplicateName = (g, groups) => TobrelGrouping.isDuplicateName(g.subject_name, g.id, groups);

function getGateStatus(groups = liveGroups(), unnamedLabel = unnamed()) {
  const gate = { canConfirm: false, blockingCount: 0, warningCount: 0, approvedWarnings: 0, blockingReasons: [], warningGroups: [], approvableWarnings: 0 };
  for (const g of groups || []) {
    const issues = g._qualityIssues || [];
    const reasons = [];
    const named = !!(g.subject_name || '').trim();
    if (!named) { gate.blockingCount += 1; reasons.push('No name set'); }
    if (!g.sync_result || g.sync_result.status === 'pending') { gate.blockingCount += 1; reasons.push('Sync not completed'); }
    if (named && duplicateName(g, groups)) { gate.blockingCount += 1; reasons.push('Duplicate name'); }
    const red = issues.filter((q) => q.severity === 'red' && !q.resolved);
    const yellow = issues.filter((q) => q.severity === 'yellow' && !q.resolved && !q.approved);
    gate.blockingCount += red.length;
    gate.warningCount += yellow.length;
    gate.approvedWarnings += issues.filter((q) => q.severity === 'yellow' && !q.resolved && q.approved).length;
    for (const q of red) reasons.push(q.title || 'Quality issue');
    for (const q of yellow) reasons.push(q.title || 'Warning');
    const name = groupLabel(g, unnamedLabel);
    if (reasons.length) gate.blockingReasons.push({ groupId: g.id, name, reasons });
    if (yellow.length) {
      const approvable = yellow.filter(isApprovableWarning);
      gate.warningGroups.push({
        groupId: g.id, name, count: yellow.length, approvableCount: approvable.length,
        titles: yellow.map((q) => q.title), approvableTitles: approvable.map((q) => q.title),
        manualTitles: yellow.filter((q) => !isApprovableWarning(q)).map((q) => q.title),
      });
      gate.approvableWarnings += approvable.length;
    }
  }
  gate.canConfirm = (groups || []).length > 0 && gate.blockingCount === 0 && gate.warningCount === 0;
  return gate;
}

function gateReasonLine(reason) {
  const joined = reason.reasons.join('; ').replace(/\b([A-Z])([a-z]+)\b/g, (m) => m.toLowerCase());
  return `${reason.name} · ${joined.charAt(0).toUpperCase()}${joined.slice(1)}.`;
}

function stepStates(groups, gate) {
  if (!groups.length) return { drop: 'active', name: '', sync: '', quality: '' };
  const named = groups.every((g) => (g.subject_name || '').trim()) && !groups.some((g) => duplicateName(g, groups));
  const withResult = groups.filter((g) => g.sync_result && g.sync_result.status !== 'pending');
  // Failed as the badges and the drawer judge it: a clip the sync could not place counts.
  const failed = withResult.some((g) => TobrelTimeline.groupSyncVerdict(g) === 'failed');
  let sync = '';
  if (withResult.length === groups.length) sync = failed ? 'error' : 'done';
  else if (withResult.length) sync = 'active';
  let quality = 'done';
  if (gate.blockingCount) quality = 'error';
  else if (gate.warningCount) quality = 'active';
  return { drop: 'done', name: named ? 'done' : 'active', sync, quality };
}

// ---- the page: toolbar, gate panel, step bar and the inspector's quality section -------------

const doc = typeof document !== 'undefined' ? document : null;
const byId = (id) => (doc ? doc.getElementById(id) : null);
const liveGroups = () => interviewGroups();
const unnamed = () => (unnamedGroupLabel.provided ? unnamedGroupLabel() : 'Unnamed Interview');
const callPage = (name, ...args) => {
  const f = name;
  if (typeof f !== 'function') return undefined;
  try { return f(...args); } catch (e) { console.warn(`[quality] ${f.name || 'a page call'} failed:`, e); return undefined; }
};
const save = () => {
  if (saveProject.provided) saveProject().catch((e) => console.warn('[quality] save failed:', e));
};

function updateStepBar() {
  const gate = getGateStatus(liveGroups(), unnamed());
  const states = stepStates(liveGroups(), gate);
  for (const [step, state] of Object.entries(states)) {
    const el = byId(`step-${step}`);
    if (!el) continue;
    el.classList.toggle('active', state === 'active');
    el.classList.toggle('done', state === 'done');
    el.classList.toggle('is-error', state === 'error');
  }
}

// Where the sync gate of the sync module is absent, every group counts as needing sync.
const needsSync = (g) => (syncSlots.groupNeedsSync.provided ? !!callPage(syncSlots.groupNeedsSync, g) : true);
const pending = (g) => !g.sync_result || g.sync_result.status === 'pending';
function runningNoun(n) {
  if (groupNounRunning.provided) return callPage(groupNounRunning, n);
  const word = projectType() === 'scripted' ? 'slate' : 'interview';
  return n === 1 ? word : `${word}s`;
}

function reducedMotion() {
  return typeof root.matchMedia === 'function' && root.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function scrollToGroupBlock(groupId) {
  if (!doc || !groupId) return false;
  const sel = `[data-group-id="${CSS.escape(groupId)}"]`;
  const block = doc.querySelector(`#timeline-container ${sel}`) || doc.querySelector(`#sources-list .group-block${sel}`);
  if (!block) return false;
  block.scrollIntoView({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
  const head = block.querySelector('.tl-block-head, .group-header') || block;
  head.classList.add('is-flash');
  setTimeout(() => head.classList.remove('is-flash'), 2000);
  return true;
}

// What the two toolbar buttons do when clicked; set by updateToolbar.
const actions = { sync: null, transcribe: null };
function wireToolbar(sync, transcribe) {
  if (sync._wired) return;
  sync._wired = true;
  transcribe._wired = true;
  sync.addEventListener('click', () => { if (actions.sync) actions.sync(); });
  transcribe.addEventListener('click', () => { if (actions.transcribe) actions.transcribe(); });
}
// A toolbar button's state as updateToolbar works it out: blocked and without a title unless
// said otherwise; a label of null leaves the one shown.
const stagedButton = () => ({ text: null, html: null, disabled: true, blocked: true, title: '', primary: false });
function applyButton(btn, want) {
  if (want.html !== null && btn.dataset.html !== want.html) {
    btn.innerHTML = want.html;
    btn.dataset.html = want.html;
  } else if (want.html === null && want.text !== null && btn.textContent !== want.text) {
    btn.textContent = want.text;
    delete btn.dataset.html;
  }
  if (btn.disabled !== want.disabled) btn.disabled = want.disabled;
  if (btn.classList.contains('is-blocked') !== want.blocked) setBlocked(btn, want.blocked);
  if (btn.title !== want.title) btn.title = want.title;
  if (btn.classList.contains('btn-primary') !== want.primary) {
    btn.classList.toggle('btn-primary', want.primary);
    btn.classList.toggle('btn-secondary', !want.primary);
  }
}
function setBlocked(btn, blocked) {
  btn.classList.toggle('is-blocked', blocked);
  if (blocked) btn.setAttribute('aria-disabled', 'true'); else btn.removeAttribute('aria-disabled');
}

function renderGateWarningPanel(gate) {
  const panel = byId('gate-approve-all');
  if (!panel) return false;
  if (!gate.approvableWarnings) { panel.hidden = true; panel.innerHTML = ''; return false; }
  const manual = gate.warningCount - gate.approvableWarnings;
  const lines = gate.warningGroups.map((w) => `<button type="button" class="gate-line" data-group-id="${esc(w.groupId)}">` +
    `<span class="gate-name">${esc(w.name)}</span><span class="gate-count">${w.count} warning${s(w.count)}</span>` +
    `<span class="gate-titles">${esc(w.titles.join(' · '))}</span></button>`).join('');
  const n = gate.approvableWarnings;
  panel.innerHTML = '<div class="gate-heading">Warnings to approve</div>' + lines +
    `<button type="button" class="btn btn-secondary btn-small gate-approve-btn" data-act="approve-all">Approve all ${n} warning${s(n)}</button>` +
    (manual > 0 ? `<div class="gate-foot">${manual} warning${s(manual)} stay${manual === 1 ? 's' : ''} open until you keep the clip out of the export on its group.</div>` : '');
  if (!panel._wired) {
    panel._wired = true;
    panel.addEventListener('click', (ev) => {
      const line = ev.target.closest('.gate-line');
      if (line) { scrollToGroupBlock(line.dataset.groupId); return; }
      if (ev.target.closest('[data-act="approve-all"]')) approveAllWarningsAtGate();
    });
  }
  panel.hidden = false;
  return true;
}

function updateToolbar() {
  const groups = liveGroups();
  const syncEl = byId('btn-confirm');
  const transcribeEl = byId('btn-transcribe');
  const sub = byId('btn-confirm-subtext');
  if (!syncEl || !transcribeEl || !sub) return;
  wireToolbar(syncEl, transcribeEl);
  // Worked out in full first, then written where it differs: WebKitGTK drops a click whose press
  // landed on a node replaced before the release, and the blur of a field the click leaves
  // repaints the toolbar in between.
  const sync = stagedButton();
  const transcribe = stagedButton();
  const subLines = [];
  const showSub = (text) => { subLines.push(text); };
  const finish = () => {
    // One primary, the next step: sync while it is still to run, else transcription while a
    // group is left to transcribe; once every group is transcribed the next step is on another
    // tab, and neither button here is it.
    const transcribed = groups.length > 0 && groups.every((g) => g.transcript && g.transcript.status === 'complete');
    sync.primary = syncIsNext;
    transcribe.primary = !syncIsNext && !transcribed;
    // The transcription module's note of each group whose source changed since transcription.
    if (syncSlots.transcriptionSourceChangedLine.provided) {
      for (const g of groups) { const line = callPage(syncSlots.transcriptionSourceChangedLine, g); if (line) subLines.push(line); }
    }
    applyButton(syncEl, sync);
    applyButton(transcribeEl, transcribe);
    const text = subLines.join('\n');
    if (sub.textContent !== text) sub.textContent = text;
    sub.hidden = subLines.length === 0;
  };
  // Until every group is placed, sync (or what stands before it) is the next step.
  let syncIsNext = true;
  // 1. The blocked starting point.
  actions.sync = null;
  transcribe.html = 'Confirm &amp; Transcribe<svg class="icon" aria-hidden="true"><use href="#i-arrow-right"/></svg>';
  actions.transcribe = null;
  const panel = byId('gate-approve-all');
  if (panel) panel.hidden = true;
  callPage(syncSlots.updateReviewAllButton);
  const runSync = () => callPage(syncSlots.runSyncCheck);
  const enableSync = (label) => { sync.text = label; sync.disabled = false; sync.blocked = false; actions.sync = runSync; };
  // 2. Nothing dropped yet.
  if (!groups.length) { sync.text = 'Drop files to begin'; finish(); return; }
  // While the sync module runs, the buttons wait for it.
  if (callPage(syncSlots._syncRunning)) {
    sync.text = 'Syncing…';
    transcribe.title = 'Sync in progress…';
    finish();
    return;
  }
  const needing = groups.filter(needsSync);
  // 3. Sync still to run.
  if (needing.length && !needing.some((g) => !pending(g))) {
    const n = groups.filter((g) => !(g.subject_name || '').trim()).length;
    const k = groups.reduce((acc, g) => acc + (g.files || []).filter((f) => f.timecode_status === 'zero').length, 0);
    const parts = [];
    if (n) parts.push(`${n} ${runningNoun(n)} need${n === 1 ? 's' : ''} names`);
    if (k) parts.push(`${k} file${s(k)} ha${k === 1 ? 's' : 've'} TC=0 errors`);
    if (parts.length) { sync.text = `Name all ${runningNoun(2)} first`; showSub(parts.join(' · ')); }
    else enableSync('Run sync');
    transcribe.title = 'Run sync first';
    finish();
    return;
  }
  syncIsNext = false;
  if (!needing.length) {
    // 4. Every roll is placed by its own timecode.
    sync.text = 'Nothing to sync';
    sync.title = 'Each roll is placed by its own timecode';
    if (groups.some((g) => !g.sync_result)) {
      transcribe.title = 'Placing each roll by its timecode…';
      showSub('Each roll is placed by its own timecode');
      finish();
      return;
    }
  } else {
    // 5. Synced before: it can run again.
    enableSync('Re-sync');
  }
  // 6. The gate.
  const gate = getGateStatus(groups, unnamed());
  const first = gate.blockingReasons.length ? gate.blockingReasons[0].groupId : (gate.warningGroups[0] || {}).groupId;
  const scrollFirst = () => scrollToGroupBlock(first);
  if (gate.blockingCount) {
    transcribe.title = `Resolve ${gate.blockingCount} blocking issue${s(gate.blockingCount)} first`;
    gate.blockingReasons.forEach((r) => showSub(gateReasonLine(r)));
    transcribe.disabled = false;
    actions.transcribe = scrollFirst;
  } else if (gate.warningCount) {
    transcribe.title = 'Approve or dismiss warnings first';
    if (!renderGateWarningPanel(gate)) gate.blockingReasons.forEach((r) => showSub(gateReasonLine(r)));
    transcribe.disabled = false;
    actions.transcribe = scrollFirst;
  } else if (transcriptionInFlight()) {
    transcribe.title = 'Transcription is running — watch it on the Analysis tab';
  } else {
    transcribe.disabled = false;
    transcribe.blocked = false;
    actions.transcribe = () => {
      if (syncSlots.confirmTranscribeGuarded.provided) callPage(syncSlots.confirmTranscribeGuarded);
      else callPage(syncSlots.confirmAndAnalyze);
    };
  }
  if (!needing.length && !subLines.length) showSub('Each roll is placed by its own timecode');
  finish();
}

// What follows every recorded decision: the views that show the gate, then a save.
function afterResolution() {
  const id = selectedGroupId();
  const g = id ? liveGroups().find((x) => x.id === id) : null;
  if (g) callPage(syncSlots.showGroupInspector, g);
  callPage(renderSourcesList);
  callPage(renderTimeline);
  updateToolbar();
  updateStepBar();
  save();
}

function resolveQualityIssue(groupId, issueId, resolutionId) {
  const g = liveGroups().find((x) => x.id === groupId);
  const q = g && (g._qualityIssues || []).find((x) => x.id === issueId);
  if (!q) return false;
  applyQualityResolution(q, resolutionId);
  afterResolution();
  return true;
}

function approveWarningsIn(groups) {
  let n = 0;
  for (const g of groups || []) {
    for (const q of g._qualityIssues || []) {
      if (!isApprovableWarning(q)) continue;
      applyQualityResolution(q, 'approve');
      n += 1;
    }
  }
  return n;
}

function approveAllWarningsAtGate() {
  const n = approveWarningsIn(liveGroups());
  afterResolution();
  showStatusMessage(`Approved ${n} warning${s(n)}`);
  return n;
}

// The quality section of a group's inspector: cards for open issues, the rest folded away.
function buildQualityIssuesHtml(group) {
  const issues = (group && group._qualityIssues) || [];
  if (!issues.length) return '';
  const isActive = (q) => !q.resolved && !(q.severity === 'yellow' && q.approved);
  const active = issues.filter(isActive);
  const blocking = active.filter((q) => q.severity === 'red').length;
  const warnings = active.filter((q) => q.severity === 'yellow').length;
  let summary;
  if (blocking) summary = `<span class="tone-error">${blocking} blocking issue${s(blocking)}</span>`;
  else if (warnings) summary = `<span class="tone-warn">${warnings} warning${s(warnings)}</span>`;
  else summary = '<span class="tone-ok">All issues resolved</span>';
  const open = active.length > 0;
  const cards = active.map((q) => `<div class="quality-card sev-${q.severity === 'red' ? 'red' : 'yellow'}" data-issue-id="${esc(q.id)}">` +
    `<div class="qc-title">${esc(q.title)}</div><div class="qc-desc">${esc(q.description)}</div><div class="qc-actions">` +
    (q.resolutions || []).map((r) => `<button type="button" class="btn btn-secondary btn-small qc-res${q.resolution_chosen === r.id ? ' is-chosen' : ''}" ` +
      `data-issue-id="${esc(q.id)}" data-res-id="${esc(r.id)}" title="${esc(r.description)}">` +
      `${q.resolution_chosen === r.id ? '<svg class="icon icon-14" aria-hidden="true"><use href="#i-check"/></svg>' : ''}` +
      `<span class="qc-res-label">${esc(r.label)}</span><span class="qc-res-desc">${esc(r.description)}</span></button>`).join('') +
    '</div></div>').join('');
  const approvable = issues.filter(isApprovableWarning).length;
  const approveBtn = approvable
    ? `<button type="button" class="btn btn-quiet btn-small qc-approve-group" data-act="approve-group" title="Approve every warning on this group">Approve ${approvable}</button>`
    : '';
  const rest = issues.filter((q) => !isActive(q));
  const restHtml = rest.length
    ? `<details class="qc-resolved"><summary>Resolved (${rest.length})</summary><ul>${rest.map((q) =>
      `<li>${esc(q.title)} ${q.resolved ? '— resolved' : '— approved'}</li>`).join('')}</ul></details>`
    : '';
  return `<div class="insp-section quality-section" data-group-id="${esc(group.id)}">` +
    '<button type="button" class="insp-section-head" data-act="toggle-section" data-section="insp-quality">' +
    `<svg id="insp-quality-chevron" class="icon icon-14" aria-hidden="true" style="transform:rotate(${open ? 90 : 0}deg)"><use href="#i-chevron-right"/></svg>` +
    `<span class="insp-section-title">Quality checks</span>${summary}</button>` +
    `<div id="insp-quality-body" class="insp-section-body" style="overflow:hidden;${open ? '' : 'height:0px'}">${cards}${approveBtn}${restHtml}</div></div>`;
}

// The section's buttons answer through one listener on the page, so the section works
// wherever the inspector puts its markup and however often it redraws it.
let delegated = false;
function wireQualityResolutionButtons() {
  if (delegated || !doc) return;
  delegated = true;
  doc.addEventListener('click', (ev) => {
    const section = ev.target.closest && ev.target.closest('.quality-section[data-group-id]');
    if (!section) return;
    const groupId = section.dataset.groupId;
    const res = ev.target.closest('[data-res-id]');
    if (res) { resolveQualityIssue(groupId, res.dataset.issueId, res.dataset.resId); return; }
    if (ev.target.closest('[data-act="approve-group"]')) {
      const g = liveGroups().find((x) => x.id === groupId);
      if (g) { approveWarningsIn([g]); afterResolution(); }
      return;
    }
    const head = ev.target.closest('[data-act="toggle-section"]');
    if (head) callPage(toggleInspSection, head.dataset.section);
  });
}
wireQualityResolutionButtons();

// Brings the selected group's quality checks into view in the inspector, unfolded, with the
// keyboard on its heading. The inspector may draw the group a moment after it is selected: the
// section is revealed when it comes, unless the editor has moved on meanwhile.
function showQualityChecks(groupId) {
  if (!doc) return;
  const host = doc.getElementById('inspector-content');
  if (!host) return;
  const find = () => [...host.querySelectorAll('.quality-section[data-group-id]')].find((el) => el.dataset.groupId === groupId) || null;
  let shown = null;
  const reveal = (section) => {
    if (!section || section === shown) return;
    shown = section;
    const body = section.querySelector('#insp-quality-body');
    if (body && body.style.height === '0px') callPage(toggleInspSection, 'insp-quality');
    section.scrollIntoView({ block: 'nearest' });
    const head = section.querySelector('.insp-section-head');
    if (head) head.focus({ preventScroll: true });
  };
  reveal(find());
  if (typeof MutationObserver !== 'function') return;
  const started = doc.activeElement;
  const watch = new MutationObserver(() => {
    const a = doc.activeElement;
    const stillHere = a === started || a === doc.body || (shown && shown.contains(a)) || (a && a.closest && a.closest('.tl-issue-badge'));
    if (!stillHere) { watch.disconnect(); return; }
    reveal(find());
  });
  watch.observe(host, { childList: true, subtree: true });
  setTimeout(() => watch.disconnect(), 3000);
}

const api = {
  COMMON_FPS, roundFps, majorityFps, isWaveformSyncGroup, runQualityChecks, runAllQualityChecks,
  isApprovableWarning, applyQualityResolution, getGateStatus, gateReasonLine, stepStates,
};

export { api as TobrelQuality, runQualityChecks, runAllQualityChecks, getGateStatus, isApprovableWarning, applyQualityResolution, updateToolbar, updateStepBar, resolveQualityIssue, approveWarningsIn, approveAllWarningsAtGate, renderGateWarningPanel, scrollToGroupBlock, buildQualityIssuesHtml, wireQualityResolutionButtons, gateReasonLine, showQualityChecks };
