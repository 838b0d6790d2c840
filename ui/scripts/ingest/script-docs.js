// Script documents and scripted projects in the ingest workspace: importing a script document or
// the script supervisor's folder, the refusals, matching document scripts to the sound rolls, the
// "Script & Docs" section of the sources list, removal with undo, each group's kind and the words
// the page uses for groups. The rules that need no page are exported as TobrelScriptDocs so
// node's test runner can load this file on its own.
import '../escape.js';
import { TobrelPageLogic, plural } from '../page-logic.js';
import { byId, list, invoke, errText, esc } from '../page-kit.js';
import { transcriptionInFlight } from './sync-state.js';
import { tryRestoreAnalysisTab } from './transcription.js';
import { refreshSyncDrawerIdleMark } from './sync-slots.js';
import * as Slots from './scripted-slots.js';
import { buildExportGroups, _redrawExportTab, _scriptsWire } from '../export/slots.js';
import { panelNearPath, refreshWorkspace, regroupAndRender, saveProject, showNewProjectDialog, showStatusMessage, recordWorkspaceEdit, renderSourcesList } from './workspace-slots.js';
import { interviewGroups, projectEpoch, projectType, projectScripts, scriptDocRefusals, scriptDocuments, setProjectScripts, setScriptDocRefusals, setScriptDocuments, setScriptedLogEntries, setScriptedRuns } from './workspace.js';
import { isMissingCommandError } from '../bridge.js';
import { showAlertModal, showConfirmModal } from '../shell/slots.js';
import { setScriptReport } from '../analysis/analysis-state.js';
import { SilencePass, renderAnalysisScriptList, renderAnalysisSurface, renderByScriptView } from '../analysis/slots.js';

const s = (n) => (n === 1 ? '' : 's');
const baseName = (p) => String(p || '').split('/').pop();

// ---- scripts and references ---------------------------------------------------------------

const documentScripts = (scripts) => list(scripts).filter((sc) => sc && sc.source === 'document');
const holdsDocument = (scripts) => documentScripts(scripts).length > 0;

function documentScriptSignature(scripts) {
  return documentScripts(scripts).map((sc) => String(sc.id)).sort().join('\u0000');
}

// A name whose only "." is its first character is its own stem.
function documentStem(name) {
  const n = baseName(name);
  const i = n.lastIndexOf('.');
  return i <= 0 ? n : n.slice(0, i);
}

function sameStemRefusal(path, scripts) {
  const stem = documentStem(path);
  const clash = documentScripts(scripts).some((sc) => sc.document_path && sc.document_path !== path && documentStem(sc.document_path) === stem);
  return clash ? `${baseName(path)} wasn't added — a script document named ${stem} is already in this project.` : null;
}

function mergeDocumentScripts(existing, imported, documentPath) {
  return list(existing).filter((sc) => !sc || sc.document_path !== documentPath).concat(list(imported));
}

const refsOf = (f) => list(f && f.doc_scripts);
const hasRefs = (f) => refsOf(f).length > 0;
const isSound = (f) => !!f && f.file_type === 'audio';

// Removes references whose script id fails keep; answers whether any went. The groups' match
// markers go too unless keepMarkers is set.
function stripDocScriptRefs(groups, keep, keepMarkers) {
  let changed = false;
  for (const g of list(groups)) {
    if (!keepMarkers) delete g._doc_scripts_asked;
    for (const f of list(g.files)) {
      if (!Array.isArray(f.doc_scripts)) continue;
      const kept = f.doc_scripts.filter((r) => r && keep(r.script_id));
      if (kept.length !== f.doc_scripts.length) changed = true;
      if (kept.length) f.doc_scripts = kept; else delete f.doc_scripts;
    }
  }
  return changed;
}

// ---- kinds --------------------------------------------------------------------------------

// ctx: {scripts, projectType}
const scriptedType = (ctx) => ctx.projectType === 'scripted';
const hasTakes = (g) => list(g.takes).length > 0;

function isScriptedGroup(g) {
  return !!g && (!!g.script_id || hasTakes(g) || list(g.files).some(hasRefs));
}

function groupKind(g, ctx) {
  if (!g) return 'interview';
  if (g.script_id || hasTakes(g)) return 'slate';
  if (!holdsDocument(ctx.scripts)) return scriptedType(ctx) ? 'slate' : 'interview';
  if (g._doc_scripts_asked !== documentScriptSignature(ctx.scripts)) return 'pending';
  const rolls = list(g.files).filter((f) => isSound(f) || hasRefs(f));
  const spoken = rolls.filter(hasRefs).length;
  if (spoken === 0) return 'interview';
  return spoken === rolls.length ? 'script' : 'mixed';
}

function mixedScriptRolls(g, ctx) {
  if (groupKind(g, ctx) !== 'mixed') return [];
  return list(g.files).filter((f) => isSound(f) && hasRefs(f));
}

function groupWearsScriptedFace(g, ctx) {
  return holdsDocument(ctx.scripts) ? groupKind(g, ctx) !== 'interview' : scriptedType(ctx);
}

function groupIsNonInterviewFace(g, ctx) {
  return holdsDocument(ctx.scripts) && groupKind(g, ctx) !== 'interview';
}

function projectAwaitsScript(groups, ctx) {
  if (!scriptedType(ctx) || list(ctx.scripts).length) return false;
  return !list(groups).some((g) => g.analysis || isScriptedGroup(g));
}

function analysisSuppressed(groups, ctx) {
  if (projectAwaitsScript(groups, ctx)) return true;
  if (!holdsDocument(ctx.scripts)) return list(groups).some(isScriptedGroup);
  return !list(groups).some((g) => groupKind(g, ctx) === 'interview');
}

function documentScriptsWithRolls(groups, scripts) {
  const out = [];
  for (const script of documentScripts(scripts)) {
    let rolls = 0;
    const groupIds = [];
    for (const g of list(groups)) {
      const n = list(g.files).filter((f) => refsOf(f).some((r) => r && r.script_id === script.id)).length;
      rolls += n;
      if (n && !groupIds.includes(g.id)) groupIds.push(g.id);
    }
    if (rolls) out.push({ script, rolls, groupIds });
  }
  return out;
}

function allDocumentScripts(groups, scripts) {
  const withRolls = documentScriptsWithRolls(groups, scripts);
  const held = new Set(withRolls.map((e) => e.script));
  return withRolls.concat(documentScripts(scripts).filter((sc) => !held.has(sc)).map((script) => ({ script, rolls: 0, groupIds: [] })));
}

// ---- words for groups ---------------------------------------------------------------------

const many = (n) => Math.abs(n) !== 1;
const word = (w, n) => (many(n) ? `${w}s` : w);
const cap = (t) => t.charAt(0).toUpperCase() + t.slice(1);
const KIND_WORD = { interview: 'interview', slate: 'slate' };

function groupNoun(n, ctx) { return word(scriptedType(ctx) ? 'slate' : 'interview', n); }
function groupNounFor(g, n, ctx) {
  if (!holdsDocument(ctx.scripts)) return groupNoun(n, ctx);
  return word(KIND_WORD[groupKind(g, ctx)] || 'group', n);
}
function groupNounRunning(n, ctx) { return holdsDocument(ctx.scripts) ? word('group', n) : groupNoun(n, ctx); }
function groupNounForSet(groups, n, ctx) {
  if (!holdsDocument(ctx.scripts)) return groupNoun(n, ctx);
  const kinds = list(groups).map((g) => groupKind(g, ctx));
  for (const k of ['interview', 'slate']) if (kinds.every((x) => x === k)) return word(k, n);
  return word('group', n);
}

const LABELS = {
  heading: { interview: 'Interview group', slate: 'Slate', other: 'Group' },
  placeholder: { interview: 'Name this subject…', slate: 'Name this slate…', other: 'Name this group…' },
};
function labelFor(table, g, ctx) {
  if (!holdsDocument(ctx.scripts)) return scriptedType(ctx) ? table.slate : table.interview;
  return table[KIND_WORD[groupKind(g, ctx)] || 'other'];
}
function unnamedGroupLabel(ctx) {
  if (holdsDocument(ctx.scripts)) return 'Unnamed Group';
  return scriptedType(ctx) ? 'Slate — unassigned' : 'Unnamed Interview';
}

function ingestFooterText(totalFiles, groups, ctx) {
  if (!holdsDocument(ctx.scripts)) return `${plural(totalFiles, 'file')} · ${groups.length} ${groupNoun(groups.length, ctx)}`;
  const count = { interview: 0, slate: 0, group: 0 };
  for (const g of list(groups)) {
    const k = groupKind(g, ctx);
    count[KIND_WORD[k] || 'group'] += 1;
  }
  const docs = documentScriptsWithRolls(groups, ctx.scripts).length;
  const parts = [plural(count.interview, 'interview'), plural(count.slate, 'slate'), plural(count.group, 'group'), plural(docs, 'script')];
  return [plural(totalFiles, 'file'), ...parts.filter((p) => !p.startsWith('0 '))].join(' · ');
}

// ---- the outcome line of a match ----------------------------------------------------------

function scriptsHeardLine(groups, scripts, unnamed) {
  const signature = documentScriptSignature(scripts);
  const titles = new Map(documentScripts(scripts).map((sc) => [sc.id, sc.title || sc.id]));
  const counts = new Map();
  let silent = 0;
  let untranscribed = 0;
  for (const g of list(groups)) {
    const asked = g._doc_scripts_asked === signature;
    for (const f of list(g.files).filter(isSound)) {
      const ids = [...new Set(refsOf(f).map((r) => r && r.script_id).filter((id) => id !== undefined && id !== null))];
      if (ids.length) for (const id of ids) counts.set(id, (counts.get(id) || 0) + 1);
      else if (asked) silent += 1;
      else untranscribed += 1;
    }
  }
  const parts = [...counts.entries()]
    .sort((a, b) => b[1] - a[1] || (String(a[0]) < String(b[0]) ? -1 : String(a[0]) > String(b[0]) ? 1 : 0))
    .map(([id, n]) => `${titles.has(id) ? titles.get(id) : id} on ${n} roll${s(n)}`);
  const tail = [];
  if (silent) tail.push(`${silent} roll${s(silent)} speak${silent === 1 ? 's' : ''} no script`);
  if (untranscribed) tail.push(`${untranscribed} roll${s(untranscribed)} not transcribed yet`);
  if (!parts.length && !tail.length) return '';
  let line = `Scripts heard: ${parts.join(', ')}${parts.length && tail.length ? ' · ' : ''}${tail.join(' · ')}.`;
  const kept = list(groups).filter((g) => g._doc_scripts_asked === signature && g.analysis && g.analysis.status === 'complete'
    && list(g.files).some((f) => isSound(f) && hasRefs(f)));
  if (kept.length) {
    const names = kept.map((g) => (g.subject_name || '').trim() || unnamed).join(', ');
    line += ` ${names}${kept.length > 1 ? "'" : "'s"} analysis is kept, and is not in the export while the script is attached.`;
  }
  return line;
}

// ---- rows of the "Script & Docs" section --------------------------------------------------

function documentSources(scripts) {
  const rows = [];
  for (const sc of documentScripts(scripts)) {
    if (!sc.document_path) continue;
    let row = rows.find((r) => r.path === sc.document_path);
    if (!row) { row = { path: sc.document_path, name: baseName(sc.document_path), scripts: 0, notes: 0 }; rows.push(row); }
    row.scripts += 1;
    row.notes += list(sc.notes).length;
  }
  return rows;
}

const PAPERWORK_LABELS = { silverstack_csv: 'SilverStack Log', editor_log: 'Editor Log', lined_script: 'Lined Script' };
function paperworkRows(manifest) {
  const docs = manifest && Array.isArray(manifest.documents) ? manifest.documents : [];
  return docs.filter((d) => d && d.parsed && d.kind).map((d) => {
    const rows = Number(d.rows) || 0;
    return {
      label: PAPERWORK_LABELS[d.kind] || d.filename || '',
      count: d.kind === 'silverstack_csv' ? `${rows} row${s(rows)}` : `${Number(d.pages) || 0} pp`,
      note: d.note || '',
    };
  });
}

// {text, id} list; a text is held once.
function noteRefusal(refusals, text, nextId) {
  const t = String(text === null || text === undefined ? '' : text).trim();
  if (!t || refusals.some((r) => r && r.text === t)) return false;
  refusals.push({ text: t, id: nextId() });
  return true;
}

// state: {docRows, paperwork, refusals, showPrompt, canAddFolder}
function sectionHtml(state) {
  const refusals = state.refusals.map((r) => `<div class="doc-refusal" data-refusal-id="${esc(r.id)}"><span class="doc-refusal-text">${esc(r.text)}</span>` +
    `<button type="button" class="btn btn-quiet btn-tiny" data-act="dismiss-refusal" title="Dismiss">×</button></div>`).join('');
  const head = '<div class="docs-heading">Script &amp; Docs</div>';
  if (!state.docRows.length && !state.paperwork.length) {
    if (!state.showPrompt) return '';
    return `<section class="docs-section" id="script-docs-section">${head}${refusals}` +
      '<div class="docs-prompt"><p>Add the script to see the takes by line.</p>' +
      '<button type="button" class="btn btn-secondary btn-small" data-act="add-script">Add script…</button>' +
      (state.canAddFolder ? '<button type="button" class="btn btn-quiet btn-small" data-act="add-script-folder">Add script supervisor\'s folder…</button>' +
        '<p class="option-note">The script supervisor\'s folder can be added until transcription starts.</p>' : '') +
      '</div></section>';
  }
  const docRows = state.docRows.map((r) => `<div class="doc-row" data-doc-path="${esc(r.path)}" title="${esc(r.path)}">` +
    `<span class="doc-name">${esc(r.name)}</span><span class="doc-count">${plural(r.scripts, 'script')} · ${plural(r.notes, 'note')}</span>` +
    '<button type="button" class="btn btn-quiet btn-tiny" data-act="remove-doc" title="Remove this script document from the project">Remove</button></div>').join('');
  const scriptsBlock = state.docRows.length ? `<div class="docs-subheading">Scripts</div>${docRows}` : '';
  const paper = state.paperwork.length
    ? '<div class="docs-subheading">Script supervisor\'s folder</div>' + state.paperwork.map((p) => `<div class="doc-row paperwork-row" title="${esc(p.note)}">` +
      `<span class="doc-name">${esc(p.label)}</span><span class="doc-count">${esc(p.count)}</span></div>`).join('')
    : '';
  return `<section class="docs-section" id="script-docs-section">${head}${refusals}${scriptsBlock}${paper}</section>`;
}

// ---- vocabulary sites ---------------------------------------------------------------------

const SCRIPTED_VOCAB_SITES = [
  { id: 'step-name', where: 'title', texts: ['Name each interview subject and set their short code', "Check each slate's name and short code", 'Name each group and set its short code'] },
  { id: 'step-sync', where: 'title', texts: ['Verify camera and audio sync for each interview', 'Verify camera and audio sync for each slate', 'Verify camera and audio sync for each group'] },
  { id: 'ingest-next-name', where: 'text', texts: ['Name each subject and their short code.', "Check each slate's name and short code.", 'Name each group and its short code.'] },
  { id: 'sync-status-line', where: 'text', texts: ['Select an interview above to verify sync', 'Select a slate above to verify sync', 'Select a group above to verify sync'] },
  { id: 'inspector-empty-text', where: 'text', texts: ['Select an interview or a clip to inspect it.', 'Select a slate or a clip to inspect it.', 'Select a group or a clip to inspect it.'] },
  { id: 'analysis-left-empty-sub', where: 'html', texts: ['interviews', 'slates', 'groups'].map((w) => `Confirm your ${w} in the Ingest tab<br>to begin transcription`) },
  { id: 'export-left-panel-label', where: 'text', texts: ['Interviews', 'Scripts', 'Contents'] },
  { id: 'export-left-empty-text', where: 'text', texts: ['No interviews ready', 'No scripts ready', 'Nothing ready yet'] },
];

// 0 documentary, 1 scripted, 2 with script documents.
function vocabularyColumn(ctx) {
  if (holdsDocument(ctx.scripts)) return 2;
  return scriptedType(ctx) ? 1 : 0;
}

export const TobrelScriptDocs = {
  documentScripts, holdsDocument, documentScriptSignature, documentStem, sameStemRefusal, mergeDocumentScripts,
  stripDocScriptRefs, isScriptedGroup, groupKind, mixedScriptRolls, groupWearsScriptedFace, groupIsNonInterviewFace,
  projectAwaitsScript, analysisSuppressed, documentScriptsWithRolls, allDocumentScripts,
  groupNoun, groupNounFor, groupNounRunning, groupNounForSet, groupHeadingLabel: (g, ctx) => labelFor(LABELS.heading, g, ctx),
  groupNamePlaceholder: (g, ctx) => labelFor(LABELS.placeholder, g, ctx), unnamedGroupLabel, cap, ingestFooterText,
  scriptsHeardLine, documentSources, paperworkRows, noteRefusal, sectionHtml, SCRIPTED_VOCAB_SITES, vocabularyColumn,
};

// The page side: imports, matching, removal with undo, the section and the vocabulary.
if (typeof document !== 'undefined') {
  const W = window;
  const D = TobrelScriptDocs;
  const hasCore = () => !!(W.tobrelBridge && typeof W.tobrelBridge.invoke === 'function');
  const groups = () => interviewGroups();
  const epochNow = () => projectEpoch();
  const scripts = () => list(projectScripts());
  const ctx = () => ({ scripts: scripts(), projectType: projectType() });
  const baseName = (p) => String(p || '').split('/').pop();

  const { optional } = TobrelPageLogic.pageCalls('script-doc');
  function say(text, ms) { if (showStatusMessage.provided) showStatusMessage(text, ms); }
  function save() { if (saveProject.provided) saveProject().catch((e) => console.warn('[script-doc] save failed:', errText(e))); }
  function renderSources() { optional(renderSourcesList); }

  // ---- refusals -----------------------------------------------------------------------------

  let refusalCounter = 0;
  function noteScriptDocRefusal(text) {
    if (!Array.isArray(scriptDocRefusals())) setScriptDocRefusals([]);
    return D.noteRefusal(scriptDocRefusals(), text, () => `r${++refusalCounter}`);
  }
  function dismissRefusal(id) {
    setScriptDocRefusals(list(scriptDocRefusals()).filter((r) => r.id !== id));
    renderSources();
  }

  // ---- project states -----------------------------------------------------------------------

  const projectIsScriptedMode = () => ctx().projectType === 'scripted';
  const projectHoldsDocument = () => D.holdsDocument(scripts());
  const projectAwaitsScript = () => D.projectAwaitsScript(groups(), ctx());
  function transcriptionHasStarted() {
    return transcriptionInFlight() || groups().some((g) => !!g.transcript);
  }

  function stripDocScriptRefs(keep) {
    const changed = D.stripDocScriptRefs(groups(), keep);
    if (changed) setScriptReport(null);
    return changed;
  }
  const projectScriptIds = () => new Set(scripts().map((sc) => sc && sc.id));
  function stripRefsToMissing() {
    const ids = projectScriptIds();
    return stripDocScriptRefs((id) => ids.has(id));
  }

  // Runs at every open, once the project's scripts are in: the page's words follow them.
  async function sweepOrphanDocScriptRefs() {
    applyScriptedVocabulary();
    const anyRefs = groups().some((g) => list(g.files).some((f) => list(f.doc_scripts).length));
    if (!projectHoldsDocument() && !anyRefs) return false;
    const ids = projectScriptIds();
    if (!D.stripDocScriptRefs(groups(), (id) => ids.has(id), true)) return false;
    setScriptReport(null);
    save();
    return true;
  }

  function analysisAfterScriptArrived(awaitedBefore) {
    if (!awaitedBefore || projectAwaitsScript()) return;
    optional(renderAnalysisSurface);
    optional(tryRestoreAnalysisTab);
  }

  // ---- one script document ------------------------------------------------------------------

  async function importScriptDocumentFile(path) {
    if (!hasCore()) return false;
    const awaited = projectAwaitsScript();
    const refusal = D.sameStemRefusal(path, scripts());
    if (refusal) {
      say(refusal, 8000);
      noteScriptDocRefusal(refusal);
      renderSources();
      return false;
    }
    const epoch = epochNow();
    let answer;
    try {
      answer = await invoke('import_script_document', { path });
    } catch (e) {
      const text = errText(e);
      say(text, 4000);
      if (epoch === epochNow()) { noteScriptDocRefusal(text); renderSources(); }
      return false;
    }
    if (epoch !== epochNow()) return false;
    const a = answer || {};
    setProjectScripts(D.mergeDocumentScripts(scripts(), a.scripts, a.document_path || path));
    stripRefsToMissing();
    applyScriptedVocabulary();
    optional(refreshWorkspace);
    renderSources();
    save();
    let message = [a.readout, ...list(a.warnings)].filter((t) => typeof t === 'string' && t.trim()).join(' ');
    const line = await assignDocumentScripts(true);
    if (epoch !== epochNow()) return true;
    if (line) message = message ? `${message} ${line}` : line;
    if (!groups().length && message) message += ' — add the footage it was read on.';
    if (message) say(message, 8000);
    analysisAfterScriptArrived(awaited);
    return true;
  }

  async function browseForScriptDocument() {
    let picked;
    try {
      picked = await invoke('pick_script_document', { nearPath: optional(panelNearPath) });
    } catch (e) {
      console.warn('[script-doc] script pick failed:', errText(e));
      return;
    }
    for (const p of list(picked)) await importScriptDocumentFile(p);
  }

  // ---- matching document scripts to rolls ---------------------------------------------------

  const MATCH_FAILED = "Couldn't match the script to your rolls — reopen the project to try again.";

  async function assignDocumentScripts(quiet) {
    const all = groups();
    if (!projectHoldsDocument() || !hasCore() || !buildExportGroups.provided ||
      !_scriptsWire.provided || !all.length) return '';
    const epoch = epochNow();
    const signature = D.documentScriptSignature(scripts());
    let answer;
    try {
      answer = await invoke('assign_document_scripts', { groups: buildExportGroups(all), scripts: _scriptsWire(scripts()) });
    } catch (e) {
      console.warn('[script-doc] assignment failed:', errText(e));
      // A build without the matcher says so; reopening would not help.
      const text = isMissingCommandError(e) ? errText(e) : MATCH_FAILED;
      if (quiet) return text;
      say(text, 8000);
      return '';
    }
    if (epoch !== epochNow() || signature !== D.documentScriptSignature(scripts())) return '';
    const a = answer || {};
    const asked = new Set(list(a.asked_groups));
    const byPath = new Map(list(a.assignments).filter((x) => x && x.path).map((x) => [x.path, list(x.scripts)]));
    let changed = false;
    for (const g of groups()) {
      if (!asked.has(g.id)) continue;
      g._doc_scripts_asked = signature;
      for (const f of list(g.files)) {
        const want = byPath.get(f.path) || [];
        if (JSON.stringify(list(f.doc_scripts)) !== JSON.stringify(want)) changed = true;
        if (want.length) f.doc_scripts = want; else delete f.doc_scripts;
      }
    }
    if (changed) { setScriptReport(null); save(); }
    try { applyScriptedVocabulary(); renderSources(); optional(_redrawExportTab); } catch (_) { /* ignored */ }
    const line = D.scriptsHeardLine(groups(), scripts(), unnamedGroupLabel());
    if (!quiet && line) say(line, 8000);
    return line;
  }

  // ---- the script supervisor's folder -------------------------------------------------------

  function applyFolderAnswer(answer) {
    const a = answer || {};
    const awaited = projectAwaitsScript();
    setProjectScripts(list(a.scripts).concat(D.documentScripts(scripts())));
    setScriptDocuments(a.manifest || null);
    setScriptedRuns(list(a.runs));
    setScriptedLogEntries(list(a.log_entries));
    optional(regroupAndRender);
    save();
    const warnings = list(a.warnings).filter((w) => typeof w === 'string' && w.trim());
    if (warnings.length && showAlertModal.provided) {
      showAlertModal('Imported, with gaps', `<ul class="reject-list">${warnings.map((w) => `<li>${esc(w)}</li>`).join('')}</ul>`, 'OK');
    }
    analysisAfterScriptArrived(awaited);
  }

  async function importScriptDocumentsFolder() {
    if (!hasCore()) return false;
    let folder;
    try {
      folder = await invoke('pick_script_docs_folder', { nearPath: optional(panelNearPath) });
    } catch (e) {
      console.warn('[SCRIPTED] folder pick failed:', errText(e));
      return false;
    }
    if (!folder) return false;
    const epoch = epochNow();
    let answer;
    try {
      answer = await invoke('import_script_documents', { folderPath: folder });
    } catch (e) {
      const text = errText(e);
      if (showAlertModal.provided) showAlertModal('Could not read that folder', esc(text), 'OK');
      if (epoch === epochNow()) { noteScriptDocRefusal(text); renderSources(); }
      return false;
    }
    if (epoch !== epochNow()) return false;
    applyFolderAnswer(answer);
    return true;
  }

  // A dropped folder without media in it.
  async function importDroppedScriptFolder(folderPath) {
    if (!hasCore()) return false;
    const epoch = epochNow();
    let answer = null;
    try {
      answer = await invoke('import_script_documents', { folderPath });
    } catch (e) {
      console.warn('[SCRIPTED] dropped folder could not be read:', errText(e));
      if (isMissingCommandError(e)) {
        // A build without the folder reader says so rather than calling the folder empty.
        if (epoch === epochNow()) say(errText(e), 4000);
        return false;
      }
      answer = null;
    }
    if (epoch !== epochNow()) return false;
    const docs = answer && answer.manifest && Array.isArray(answer.manifest.documents) ? answer.manifest.documents : [];
    if (!docs.some((d) => d && d.kind)) {
      say('That folder has no media in it.', 4000);
      return false;
    }
    applyFolderAnswer(answer);
    return true;
  }

  // ---- removing a document ------------------------------------------------------------------

  function snapshotRefs() {
    const refs = new Map();
    const markers = new Map();
    for (const g of groups()) {
      markers.set(g.id, g._doc_scripts_asked);
      for (const f of list(g.files)) refs.set(`${g.id}\u0000${f.path}`, f.doc_scripts === undefined ? undefined : JSON.parse(JSON.stringify(f.doc_scripts)));
    }
    return { refs, markers };
  }
  function restoreRefs(snap) {
    for (const g of groups()) {
      if (snap.markers.has(g.id) && snap.markers.get(g.id) !== undefined) g._doc_scripts_asked = snap.markers.get(g.id);
      else delete g._doc_scripts_asked;
      for (const f of list(g.files)) {
        const key = `${g.id}\u0000${f.path}`;
        const v = snap.refs.get(key);
        if (v === undefined) delete f.doc_scripts; else f.doc_scripts = JSON.parse(JSON.stringify(v));
      }
    }
  }
  function redrawDocumentAnalysis() {
    optional(renderAnalysisScriptList);
    optional(renderByScriptView);
  }

  function removeScriptDocument(documentPath) {
    if (!D.documentScripts(scripts()).some((sc) => sc.document_path === documentPath)) return false;
    const keptScripts = scripts().slice();
    const snap = snapshotRefs();
    setProjectScripts(scripts().filter((sc) => !(sc && sc.source === 'document' && sc.document_path === documentPath)));
    stripRefsToMissing();
    setScriptReport(null);
    // The workspace's undo record keeps the redo's own removal from recording a second entry.
    const epoch = epochNow();
    optional(recordWorkspaceEdit, `Remove ${baseName(documentPath)}`,
      () => {
        if (epoch !== epochNow()) return;
        setProjectScripts(keptScripts.slice());
        restoreRefs(snap);
        setScriptReport(null);
        applyScriptedVocabulary();
        renderSources();
        redrawDocumentAnalysis();
        save();
      },
      () => {
        if (epoch !== epochNow()) return;
        removeScriptDocument(documentPath);
      });
    applyScriptedVocabulary();
    renderSources();
    save();
    assignDocumentScripts(false).catch(() => {});
    return true;
  }

  function confirmRemoveScriptDocument(documentPath) {
    const n = D.documentScripts(scripts()).filter((sc) => sc.document_path === documentPath).length;
    if (!n || !showConfirmModal.provided) return false;
    showConfirmModal(
      `Remove '${esc(baseName(documentPath))}' and its ${n} script${n === 1 ? '' : 's'} from this project? Your media and transcripts stay.`,
      'Remove', null, () => { removeScriptDocument(documentPath); redrawDocumentAnalysis(); });
    return true;
  }

  // ---- analysing a waiting project as interviews --------------------------------------------

  async function switchProjectToInterviews(epoch) {
    try {
      if (epoch !== epochNow() || !projectAwaitsScript()) return false;
      const before = epochNow();
      if (showNewProjectDialog.provided) await showNewProjectDialog('documentary');
      if (before !== epochNow() || ctx().projectType !== 'documentary') return false;
      optional(refreshWorkspace);
      save();
      if (typeof SilencePass.schedule === 'function') SilencePass.schedule('regroup');
      optional(renderAnalysisSurface);
      return true;
    } catch (e) {
      console.warn('[no-script] switch failed:', e);
      return false;
    }
  }

  function analyzeAsInterviews() {
    if (!projectAwaitsScript() || !showConfirmModal.provided) return false;
    const epoch = epochNow();
    showConfirmModal('<h2 class="modal-title">Analyze this project as interviews?</h2>' +
      "Tobrel will read the transcripts for themes and moments, and the project's words switch to interviews. You can still add a script later.",
      'Analyze as interviews', null, () => { switchProjectToInterviews(epoch); });
    return true;
  }

  // ---- vocabulary ---------------------------------------------------------------------------

  function applyScriptedVocabulary() {
    optional(refreshSyncDrawerIdleMark);
    const col = D.vocabularyColumn(ctx());
    for (const site of D.SCRIPTED_VOCAB_SITES) {
      const el = byId(site.id);
      if (!el) continue;
      const wanted = site.texts[col];
      if (site.where === 'title') el.title = wanted;
      else if (site.where === 'html') { if (site.texts.includes(el.innerHTML.trim())) el.innerHTML = wanted; }
      else if (site.texts.includes(el.textContent.trim())) el.textContent = wanted;
    }
  }

  // ---- the section of the sources list ------------------------------------------------------

  function scriptDocsSectionHtml() {
    return D.sectionHtml({
      docRows: D.documentSources(scripts()),
      paperwork: D.paperworkRows(scriptDocuments()),
      refusals: list(scriptDocRefusals()),
      showPrompt: projectIsScriptedMode() && !projectHoldsDocument(),
      canAddFolder: !transcriptionHasStarted(),
    });
  }

  document.addEventListener('click', (ev) => {
    const btn = ev.target.closest && ev.target.closest('#script-docs-section [data-act]');
    if (!btn) return;
    const act = btn.dataset.act;
    if (act === 'remove-doc') removeScriptDocument(btn.closest('.doc-row').dataset.docPath);
    else if (act === 'dismiss-refusal') dismissRefusal(btn.closest('.doc-refusal').dataset.refusalId);
    else if (act === 'add-script') browseForScriptDocument();
    else if (act === 'add-script-folder') importScriptDocumentsFolder();
  });

  // ---- words for groups, bound to the open project ------------------------------------------

  const unnamedGroupLabel = () => D.unnamedGroupLabel(ctx());

  Slots.importScriptDocumentFile.provide(importScriptDocumentFile);
  Slots.browseForScriptDocument.provide(browseForScriptDocument);
  Slots.importScriptDocumentsFolder.provide(importScriptDocumentsFolder);
  Slots.assignDocumentScripts.provide(assignDocumentScripts);
  Slots.confirmRemoveScriptDocument.provide(confirmRemoveScriptDocument);
  Slots.transcriptionHasStarted.provide(transcriptionHasStarted);
  Slots.analyzeAsInterviews.provide(analyzeAsInterviews);
  Slots.applyScriptedVocabulary.provide(applyScriptedVocabulary);
  Slots.unnamedGroupLabel.provide(unnamedGroupLabel);
  Slots.groupNoun.provide((n) => D.groupNoun(n, ctx()));
  Slots.groupNounFor.provide((g, n) => D.groupNounFor(g, n, ctx()));
  Slots.groupHeadingLabel.provide((g) => D.groupHeadingLabel(g, ctx()));
  Slots.groupNamePlaceholder.provide((g) => D.groupNamePlaceholder(g, ctx()));
  Slots.groupNounRunning.provide((n) => D.groupNounRunning(n, ctx()));
  Slots.groupNounForSet.provide((gs, n) => D.groupNounForSet(gs, n, ctx()));
  Slots.groupKind.provide((g) => D.groupKind(g, ctx()));
  Slots.groupWearsScriptedFace.provide((g) => D.groupWearsScriptedFace(g, ctx()));
  Slots.projectIsScriptedMode.provide(projectIsScriptedMode);
  Slots.projectAwaitsScript.provide(projectAwaitsScript);
  Slots.projectHoldsDocument.provide(projectHoldsDocument);
  Slots._sweepOrphanDocScriptRefs.provide(sweepOrphanDocScriptRefs);
  Slots._noteScriptDocRefusal.provide(noteScriptDocRefusal);
  Slots._isScriptedGroup.provide(D.isScriptedGroup);
  Slots._projectIsScripted.provide((gs) => list(gs || groups()).some(D.isScriptedGroup));
  Slots._mixedScriptRolls.provide((g) => D.mixedScriptRolls(g, ctx()));
  Slots._ingestFooterText.provide((total, gs) => D.ingestFooterText(total, list(gs), ctx()));
  Slots._groupIsNonInterviewFace.provide((g) => D.groupIsNonInterviewFace(g, ctx()));
  Slots._analysisSuppressed.provide((gs) => D.analysisSuppressed(gs || groups(), ctx()));
  Slots._documentScriptsWithRolls.provide((gs) => D.documentScriptsWithRolls(gs || groups(), scripts()));
  Slots._scriptDocsSectionHtml.provide(scriptDocsSectionHtml);
  Slots.importScriptDocsFolder.provide(importDroppedScriptFolder);
}

