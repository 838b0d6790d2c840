// The theme chips: after an analysis that ran without any steering, a dialog asks which two or
// three themes the piece is about; the picks become the pinned focus themes and may be saved as
// thematic anchors. The same dialog reopens from the "Pick themes" door. The rules without the
// page are window.TobrelPicker.
import { safeHtml, trustedHtml } from '../escape.js';
import { TobrelPageLogic, plural } from '../page-logic.js';
import { byId, list } from '../page-kit.js';
import { showStatusMessage } from '../ingest/workspace-slots.js';
import { interviewGroups } from '../ingest/workspace.js';
import { briefQuestions, setThematicAnchors, thematicAnchors } from './analysis-state.js';
import { _getPinnedThemes, _pinnableTypes, _themeSummaryFor, addAnchorsFromPicks, analysisInputsIsOpen, buildMergedCards, setPinnedThemes } from './slots.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const hasText = (s) => typeof s === 'string' && s.trim() !== '';
const SHOWN = 9;

// A count that is not a finite non-negative number counts as one: better to stay quiet
// than to ask over steering we could not read.
const countOf = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 1);
const unsteered = (counts) => countOf(counts.questions) === 0 && countOf(counts.anchors) === 0 && countOf(counts.pins) === 0;

function chipsFrom(cards, summaryFor, types) {
  const kinds = list(types).length ? list(types) : ['question', 'anchor', 'discovery'];
  const seen = new Set();
  const out = [];
  for (const c of list(cards)) {
    if (!c || !kinds.includes(c.type) || seen.has(c.id)) continue;
    seen.add(c.id);
    out.push({ id: c.id, title: hasText(c.title) ? c.title : c.id, count: list(c.entries).length, line: String(summaryFor(c) || '') });
  }
  return out;
}

function texts(mode, chips, interviews) {
  if (mode === 'reopen') {
    return { kicker: 'Focus themes', heading: 'Which themes is this piece about?', sub: 'Your picks lead the results — everything else stays one click away.', note: '' };
  }
  const hover = list(chips).some((c) => hasText(c.line)) ? 'Hover a theme for its one-line summary. ' : '';
  return {
    kicker: 'Analysis complete',
    heading: `Tobrel found ${plural(list(chips).length, 'theme')} across ${plural(interviews, 'interview')}.`,
    sub: 'Which 2–3 is this piece about? Your picks lead the results — everything else stays one click away.',
    note: `${hover}The order you tap is the order they lead.`,
  };
}

const shownChips = (chips, all) => (all ? list(chips) : list(chips).slice(0, SHOWN));
const moreCount = (chips, all) => (all ? 0 : Math.max(0, list(chips).length - SHOWN));
const tap = (selection, id) => (selection.includes(id) ? selection.filter((x) => x !== id) : [...selection, id]);

// Titles equal to an anchor after trimming, in any case, add nothing; new ones keep their
// trimmed text and order.
function mergeAnchors(anchors, titles) {
  const merged = list(anchors).slice();
  const keys = new Set(merged.map((a) => String(a).trim().toLowerCase()));
  const added = [];
  for (const t of list(titles)) {
    const text = String(t || '').trim();
    const k = text.toLowerCase();
    if (!text || keys.has(k)) continue;
    keys.add(k);
    merged.push(text);
    added.push(text);
  }
  return { merged, added };
}

export const TobrelPicker = { SHOWN, countOf, unsteered, chipsFrom, texts, shownChips, moreCount, tap, mergeAnchors };

// The page side.
if (typeof document !== 'undefined') {
  const W = window;
  const P = TobrelPicker;
  const html = safeHtml;
  const hasText = (s) => typeof s === 'string' && s.trim() !== '';
  const { optional } = TobrelPageLogic.pageCalls('picker');

  const latch = { pending: false, armed: 0, spent: 0 };
  let dialog = null; // {mode, chips, selected, all}

  function chips() {
    const cards = list(optional(buildMergedCards));
    return P.chipsFrom(cards, (c) => optional(_themeSummaryFor, c) || '', optional(_pinnableTypes));
  }

  function pickerArmForRun(counts) {
    const c = counts && typeof counts === 'object' ? counts : {
      questions: list(briefQuestions()).filter(hasText).length,
      anchors: list(thematicAnchors()).filter(hasText).length,
      pins: list(optional(_getPinnedThemes)).length,
    };
    latch.pending = P.unsteered(c);
    latch.armed += 1;
    return latch.pending;
  }

  const blocked = () => !!dialog || !!optional(slots.reviewIsActive) || !!optional(analysisInputsIsOpen);

  function pickerMaybeShow() {
    if (!latch.pending || blocked()) return false;
    const cs = chips();
    if (!cs.length) return false;
    latch.pending = false;
    latch.spent += 1;
    open('first-run', cs, []);
    return true;
  }

  function pickerReopen() {
    if (blocked()) return false;
    const cs = chips();
    if (!cs.length) return false;
    const ids = new Set(cs.map((c) => c.id));
    open('reopen', cs, list(optional(_getPinnedThemes)).filter((id) => ids.has(id)));
    return true;
  }

  function open(mode, cs, selected) {
    dialog = { mode, chips: cs, selected, all: false };
    paint();
  }

  function close() {
    dialog = null;
    const el = byId('theme-picker');
    if (el) { el.hidden = true; el.innerHTML = ''; }
  }

  function paint() {
    const el = byId('theme-picker');
    if (!el || !dialog) return;
    const interviews = interviewGroups();
    const m = list(interviews).filter((g) => g && g.analysis && g.analysis.status === 'complete').length;
    const t = P.texts(dialog.mode, dialog.chips, m);
    const chipHtml = P.shownChips(dialog.chips, dialog.all).map((c) => {
      const at = dialog.selected.indexOf(c.id);
      return html`<button type="button" class="tp-chip${at >= 0 ? ' is-on' : ''}" data-pact="chip" data-id="${c.id}" title="${c.line}">${at >= 0 ? html`<span class="tp-chip-pos">${at + 1}</span>` : ''}<span class="tp-chip-title">${c.title}</span><span class="tp-chip-count">${c.count}</span></button>`;
    });
    const more = P.moreCount(dialog.chips, dialog.all);
    const moreChip = more ? html`<button type="button" class="tp-chip tp-more" data-pact="more">+ ${more} more…</button>` : '';
    const none = dialog.selected.length === 0;
    const actions = dialog.mode === 'reopen'
      ? html`<button type="button" class="btn btn-quiet" data-pact="cancel">Cancel</button><button type="button" class="btn btn-primary" data-pact="apply">Apply</button>`
      : html`<button type="button" class="btn btn-quiet" data-pact="skip">Skip — show everything</button><button type="button" class="btn btn-secondary" data-pact="anchors" title="Also write these as Thematic Anchors, so a Re-run is steered by them"${none ? trustedHtml(' disabled') : ''}>Save as anchors</button><button type="button" class="btn btn-primary" data-pact="focus"${none ? trustedHtml(' disabled') : ''}>Focus results →</button>`;
    el.innerHTML = String(html`<div class="tp-card" role="dialog" aria-modal="true" aria-label="${t.kicker}"><div class="tp-kicker">${t.kicker}</div><h2 class="tp-heading">${t.heading}</h2><p class="tp-sub">${t.sub}</p>${t.note ? html`<p class="tp-note">${t.note}</p>` : ''}<div class="tp-chips">${chipHtml}${moreChip}</div><div class="tp-actions">${actions}</div></div>`);
    el.hidden = false;
  }

  function saveAsAnchors() {
    const titles = dialog.selected.map((id) => (dialog.chips.find((c) => c.id === id) || {}).title).filter(Boolean);
    let added;
    if (addAnchorsFromPicks.provided) added = list(optional(addAnchorsFromPicks, titles));
    else {
      const out = P.mergeAnchors(list(thematicAnchors()), titles);
      setThematicAnchors(out.merged);
      added = out.added;
    }
    optional(setPinnedThemes, dialog.selected.slice());
    if (added.length) optional(showStatusMessage, `${added.length} anchor${added.length === 1 ? '' : 's'} saved — a re-run will be steered by them.`, 8000);
  }

  function act(kind, id) {
    if (!dialog) return;
    switch (kind) {
      case 'chip': dialog.selected = P.tap(dialog.selected, id); paint(); break;
      case 'more': dialog.all = true; paint(); break;
      case 'skip': case 'cancel': close(); break;
      case 'focus': if (dialog.selected.length) { optional(setPinnedThemes, dialog.selected.slice()); close(); } break;
      case 'apply': optional(setPinnedThemes, dialog.selected.slice()); close(); break;
      case 'anchors': if (dialog.selected.length) { saveAsAnchors(); close(); } break;
      default: break;
    }
  }

  const quietExit = () => !!optional(slots.reviewIsActive) || !!byId('confirm-modal-overlay');

  function wire() {
    const el = byId('theme-picker');
    if (!el) return;
    el.addEventListener('click', (ev) => {
      const b = ev.target.closest && ev.target.closest('[data-pact]');
      if (b) { act(b.dataset.pact, b.dataset.id); return; }
      if (ev.target === el && dialog && !quietExit()) close();
    });
    document.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape' || !dialog || quietExit()) return;
      ev.preventDefault();
      close();
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();

  slots.pickerReopen.provide(pickerReopen);
  slots.pickerArmForRun.provide(pickerArmForRun);
  slots.pickerMaybeShow.provide(pickerMaybeShow);
  slots.pickerIsActive.provide(() => !!dialog);
  slots.pickerChips.provide(chips);
  slots._pickerMergeAnchors.provide(P.mergeAnchors);
  slots._pickerClose.provide(close);
}
