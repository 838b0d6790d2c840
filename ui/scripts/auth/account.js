// The account dialog: sign in with a magic link, watch for the link, sign out. It renders from
// the sign-in state of scripts/auth/session and re-renders while open whenever that changes.
import { byId } from '../page-kit.js';
import * as Slots from './slots.js';
import { escapeHtml } from '../escape.js';
import { tobrelErrorText } from '../bridge.js';
import { runLaunchDiagnostics } from '../shell/slots.js';

const root = window;

const DEFAULT_DESC = 'Sign in to Tobrel with a magic link sent to your email.';
// A build without a sign-in key cannot reach the analysis service, and what that costs the
// editor is said before they type an address that could never be sent.
const NO_SIGN_IN_TITLE = 'No sign-in in this build';
const NO_SIGN_IN_TEXT = 'This build of Tobrel has no sign-in, so it cannot reach the Tobrel analysis service that ' +
  'finds the themes and builds the cards. Without an analysis, a documentary project cannot be exported \u2014 not ' +
  'even its Sync timelines. Sync, transcription and scripted projects work without it.';
// Said where the editor meets the missing service too (the Analysis and Export tabs).
const HINT_AFTER_MS = 60000;
const OPTIN_KEY = 'tobrel_diag_optin';

const esc = escapeHtml;
const errorText = tobrelErrorText;

let built = false;
let configured = null; // whether this build can sign in: null until the core has said
let openReason = null;
let hintTimer = null;
let hintTimerStarted = false; // during the current pending period
let hintShown = false;

function auth() { return Slots.tobrelAuth(); }
function state() {
  const a = auth();
  return a ? a.getState() : { status: 'signed-out', email: null, authError: null };
}
function isOpen() {
  const m = byId('account-modal');
  return !!m && !m.hidden;
}

function resetTimer() {
  if (hintTimer) clearTimeout(hintTimer);
  hintTimer = null;
  hintTimerStarted = false;
  hintShown = false;
}

function storageGet(key) { try { return root.localStorage.getItem(key); } catch (_) { return null; } }
function storageSet(key, value) {
  try {
    if (value === null) root.localStorage.removeItem(key);
    else root.localStorage.setItem(key, value);
  } catch (_) { /* storage refused */ }
}

function showError(text) {
  const el = byId('account-error');
  if (!el) return;
  el.textContent = text;
  el.hidden = false;
}

function openLegal(page, label) {
  if (typeof root.tobrelInvoke !== 'function') return;
  root.tobrelInvoke('open_legal_page', { page }).catch((e) => showError(`Could not open the ${label}: ${errorText(e)}`));
}

function buildOnce() {
  if (built) return;
  const modal = byId('account-modal');
  if (!modal) return;
  built = true;
  const card = modal.querySelector('.modal-card') || modal;
  const actions = card.querySelector('.modal-actions');

  const optin = root.document.createElement('label');
  optin.id = 'account-diag-optin';
  optin.className = 'check-row account-diag-optin';
  optin.innerHTML =
    '<input type="checkbox" id="account-diag-optin-box">' +
    '<span class="account-optin-text">' +
    '<span class="account-optin-title">Always send crash reports and basic device details to Tobrel support.</span>' +
    '<span class="modal-hint account-optin-note">When off, Tobrel asks before sending a crash report. Crash reports never include your footage, transcripts or file names.</span></span>';
  const terms = root.document.createElement('p');
  terms.id = 'account-terms';
  terms.className = 'modal-hint account-terms';
  terms.hidden = true;
  terms.innerHTML =
    'By clicking Send magic link, you agree to the <a href="#" data-legal="terms">Terms of Service</a>' +
    ' and <a href="#" data-legal="privacy">Privacy Policy</a>.';
  card.insertBefore(optin, actions);
  card.insertBefore(terms, actions);

  const box = byId('account-diag-optin-box');
  box.addEventListener('change', () => {
    if (box.checked) {
      storageSet(OPTIN_KEY, '1');
      if (runLaunchDiagnostics.provided) runLaunchDiagnostics();
    } else {
      storageSet(OPTIN_KEY, null);
    }
  });
  for (const a of terms.querySelectorAll('a[data-legal]')) {
    a.addEventListener('click', (ev) => {
      ev.preventDefault();
      openLegal(a.dataset.legal, a.textContent);
    });
  }

  byId('account-action').addEventListener('click', onAction);
  byId('account-cancel').addEventListener('click', close);
  modal.addEventListener('click', (ev) => { if (ev.target === modal) close(); });
  // Escape closes the dialog wherever its focus is: a build without sign-in hides the address
  // field, and the dialog then holds the focus on its buttons.
  modal.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || ev.defaultPrevented || !isOpen()) return;
    ev.preventDefault();
    close();
  });
  const input = byId('account-email-input');
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') { ev.preventDefault(); onAction(); }
  });
  const a = auth();
  if (a) a.onChange(() => { if (isOpen()) render(); });
}

function learnConfigured() {
  const a = auth();
  if (configured !== null || !a || typeof a.isConfigured !== 'function') return;
  a.isConfigured().then((v) => {
    if (typeof v !== 'boolean') return;
    configured = v;
    if (isOpen()) render();
  });
}

function setButtons(actionFirst, label, style) {
  const action = byId('account-action');
  const cancel = byId('account-cancel');
  action.hidden = false;
  action.textContent = label;
  action.className = `btn ${style}`;
  const parent = action.parentNode;
  if (actionFirst) parent.insertBefore(action, cancel);
  else parent.insertBefore(cancel, action);
}

function render() {
  buildOnce();
  const s = state();
  const title = byId('account-title');
  const desc = byId('account-desc');
  const field = byId('account-email-field');
  const status = byId('account-status');
  const error = byId('account-error');
  const terms = byId('account-terms');
  const box = byId('account-diag-optin-box');
  error.hidden = true;
  error.textContent = '';
  terms.hidden = true;
  if (box) box.checked = storageGet(OPTIN_KEY) === '1';
  if (s.status !== 'pending-link') resetTimer();

  if (s.status === 'signed-in' || s.status === 'signed-in-unverified') {
    title.textContent = 'Account';
    desc.hidden = true;
    field.hidden = true;
    status.hidden = false;
    if (s.status === 'signed-in') {
      const who = s.email ? `<strong>${esc(s.email)}</strong>` : 'your account';
      status.innerHTML = `You\u2019re signed in with ${who}.`;
    } else {
      status.textContent = 'Signed in \u2014 reconnecting\u2026';
    }
    setButtons(true, 'Sign out', 'btn-destructive');
    return;
  }

  if (s.status === 'pending-link') {
    title.textContent = 'Check your email';
    desc.hidden = true;
    field.hidden = true;
    status.hidden = false;
    if (s.authError) {
      resetTimer();
      status.textContent = s.authError.message;
    } else {
      let html = `We sent a magic link to <strong>${esc(s.email || '')}</strong>. Open it to finish signing in \u2014 this window will update automatically.`;
      if (hintShown) html += ' <span class="account-hint">Didn\u2019t get it? Check spam, then use Resend link below.</span>';
      status.innerHTML = html;
      if (!hintTimerStarted) {
        hintTimerStarted = true;
        hintTimer = setTimeout(() => {
          hintTimer = null;
          hintShown = true;
          if (isOpen()) render();
        }, HINT_AFTER_MS);
      }
    }
    setButtons(false, 'Resend link', 'btn-secondary');
    return;
  }

  if (configured === false) {
    title.textContent = NO_SIGN_IN_TITLE;
    desc.hidden = false;
    desc.textContent = NO_SIGN_IN_TEXT;
    field.hidden = true;
    status.hidden = true;
    setButtons(false, 'Send magic link', 'btn-primary');
    byId('account-action').hidden = true;
    return;
  }
  title.textContent = 'Sign in';
  desc.hidden = false;
  desc.textContent = openReason || DEFAULT_DESC;
  field.hidden = false;
  status.hidden = true;
  terms.hidden = false;
  setButtons(false, 'Send magic link', 'btn-primary');
  if (s.authError) showError(s.authError.message);
  setTimeout(() => { const input = byId('account-email-input'); if (input && isOpen()) input.focus(); }, 50);
}

async function onAction() {
  const a = auth();
  const action = byId('account-action');
  if (!a || action.disabled) return;
  const s = a.getState();
  if (s.status === 'signed-in' || s.status === 'signed-in-unverified') {
    action.disabled = true;
    try { await a.signOut(); } finally {
      render();
      action.disabled = false;
    }
    return;
  }
  const address = s.status === 'pending-link' ? (s.email || '') : byId('account-email-input').value.trim();
  resetTimer();
  const error = byId('account-error');
  error.hidden = true;
  error.textContent = '';
  const label = action.textContent;
  action.disabled = true;
  action.textContent = 'Sending\u2026';
  try {
    await a.signIn(address);
    render();
  } catch (e) {
    render();
    showError(errorText(e));
  } finally {
    action.disabled = false;
    if (action.textContent === 'Sending\u2026') action.textContent = label;
  }
}

function close() {
  const modal = byId('account-modal');
  if (modal) modal.hidden = true;
  openReason = null;
  resetTimer();
}

function showAccountModal(options) {
  const modal = byId('account-modal');
  if (!modal) return;
  const reason = options && typeof options.reason === 'string' && options.reason ? options.reason : null;
  openReason = reason;
  buildOnce();
  modal.hidden = false;
  render();
  learnConfigured();
}
Slots.showAccountModal.provide(showAccountModal);

const start = () => { buildOnce(); learnConfigured(); };
if (root.document.readyState === 'loading') root.document.addEventListener('DOMContentLoaded', start);
else start();

export { NO_SIGN_IN_TEXT as TOBREL_NO_SIGN_IN_TEXT };
