// How the paperwork and the media of a scripted project agree, on the Ingest tab: one strip with
// the verdict, a readout of what was organized and how, and the questions still to answer with a
// button per answer. The answers are kept with the project and reconciliation runs again with
// them. The rules that need no page are exported as TobrelReconcile for node's test runner.
import '../escape.js';
import { TobrelPageLogic, plural } from '../page-logic.js';
import { byId, list, invoke, errText, esc } from '../page-kit.js';
import { openSyncDrawer } from './sync-slots.js';
import * as Slots from './scripted-slots.js';
import { saveProject, scriptedGroupPlans } from './workspace-slots.js';
import { interviewGroups, projectEpoch, projectType, lastScriptedCameras, lastScriptedClaims, lastScriptedPlans, projectScripts, reconciliationReport, scriptDecisions, scriptedRuns, setReconciliationReport, setScriptDecisions } from './workspace.js';

const count = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const DOT = ' \u00b7 ';

function formatClockGap(secs) {
  let v = Number(secs);
  if (!Number.isFinite(v) || v < 0) v = 0;
  const minutes = Math.floor(v / 60 + 0.5);
  if (v < 3600) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

// A lane the editor already moved onto the slate's clock ("~clock", "~clock2") needs no re-sync.
const CLOCK_LANE = /~clock\d*$/;

function outlierPending(outlier, groups) {
  const g = list(groups).find((x) => x && x.short_code === outlier.slate);
  if (!g) return false;
  const f = list(g.files).find((x) => x && (outlier.path ? x.path === outlier.path : x.filename === outlier.filename));
  return !!f && !CLOCK_LANE.test(String(f.lane_id || ''));
}

function reconciliationRunsFromGroups(groups) {
  const runs = [];
  for (const g of list(groups)) {
    for (const t of list(g && g.takes)) {
      const take = typeof t.take === 'number' ? t.take : null;
      runs.push({
        slate: t.slate || '', scene: t.slate || '', camera: '', roll: '', take,
        circled: !!t.circled, tc_in: t.tc_in || '', tc_out: t.tc_out || '', tc_in_frames: null, tc_out_frames: null,
        description: '', fps_label: '', notes: t.note || '', language: t.language || null,
        recovered_malformed_row: false, row_index: runs.length,
      });
    }
  }
  return runs;
}

function reconciliationTranscriptLanguages(groups) {
  return list(groups)
    .filter((g) => g && g.short_code && g.transcript && g.transcript.status === 'complete' && g.transcript.detected_language)
    .map((g) => ({ slate: g.short_code, detected_language: g.transcript.detected_language }));
}

// Sets each attached slate's script; answers how many groups changed.
function applyAttachments(result, groups) {
  let changed = 0;
  for (const a of list(result && result.attachments)) {
    const g = list(groups).find((x) => x && x.short_code === a.slate);
    if (!g) continue;
    const next = a.applied && a.script_id ? a.script_id : null;
    if ((g.script_id || null) !== next) changed += 1;
    if (next) g.script_id = next; else delete g.script_id;
  }
  return changed;
}

function recordReconciliationDecision(decisions, kind, subject, action, scriptId) {
  const kept = list(decisions).filter((d) => !(d && d.kind === kind && d.subject === subject));
  const d = { kind, subject, action };
  if (scriptId) d.script_id = scriptId;
  kept.push(d);
  return kept;
}

// The targets an answer to a row decides: a collapsed row speaks for each of its members.
function answerTargets(row) {
  return row && list(row.members).length ? row.members : [row];
}

const COLLAPSED_DETAIL = 'All joined on scene and clock; take numbers corroborate, they never key.';

function collapseNoteRows(rows, counts) {
  const kinds = [];
  const byKind = new Map();
  for (const r of list(rows)) {
    if (!byKind.has(r.kind)) { byKind.set(r.kind, []); kinds.push(r.kind); }
    byKind.get(r.kind).push(r);
  }
  const total = count(counts && counts.files_total);
  return kinds.map((kind) => {
    const members = byKind.get(kind);
    if (members.length === 1) return members[0];
    const files = members.reduce((n, m) => n + list(m.file_paths).length, 0);
    const slates = members.filter((m) => m.slate).length;
    const filePart = total !== 0 ? `${files} of ${total} files` : `${files} files`;
    const headline = kind === 'take_number'
      ? `Sound's take numbers disagree with the log on ${slates} slates \u2014 ${filePart}`
      : `${slates} slates \u2014 ${filePart}`;
    return {
      kind, disposition: 'reported', subject: '', slate: '', headline, detail: COLLAPSED_DETAIL, evidence: [],
      candidates: [{ label: 'Keep as is', action: 'acknowledge', script_id: null, proposal: false }],
      file_paths: [], members,
    };
  });
}

function reconciliationSections(result) {
  const rows = list(result && result.rows);
  const asked = rows.filter((r) => r.disposition === 'asked');
  const reported = rows.filter((r) => r.disposition === 'reported');
  return { asked, reported, notes: collapseNoteRows(reported, result && result.counts), agreements: list(result && result.agreements) };
}

// The model of the strip and the readout, or null when there is nothing to show.
function reconciliationReadout(result) {
  const c = result && result.counts;
  if (!c || !count(c.slates)) return null;
  const documentsFree = count(c.takes) === 0 && count(c.scripts) === 0;
  const total = count(c.circled_total);
  const accounted = count(c.circled_accounted);
  const loud = accounted < total;
  const circled = documentsFree ? null : {
    loud,
    text: loud ? `${total} circled takes \u2014 ${accounted} accounted for, ${total - accounted} NOT PLACED`
      : `${total} circled takes \u2014 all ${total} accounted for`,
    names: list(result.unaccounted_circles),
  };
  const lines = [];
  const ok = (text) => lines.push({ tone: 'ok', text });
  const warn = (text) => lines.push({ tone: 'warn', text });
  const joined = count(c.files_joined_on_clock);
  if (joined) ok(`Matched and labelled from the paperwork \u2014 ${plural(joined, 'file')}`);
  const bySound = count(c.files_placed_by_sound);
  if (bySound) ok(`${plural(bySound, 'file')} whose clock found no logged run \u2014 placed by sound`);
  const camSound = count(c.camera_placed_by_sound);
  if (camSound) ok(`Picture matched to its slate by the sound it rolled with \u2014 ${plural(camSound, 'clip')}`);
  const camPaper = count(c.camera_placed_by_paperwork);
  if (camPaper) ok(`\u2026 and by the script supervisor's log \u2014 ${plural(camPaper, 'clip')}`);
  const unplaced = count(c.camera_unplaced);
  if (unplaced) {
    const names = list(c.camera_unplaced_names);
    warn(`${plural(unplaced, 'clip')} matched nothing${names.length ? ` \u2014 ${names.join(', ')}` : ''} \u2014 left in ${unplaced === 1 ? 'its own group' : 'their own groups'}`);
  }
  for (const o of list(c.clock_outliers)) {
    warn(`${o.filename} \u2014 its clock is ${formatClockGap(o.gap_secs)} from the rest of slate ${o.slate}; placed by the sound it rolled with${o.pending ? ` \u2014 re-sync ${o.slate} to apply` : ''}`);
  }
  const agreements = list(result.agreements).length;
  if (agreements) ok(`${plural(agreements, 'script')} resolved with nothing to answer`);
  const asked = count(c.asked);
  if (asked) warn(`Still needs your eye \u2014 ${asked}`);

  const slates = count(c.slates);
  const takes = count(c.takes);
  const files = count(c.files_total);
  const cameras = count(c.camera_files_total);
  const parts = [documentsFree ? `${plural(slates, 'slate')}, named by the recorder` : `${plural(takes, 'take')} organized`];
  if (!documentsFree) parts.push(loud ? `${plural(total, 'circled take')} \u2014 ${total - accounted} NOT PLACED` : `${plural(total, 'circled take')}, all accounted for`);
  parts.push(plural(files, 'audio file'));
  if (cameras) parts.push(`${plural(cameras, 'camera clip')}${unplaced ? `, ${unplaced} unplaced` : ''}`);
  let tone = 'ok';
  if (!documentsFree && loud) tone = 'loud';
  else if (asked || lines.some((l) => l.tone === 'warn')) tone = 'warn';

  const figures = [documentsFree ? `${plural(slates, 'slate')}${DOT}${plural(files, 'audio file')}`
    : `${plural(count(c.scripts), 'script')}${DOT}${plural(count(c.languages), 'language')}${DOT}${plural(slates, 'slate')}`];
  figures.push(`${plural(files, 'audio file')}${DOT}${count(c.files_matched)} matched`);
  if (cameras) figures.push(`${plural(cameras, 'camera clip')}${DOT}${camSound + camPaper} matched to their slate${DOT}${unplaced} unplaced`);
  const reported = count(c.reported);
  return {
    documentsFree, circled, lines, tone,
    summary: parts.join(DOT),
    title: documentsFree ? `${plural(slates, 'slate')}, named by the recorder.` : `${plural(takes, 'take')} organized.`,
    figures,
    review: asked > 0 ? `Review ${asked} \u2192` : null,
    notes: reported > 0 ? plural(reported, 'note') : null,
    onward: documentsFree ? "Drop the script supervisor's reports to add scripts, takes and circled selects." : 'or go straight to Analysis',
  };
}

export const TobrelReconcile = {
  formatClockGap, outlierPending, reconciliationRunsFromGroups, reconciliationTranscriptLanguages, applyAttachments,
  recordReconciliationDecision, answerTargets, collapseNoteRows, reconciliationSections, reconciliationReadout,
};

// The page side: running reconciliation, drawing the block and answering its questions.
if (typeof document !== 'undefined') {
  const W = window;
  const R = TobrelReconcile;
  const hasCore = () => !!(W.tobrelBridge && typeof W.tobrelBridge.invoke === 'function');
  const groups = () => (list(interviewGroups()));
  const { optional } = TobrelPageLogic.pageCalls('reconcile');

  let exceptionsOpen = false;
  let detailsOpen = false;
  let detailsTouched = false;

  function setResult(result) {
    setReconciliationReport(result);
    renderReconciliation();
  }

  async function derivePlans(runs) {
    const files = [];
    for (const g of groups()) files.push(...list(g.files));
    try {
      const plans = scriptedGroupPlans.provided ? await scriptedGroupPlans(files, runs) : null;
      return list(plans);
    } catch (e) {
      console.warn('[SCRIPTED] re-deriving plans failed:', errText(e));
      return [];
    }
  }

  // Only the latest run of the open project may write its answer: an older one, or one asked for
  // a project since closed, would attach scripts to groups it never saw.
  let runSeq = 0;
  const epoch = () => projectEpoch();

  async function refreshReconciliation() {
    const mine = ++runSeq;
    const asked = epoch();
    const stale = () => mine !== runSeq || asked !== epoch();
    const scripts = list(projectScripts()).filter((sc) => sc && sc.source !== 'document');
    const mediaFirst = projectType() === 'scripted';
    if ((!scripts.length && !mediaFirst) || !hasCore()) { setResult(null); return null; }
    const imported = list(scriptedRuns());
    const documentsInHand = imported.length > 0;
    const runs = documentsInHand ? imported : R.reconciliationRunsFromGroups(groups());
    let plans = list(lastScriptedPlans());
    const plansLackTakes = plans.every((p) => !list(p && p.takes).length);
    if (!plans.length || (!documentsInHand && plansLackTakes && runs.length)) plans = await derivePlans(runs);
    if (stale()) return null;
    if (!plans.length) { setResult(null); return null; }
    let result;
    try {
      result = await invoke('reconcile_scripted_project_command', {
        scripts, runs, plans,
        files: list(lastScriptedClaims()), cameras: list(lastScriptedCameras()),
        transcripts: R.reconciliationTranscriptLanguages(groups()),
        decisions: list(scriptDecisions()), mediaFirst,
      });
    } catch (e) {
      console.warn('[SCRIPTED] reconciliation failed:', errText(e));
      if (!stale()) setResult(null);
      return null;
    }
    if (stale()) return null;
    if (!result || typeof result !== 'object') { setResult(null); return null; }
    const gs = groups();
    for (const o of list(result.counts && result.counts.clock_outliers)) o.pending = R.outlierPending(o, gs);
    result.documents_in_hand = documentsInHand;
    setReconciliationReport(result);
    applyReconciliationAttachments();
    renderReconciliation();
    return result;
  }

  function applyReconciliationAttachments() {
    return R.applyAttachments(reconciliationReport(), groups());
  }

  // The answer is saved even when the reconciliation that follows fails.
  async function answerReconciliationRow(row, action, scriptId) {
    if (!row || !action) return;
    let decisions = list(scriptDecisions());
    for (const t of R.answerTargets(row)) decisions = R.recordReconciliationDecision(decisions, t.kind, t.subject, action, scriptId || null);
    setScriptDecisions(decisions);
    try { await refreshReconciliation(); } catch (e) { console.warn('[SCRIPTED] reconciliation failed:', errText(e)); }
    if (saveProject.provided) {
      try { await saveProject(); } catch (e) { console.warn('[reconcile] save failed:', errText(e)); }
    }
  }

  function toggleReconcileExceptions(open) {
    exceptionsOpen = typeof open === 'boolean' ? open : !exceptionsOpen;
    renderReconciliation();
  }

  function toggleReconcileDetail() {
    detailsOpen = !detailsOpen;
    detailsTouched = true;
    renderReconciliation();
  }

  function openFromStrip() {
    detailsOpen = true;
    exceptionsOpen = true;
    renderReconciliation();
  }

  // ---- drawing ------------------------------------------------------------------------------

  const glyph = (tone) => (tone === 'ok' ? '\u2713' : '\u26a0');

  // Rows the editor opened, by what they are about rather than their place: a reconciliation that
  // lands while the drop is still being read redraws the block, and must not shut the row being read.
  const openRows = new Set();
  let openRowsEpoch = null;
  const rowKey = (row) => [row.disposition, row.kind, row.subject, row.slate].map((v) => String(v || '')).join('|');
  function rowOpen(row) {
    if (openRowsEpoch !== epoch()) { openRows.clear(); openRowsEpoch = epoch(); }
    return openRows.has(rowKey(row));
  }

  function witnessesHtml(evidence) {
    return list(evidence).map((w) => `<div class="rc-witness"><span class="rc-witness-who">${esc(w.witness)}</span> ${esc(w.claim)}</div>`).join('');
  }

  function rowHtml(row, i) {
    const asked = row.disposition === 'asked';
    let body = '';
    const collapsed = Array.isArray(row.members);
    if (collapsed) {
      body = list(row.members).map((m, j) => '<div class="rc-member">' +
        `<div class="rc-member-head">${esc(m.slate || m.headline)}</div><div class="rc-detail">${esc(m.detail)}</div>` +
        (list(m.file_paths).length ? `<button type="button" class="btn btn-quiet btn-tiny" data-rc-play="${i}" data-rc-member="${j}">\u25b6 Play</button>` : '') +
        witnessesHtml(m.evidence) + '</div>').join('');
    } else {
      body = witnessesHtml(row.evidence);
    }
    const actions = [];
    if (!collapsed && list(row.file_paths).length) actions.push(`<button type="button" class="btn btn-quiet btn-tiny" data-rc-play="${i}">\u25b6 Play</button>`);
    list(row.candidates).forEach((c, j) => {
      actions.push(`<button type="button" class="btn btn-small ${c.proposal ? 'btn-primary rc-proposal' : 'btn-secondary'}" data-rc-answer="${i}" data-rc-candidate="${j}">${esc(c.label)}</button>`);
    });
    return `<div class="rc-row${asked ? ' rc-asked' : ''}" data-rc-row="${i}">` +
      `<div class="rc-row-head" data-rc-head="${i}"><span class="rc-glyph">${asked ? '\u26a0' : '\u203a'}</span>` +
      `<span class="rc-headline">${esc(row.headline)}</span><span class="rc-detail">${esc(row.detail)}</span></div>` +
      `<div class="rc-row-body"${rowOpen(row) ? '' : ' hidden'}>${body}<div class="rc-actions">${actions.join('')}</div></div></div>`;
  }

  function buttonsHtml(m, where) {
    let out = '';
    if (m.review) out += `<button type="button" class="btn btn-quiet btn-small" data-rc-${where}="review">${esc(m.review)}</button>`;
    if (m.notes) out += `<button type="button" class="btn btn-quiet btn-small" data-rc-${where}="notes">${esc(m.notes)}</button>`;
    return out;
  }

  // The rows drawn last, in the order their buttons number them.
  let rowsShown = [];

  function renderReconciliation() {
    const el = byId('ingest-reconcile');
    if (!el) return;
    const result = reconciliationReport();
    const m = R.reconciliationReadout(result);
    if (!m) {
      el.hidden = true;
      el.innerHTML = '';
      rowsShown = [];
      return;
    }
    const sections = R.reconciliationSections(result);
    const rows = sections.asked.concat(sections.notes);
    rowsShown = rows;
    if (m.tone === 'loud' && !detailsTouched) detailsOpen = true;

    const strip = `<div class="rc-strip rc-tone-${m.tone}">` +
      `<span class="rc-glyph">${glyph(m.tone)}</span><span class="rc-summary" title="${esc(m.summary)}">${esc(m.summary)}</span>` +
      buttonsHtml(m, 'strip') +
      `<button type="button" class="btn btn-quiet btn-small rc-toggle" data-rc-toggle="1">${detailsOpen ? 'Details \u25be' : 'Details \u25b8'}</button></div>`;
    let details = `<div class="rc-title">${esc(m.title)}</div><div class="rc-figure">${esc(m.figures[0])}</div>`;
    if (m.circled) {
      details += `<div class="rc-circled${m.circled.loud ? ' rc-loud' : ''}">${esc(m.circled.text)}</div>`;
      if (m.circled.loud) details += m.circled.names.map((n) => `<div class="rc-unplaced-name">${esc(n)}</div>`).join('');
    }
    details += m.figures.slice(1).map((f) => `<div class="rc-figure">${esc(f)}</div>`).join('');
    details += m.lines.map((l) => `<div class="rc-line rc-tone-${l.tone}"><span class="rc-glyph">${glyph(l.tone)}</span>${esc(l.text)}</div>`).join('');
    details += `<div class="rc-buttons">${buttonsHtml(m, 'details')}</div><div class="rc-onward">${esc(m.onward)}</div>`;
    const exceptions = rows.map(rowHtml).join('') +
      sections.agreements.map((a) => `<div class="rc-agreement">${esc(a.sentence)}</div>`).join('');
    details += `<div class="rc-exceptions"${exceptionsOpen ? '' : ' hidden'}>${exceptions}</div>`;
    el.innerHTML = strip + `<div class="rc-details"${detailsOpen ? '' : ' hidden'}>${details}</div>`;
    el.hidden = false;
  }

  function playRow(row) {
    const path = list(row && row.file_paths)[0];
    const gs = groups();
    const g = (path && gs.find((x) => list(x.files).some((f) => f.path === path))) || gs.find((x) => row && row.slate && x.short_code === row.slate);
    if (g) optional(openSyncDrawer, g.id);
  }

  function onClick(ev) {
    const t = ev.target.closest('[data-rc-toggle],[data-rc-strip],[data-rc-details],[data-rc-answer],[data-rc-play],[data-rc-head]');
    if (!t) return;
    const rows = list(rowsShown);
    if (t.dataset.rcToggle) { toggleReconcileDetail(); return; }
    if (t.dataset.rcStrip) { if (!exceptionsOpen || !detailsOpen) openFromStrip(); return; }
    if (t.dataset.rcDetails) { toggleReconcileExceptions(); return; }
    if (t.dataset.rcAnswer !== undefined) {
      const row = rows[Number(t.dataset.rcAnswer)];
      const c = row && list(row.candidates)[Number(t.dataset.rcCandidate)];
      if (c) answerReconciliationRow(row, c.action, c.script_id);
      return;
    }
    if (t.dataset.rcPlay !== undefined) {
      const row = rows[Number(t.dataset.rcPlay)];
      playRow(t.dataset.rcMember !== undefined && row ? list(row.members)[Number(t.dataset.rcMember)] : row);
      return;
    }
    const body = t.parentElement && t.parentElement.querySelector('.rc-row-body');
    if (!body) return;
    body.hidden = !body.hidden;
    const row = rows[Number(t.dataset.rcHead)];
    if (row && rowOpen(row) === body.hidden) {
      if (body.hidden) openRows.delete(rowKey(row)); else openRows.add(rowKey(row));
    }
  }

  const host = byId('ingest-reconcile');
  if (host) host.addEventListener('click', onClick);

  Slots.refreshReconciliation.provide(refreshReconciliation);
  Slots.renderReconciliation.provide(renderReconciliation);
  Slots.answerReconciliationRow.provide(answerReconciliationRow);
  Slots.toggleReconcileExceptions.provide(toggleReconcileExceptions);
  Slots.toggleReconcileDetail.provide(toggleReconcileDetail);
}

export { collapseNoteRows };
