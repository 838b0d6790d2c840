// Pure rules of the page-wide services: texts, numbers and decisions that need no document, so
// node's test runner can load this file on its own.
import { BUILD } from './build-choices.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const MIDDOT = ' \u00b7 ';

// The build's settings (build-choices.js), as a copy its caller may change.
function settings() {
  return { ...BUILD };
}

// "about 999 MB", "about 2.8 GB".
function downloadSizeText(totalMb) {
  const mb = Number(totalMb);
  if (mb >= 1000) return `about ${(mb / 1000).toFixed(1)} GB`;
  return `about ${Math.round(mb)} MB`;
}

// A count and its noun: "1 clip", "3 clips", "2 stretches".
function plural(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

function groupedNumber(n) {
  const v = Number(n);
  if (!Number.isFinite(v)) return '0';
  return v.toLocaleString('en-US', { maximumFractionDigits: 0 });
}

function modelProgressLabel(p) {
  const percent = Math.round(Number(p.percent) || 0);
  return `${p.step} of ${p.steps} \u2014 ${p.name} \u00b7 ${groupedNumber(p.mb_done)} MB of ` +
    `${groupedNumber(p.mb_total)} MB \u2014 ${percent} %`;
}

function clampPercent(p) {
  const v = Number(p);
  if (!Number.isFinite(v)) return 0;
  return Math.max(0, Math.min(100, v));
}

// One activity row from a status-bar notice: {title, value, detail, fraction} where value,
// detail and fraction are null when the text has no such part.
function parseActivityText(text) {
  const t = String(text || '').trim();
  const row = { title: t, value: null, detail: null, fraction: null };
  const update = /^Update available \u2014 Tobrel (.+)$/.exec(t);
  if (update) { row.title = `Tobrel ${update[1]} is available`; return row; }
  const counts = /^(.+?) \u00b7 (\d+) of (\d+)(?: (\S+))?(?: \u00b7 (.+))?$/.exec(t);
  if (counts) {
    const d = Number(counts[2]);
    const n = Number(counts[3]);
    row.title = counts[1];
    row.value = `${d} / ${n}`;
    row.detail = counts[5] || null;
    row.fraction = n === 0 ? null : Math.min(1, d / n);
    return row;
  }
  const percent = /^(.+?) \u00b7 (\d+(?:\.\d+)?) %$/.exec(t);
  if (percent) {
    const p = Number(percent[2]);
    row.title = percent[1];
    row.value = `${percent[2]} %`;
    row.fraction = Math.min(1, p / 100);
    return row;
  }
  return row;
}

function barPercent(fraction) {
  return Math.round(Math.max(0, Math.min(1, fraction)) * 100);
}

function tooltipWraps(text) {
  const t = String(text || '');
  return t.length > 60 || t.includes('/');
}

// Centred on the target, kept 8 px inside the window, 6 px below when it fits, else above.
function tooltipPosition(target, tipWidth, tipHeight, viewWidth, viewHeight) {
  const margin = 8;
  const gap = 6;
  let left = target.left + target.width / 2 - tipWidth / 2;
  left = Math.max(margin, Math.min(left, viewWidth - margin - tipWidth));
  let top = target.bottom + gap;
  if (top + tipHeight > viewHeight - margin) top = target.top - gap - tipHeight;
  return { left: Math.round(left), top: Math.round(Math.max(margin, top)) };
}

// A disabled primary button's reason: centred 8 px above it.
function blockTipPosition(target, tipWidth, tipHeight, viewWidth) {
  const margin = 8;
  let left = target.left + target.width / 2 - tipWidth / 2;
  left = Math.max(margin, Math.min(left, viewWidth - margin - tipWidth));
  return { left: Math.round(left), top: Math.round(Math.max(margin, target.top - 8 - tipHeight)) };
}

function isComplete(member) {
  return !!member && typeof member === 'object' && member.status === 'complete';
}

function defaultScriptedArm(group) {
  if (!group) return false;
  return !!group.script_id || (Array.isArray(group.takes) && group.takes.length > 0);
}

// One record per take of a slate's take records, in their order: every camera logs its own run
// of a take, so the n-th run of a slate, take and sub-take by one camera is the same take as the
// n-th by another; a camera that rolled a take number twice rolled two takes, and a record
// without a take number is a take of its own. The core's reports count takes by the same rule.
function oneRecordPerTake(takes) {
  const text = (v) => (v === null || v === undefined ? '' : String(v).trim());
  const runsOfCamera = new Map();
  const seen = new Set();
  const out = [];
  for (const t of Array.isArray(takes) ? takes : []) {
    if (!t) continue;
    if (t.take === null || t.take === undefined || text(t.take) === '') { out.push(t); continue; }
    const take = JSON.stringify([text(t.slate), text(t.take), text(t.sub_take)]);
    const run = JSON.stringify([take, text(t.camera)]);
    const k = runsOfCamera.get(run) || 0;
    runsOfCamera.set(run, k + 1);
    const read = `${take}#${k}`;
    if (!seen.has(read)) { seen.add(read); out.push(t); }
  }
  return out;
}

// state: {groups, transcriptionInFlight, etaMinutes, scriptedArm}
function blockReason(buttonId, state) {
  const groups = Array.isArray(state.groups) ? state.groups : [];
  const scripted = state.scriptedArm || defaultScriptedArm;
  const someTranscript = groups.some((g) => g && isComplete(g.transcript));
  switch (buttonId) {
    case 'btn-analysis-primary':
    case 'btn-launch-run': {
      if (state.transcriptionInFlight) {
        const eta = Number(state.etaMinutes);
        const hasEta = state.etaMinutes !== null && state.etaMinutes !== undefined && Number.isFinite(eta);
        return hasEta ? `Transcription in progress \u2014 about ${eta} min left` : 'Transcription in progress';
      }
      return someTranscript ? '' : 'Transcription must complete before analysis can run';
    }
    case 'btn-export-primary': {
      if (groups.some((g) => g && isComplete(g.analysis))) return '';
      const scriptedGroups = groups.filter((g) => scripted(g));
      if (scriptedGroups.length) {
        return scriptedGroups.some((g) => isComplete(g.transcript)) ? '' : 'Transcription must complete before exporting';
      }
      return 'Run analysis before exporting';
    }
    default:
      return '';
  }
}

// state: {groups, canConfirm, exportCompleted, scriptedArm}
function tabCompletion(state) {
  const groups = Array.isArray(state.groups) ? state.groups : [];
  const scripted = state.scriptedArm || defaultScriptedArm;
  const ingest = groups.length > 0 && !!state.canConfirm &&
    groups.every((g) => g && isComplete(g.transcript));
  const analysis = groups.length > 0 && groups.some((g) => {
    if (!g) return false;
    const a = g.analysis;
    const segments = a && a.raw && a.raw.segments;
    if (isComplete(a) && Array.isArray(segments) && segments.length > 0) return true;
    return scripted(g) && isComplete(g.transcript);
  });
  return { ingest, analysis, export: state.exportCompleted === true };
}

// Only an analysis is lost to the cut when it was never exported: a transcript is in the
// saved project and comes back with it, so it alone is no reason to warn.
function hasUnexportedResults(groups, exportCompleted) {
  if (exportCompleted) return false;
  return (groups || []).some((g) => g && isComplete(g.analysis));
}

function frontendLine(kind, line) {
  return `[${kind || 'event'}] ${line === undefined || line === null ? '' : line}`;
}

function errorEventLine(ev) {
  const message = (ev && ev.message) || 'error';
  let place = '';
  if (ev && ev.filename) place = `${ev.filename}:${ev.lineno || 0}:${ev.colno || 0}`;
  const stack = ev && ev.error && ev.error.stack ? String(ev.error.stack).slice(0, 600) : '';
  return `${message} @ ${place} ${stack}`.trim();
}

function rejectionLine(reason) {
  if (reason && reason.stack) return String(reason.stack).slice(0, 600);
  if (reason && reason.message) return String(reason.message).slice(0, 600);
  return String(reason);
}

function downloadAddress(url) {
  if (typeof url === 'string' && /^https:\/\//i.test(url)) return url;
  return settings().downloadUrl;
}

function updateDescription(manifest) {
  let text = `Tobrel ${manifest.latest} is ready to download.`;
  if (typeof manifest.current === 'string' && manifest.current !== '') text += ` You have ${manifest.current}.`;
  return text;
}

function updateNotes(notes) {
  return typeof notes === 'string' ? notes.trim().slice(0, 200) : '';
}

// "tobrel-2024-03-05-142233.ips" → a local Date, else null.
function crashReportDate(name) {
  const m = /^tobrel-(\d{4})-(\d{2})-(\d{2})-(\d{2})(\d{2})(\d{2})\.ips$/i.exec(String(name || ''));
  if (!m) return null;
  const d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  return Number.isNaN(d.getTime()) ? null : d;
}

function crashReportText(pending, newest, locale) {
  const n = Number(pending);
  if (n > 1) return `${n} crash reports from earlier sessions are on this computer. Send them to Tobrel support?`;
  const when = crashReportDate(newest);
  if (when) {
    const text = when.toLocaleString(locale, { dateStyle: 'long', timeStyle: 'short' });
    return `A crash report from ${text} is on this computer. Send it to Tobrel support?`;
  }
  return 'A crash report is on this computer. Send it to Tobrel support?';
}

function recentRowParts(path) {
  const p = String(path);
  const cut = p.lastIndexOf('/');
  const base = cut >= 0 ? p.slice(cut + 1) : p;
  const folder = cut >= 0 ? p.slice(0, cut) : '';
  return { name: base.replace(/\.stp$/i, ''), folder: folder || '/' };
}

function twoDigits(n) { return String(n).padStart(2, '0'); }

function savedTimeText(date) {
  return `Saved ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

function isDestructiveLabel(label) {
  return /discard|without saving/i.test(String(label || ''));
}

// The JSON text of a value with every object's keys in sorted order: two values that hold the
// same give the same text, whatever order their keys came in.
function valueKey(value) {
  return JSON.stringify(value, (_, v) => {
    if (!v || typeof v !== 'object' || Array.isArray(v)) return v;
    const sorted = {};
    for (const k of Object.keys(v).sort()) sorted[k] = v[k];
    return sorted;
  });
}

// Bounded history: appends and drops the oldest past the limit.
function pushBounded(stack, item, limit) {
  stack.push(item);
  while (stack.length > limit) stack.shift();
  return stack;
}

// A page function or object as its caller hands it (imported, or a slot), and what log lines
// call it.
const pageFunction = (f) => f;
const calleeName = (f) => (f && f.name) || 'a page call';

// Calls into page modules that may be absent (or not loaded yet), for a module whose log
// lines carry `tag`: optional(f, ...args) calls the page function f, optionalAwait awaits it,
// moduleCall(module, method, ...args) calls module[method]. Each answers undefined when the
// callee is missing or throws (rejects); a throw is logged.
function pageCalls(tag) {
  const warn = (what, e) => console.warn(`[${tag}] ${what} failed:`, e);
  function optional(name, ...args) {
    const f = pageFunction(name);
    if (typeof f !== 'function') return undefined;
    try { return f(...args); } catch (e) { warn(calleeName(name), e); return undefined; }
  }
  async function optionalAwait(name, ...args) {
    const f = pageFunction(name);
    if (typeof f !== 'function') return undefined;
    try { return await f(...args); } catch (e) { warn(calleeName(name), e); return undefined; }
  }
  function moduleCall(moduleName, method, ...args) {
    const m = pageFunction(moduleName);
    if (!m || typeof m[method] !== 'function') return undefined;
    const label = typeof m.name === 'string' && m.name ? `${m.name}.${method}` : method;
    try { return m[method](...args); } catch (e) { warn(label, e); return undefined; }
  }
  return { optional, optionalAwait, moduleCall };
}

// Redraws that run once, after the current turn of the page, however many times they were
// asked for in it: `add(fn)` registers one, `due()` asks for them all. The open project's
// screens hang on one of these (the workspace asks after every change it makes).
function redrawSet(tag) {
  const redraws = new Set();
  let queued = false;
  return {
    add(fn) { if (typeof fn === 'function') redraws.add(fn); },
    due() {
      if (queued) return;
      queued = true;
      Promise.resolve().then(() => {
        queued = false;
        for (const fn of redraws) {
          try { fn(); } catch (e) { console.warn(`[${tag}] a redraw failed:`, e); }
        }
      });
    },
  };
}

const TobrelPageLogic = {
  UNDO_LIMIT: 20,
  pageFunction, calleeName, settings, downloadSizeText, modelProgressLabel, clampPercent, parseActivityText, barPercent,
  tooltipWraps, tooltipPosition, blockTipPosition, blockReason, tabCompletion, hasUnexportedResults,
  defaultScriptedArm, oneRecordPerTake, frontendLine, errorEventLine, rejectionLine, downloadAddress,
  updateDescription, updateNotes, crashReportDate, crashReportText, recentRowParts, savedTimeText,
  isDestructiveLabel, valueKey, pushBounded, pageCalls, redrawSet, plural,
};
// Screens of the open project register their redraw from the start, whichever loads first.
const projectViews = redrawSet('project views');
const onProjectChange = projectViews.add;
const projectChanged = projectViews.due;

// Every page script words its counts through this one rule (plural).
export { TobrelPageLogic, plural, onProjectChange, projectChanged };
