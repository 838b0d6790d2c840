// Hover titles as tooltips, a disabled button's reason, and keys that press role buttons.
import '../escape.js';
import '../page-logic.js';
import '../analysis/analysis-run.js';
import '../analysis/concepts.js';
import '../export/export.js';
import '../ingest/file-drop.js';
import { L } from './basics.js';
import { confirmOverlayOpen, interviewGroups, scriptedArm } from './commands.js';
import { transcriptionInFlight, transcriptionEtaMinutes } from '../ingest/sync-state.js';
import * as shellSlots from './slots.js';

// ---- tooltips -----------------------------------------------------------------------------

const TOOLTIP_DELAY = 300;
const TOOLTIP_GRACE = 400;
const BLOCK_DELAY = 500;
let tip = null;
let tipTarget = null;
let tipTimer = null;
let tipHiddenAt = 0;
const tipAdded = new WeakMap(); // element → {text, attrs: [names we added]}

function tooltipEl() {
  if (!tip) {
    tip = document.createElement('div');
    tip.className = 'tooltip';
    tip.setAttribute('role', 'tooltip');
    tip.hidden = true;
    document.body.appendChild(tip);
  }
  return tip;
}

function tipVisible() {
  return !!tip && !tip.hidden;
}

// Moves a hover title into our own attributes, so the system tooltip never shows.
function adoptTitle(el) {
  const title = el.getAttribute('title');
  const previous = tipAdded.get(el);
  if (title === null) return previous ? previous.text : null;
  el.removeAttribute('title');
  if (title === '') {
    if (previous) {
      previous.attrs.forEach((a) => el.removeAttribute(a));
      tipAdded.delete(el);
    }
    return null;
  }
  if (!previous && (el.hasAttribute('data-tooltip') || el.hasAttribute('data-tip'))) return null;
  if (previous) previous.attrs.forEach((a) => el.removeAttribute(a));
  const attrs = ['data-tip'];
  el.setAttribute('data-tip', title);
  if (L.tooltipWraps(title)) { el.setAttribute('data-tip-wrap', ''); attrs.push('data-tip-wrap'); }
  const hasText = (el.textContent || '').trim() !== '';
  const aria = hasText ? 'aria-description' : 'aria-label';
  if (!el.hasAttribute(aria) || (previous && previous.attrs.includes(aria))) {
    el.setAttribute(aria, title);
    attrs.push(aria);
  }
  tipAdded.set(el, { text: title, attrs });
  return title;
}

function tipTextOf(el) {
  if (el.hasAttribute('title')) return adoptTitle(el);
  const rec = tipAdded.get(el);
  return rec ? rec.text : null;
}

// A dimmed primary button is blocked too: it stays pressable so the press can say why.
function blockReasonFor(el) {
  if (!el.disabled && !el.classList.contains('is-dimmed')) return '';
  if (!el.classList.contains('inspector-primary-btn') && !el.classList.contains('launch-cta')) return '';
  return el.id ? blockReason(el.id) : '';
}

function placeTip(el, text, keyHint, asBlock, instant) {
  const t = tooltipEl();
  t.textContent = text;
  if (keyHint) {
    String(keyHint).split('|').filter((k) => k !== '').forEach((k) => {
      const cap = document.createElement('kbd');
      cap.className = 'keycap';
      cap.textContent = k;
      t.appendChild(cap);
    });
  }
  t.classList.toggle('wrap', L.tooltipWraps(text));
  t.classList.toggle('instant', !!instant);
  t.hidden = false;
  const r = el.getBoundingClientRect();
  const w = t.offsetWidth;
  const h = t.offsetHeight;
  const pos = asBlock
    ? L.blockTipPosition(r, w, h, window.innerWidth)
    : L.tooltipPosition(r, w, h, window.innerWidth, window.innerHeight);
  t.style.left = `${pos.left}px`;
  t.style.top = `${pos.top}px`;
}

function hideTip() {
  clearTimeout(tipTimer);
  tipTimer = null;
  if (tipVisible()) { tip.hidden = true; tipHiddenAt = Date.now(); }
  tipTarget = null;
}

function scheduleTip(el, viaFocus) {
  clearTimeout(tipTimer);
  const reason = blockReasonFor(el);
  if (reason) {
    tipTimer = setTimeout(() => placeTip(el, reason, null, true), BLOCK_DELAY);
    return;
  }
  const text = tipTextOf(el);
  if (!text) return;
  const now = tipVisible() || Date.now() - tipHiddenAt < TOOLTIP_GRACE;
  const go = () => placeTip(el, text, el.getAttribute('data-key-hint'), false, now);
  if (now || viaFocus) go();
  else tipTimer = setTimeout(go, TOOLTIP_DELAY);
}

function tipOwner(node) {
  let el = node instanceof Element ? node : null;
  while (el && el !== document.body) {
    if (el.hasAttribute('title') || tipAdded.has(el) || blockReasonFor(el)) return el;
    el = el.parentElement;
  }
  return null;
}

function wireTooltips() {
  document.addEventListener('pointerover', (ev) => {
    const el = tipOwner(ev.target);
    if (!el || el === tipTarget) return;
    if (tipTarget) hideTip();
    tipTarget = el;
    scheduleTip(el, false);
  }, true);
  document.addEventListener('pointerout', (ev) => {
    const el = tipTarget;
    if (!el || !(ev.target instanceof Node) || !el.contains(ev.target)) return;
    if (ev.relatedTarget instanceof Node && el.contains(ev.relatedTarget)) return;
    hideTip();
  }, true);
  document.addEventListener('focusin', (ev) => {
    const el = ev.target instanceof Element ? ev.target : null;
    if (!el || !el.matches(':focus-visible')) return;
    if (!el.hasAttribute('title') && !tipAdded.has(el)) return;
    if (tipTarget && tipTarget !== el) hideTip();
    tipTarget = el;
    scheduleTip(el, true);
  });
  document.addEventListener('focusout', (ev) => {
    if (ev.target === tipTarget) hideTip();
  });
  // A press on a disabled primary button hides its reason (a disabled button fires no click).
  const pressHides = (ev) => {
    if (tipTarget && ev.target instanceof Node && tipTarget.contains(ev.target)) hideTip();
  };
  document.addEventListener('pointerdown', pressHides, true);
  document.addEventListener('click', pressHides, true);
}

function blockReason(buttonId) {
  let inFlight = false;
  let eta = null;
  try {
    inFlight = transcriptionInFlight();
    eta = transcriptionEtaMinutes();
  } catch (_) { inFlight = false; }
  return L.blockReason(buttonId, {
    groups: interviewGroups(), transcriptionInFlight: inFlight, etaMinutes: eta, scriptedArm,
  });
}
shellSlots.blockReason.provide(blockReason);

// ---- keyboard activation ------------------------------------------------------------------

document.addEventListener('keydown', (ev) => {
  if (ev.defaultPrevented || (ev.key !== 'Enter' && ev.key !== ' ')) return;
  if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
  const el = ev.target instanceof Element ? ev.target : null;
  if (!el || !el.hasAttribute('tabindex')) return;
  const role = el.getAttribute('role');
  if (role !== 'button' && role !== 'tab' && role !== 'radio') return;
  if (el.matches('button, a, input, textarea, select') || el.isContentEditable) return;
  if (confirmOverlayOpen()) return;
  ev.preventDefault();
  el.click();
});

export { wireTooltips };
