// The account sign-in session. The page runs the whole magic-link exchange with the sign-in
// backend itself (PKCE: only a code this page asked for can sign in); the core keeps the refresh
// token in the system keyring and hands over the callback links of the tobrel:// scheme.
// Listeners see {status, email, authError}; the tokens never leave this module except through
// getAccessToken.
import { tobrelAuth, showAccountModal } from './slots.js';

import { tobrelErrorText } from '../bridge.js';
import { showSignedOutNotice } from '../shell/slots.js';
const root = typeof window !== 'undefined' ? window : globalThis;

const REDIRECT_TO = 'tobrel://auth-callback';
const VERIFIER_KEY = 'tobrel_pkce_verifier';
const SIGN_IN_REQUIRED = 'TOBREL_SIGN_IN_REQUIRED';
const MAX_SESSION_AGE_SECS = 7776000; // 90 days without a renewal ends the session
const EARLY_REFRESH_SECS = 60;

const AUTH_ERRORS = {
  expired: 'That sign-in link has expired or was already used. Request a new one.',
  network: 'Couldn\u2019t complete sign-in \u2014 check your connection and click the link again.',
  stale: 'We couldn\u2019t complete that sign-in on this device. Request a new one.',
};

const state = {
  status: 'signed-out', email: null, accessToken: null, accessExpiresAt: null, refreshToken: null, authError: null,
};
const listeners = [];
let configPromise = null;
let lastCallbackText = null;
let refreshInFlight = null;

const nowSecs = () => Math.floor(Date.now() / 1000);
const errorText = tobrelErrorText;

function invoke(command, args) {
  if (typeof root.tobrelInvoke === 'function') return root.tobrelInvoke(command, args);
  return Promise.reject(new Error('The Tobrel core is not connected.'));
}

function snapshot() {
  return { status: state.status, email: state.email, authError: state.authError ? { ...state.authError } : null };
}

function notify() {
  for (const fn of listeners.slice()) {
    try { fn(snapshot()); } catch (_) { /* one listener's fault must not silence the others */ }
  }
}

function setAuthError(kind, message) {
  state.authError = { kind, message: message || AUTH_ERRORS[kind] || AUTH_ERRORS.expired };
  notify();
}

function getConfig() {
  if (!configPromise) {
    configPromise = invoke('get_supabase_config').catch((e) => {
      configPromise = null;
      throw e;
    });
  }
  return configPromise;
}

// ---- PKCE -----------------------------------------------------------------------------------

function base64Url(bytes) {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function newVerifier() {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  return base64Url(bytes);
}

async function challengeFor(verifier) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

function storage(op, value) {
  try {
    if (op === 'get') return root.localStorage.getItem(VERIFIER_KEY);
    if (op === 'set') root.localStorage.setItem(VERIFIER_KEY, value);
    else root.localStorage.removeItem(VERIFIER_KEY);
  } catch (_) { /* storage refused: behaves as empty */ }
  return null;
}

// ---- backend --------------------------------------------------------------------------------

// Resolves {ok, status, body, text}; rejects only when no answer came (network failure).
async function backend(path, payload) {
  const config = await getConfig();
  const res = await fetch(`${config.url}/auth/v1/${path}`, {
    method: 'POST',
    headers: { apikey: config.anon_key, 'Content-Type': 'application/json' },
    body: JSON.stringify(payload),
  });
  const text = await res.text().catch(() => '');
  let body = null;
  try { body = text ? JSON.parse(text) : null; } catch (_) { body = null; }
  return { ok: res.ok, status: res.status, body, text };
}

const errorMsg = (answer) => (answer.body && typeof answer.body.msg === 'string' ? answer.body.msg : '');

function emailClaim(accessToken) {
  try {
    const part = String(accessToken).split('.')[1];
    if (!part) return null;
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(part.length / 4) * 4, '=');
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder().decode(bytes));
    return claims && typeof claims.email === 'string' ? claims.email : null;
  } catch (_) {
    return null;
  }
}

function applyTokenAnswer(body) {
  const b = body || {};
  state.accessToken = b.access_token || null;
  if (typeof b.expires_at === 'number') state.accessExpiresAt = b.expires_at;
  else if (typeof b.expires_in === 'number') state.accessExpiresAt = nowSecs() + b.expires_in;
  else state.accessExpiresAt = nowSecs() + 3600;
  state.refreshToken = b.refresh_token || null;
  const email = (b.user && typeof b.user.email === 'string' && b.user.email) || emailClaim(state.accessToken);
  if (email) state.email = email;
}

async function clearSession() {
  try { await invoke('clear_session_token'); } catch (_) { /* the state is cleared regardless */ }
  state.status = 'signed-out';
  state.email = null;
  state.accessToken = null;
  state.accessExpiresAt = null;
  state.refreshToken = null;
  state.authError = null;
}

// ---- refresh (single flight) ----------------------------------------------------------------

async function refreshOnce() {
  let answer;
  try {
    answer = await backend('token?grant_type=refresh_token', { refresh_token: state.refreshToken });
  } catch (e) {
    console.warn('[auth] refresh network error (keeping session for retry):', e);
    return null;
  }
  if (answer.ok) {
    applyTokenAnswer(answer.body);
    try {
      await invoke('set_session_token', { refreshToken: state.refreshToken });
    } catch (e) {
      console.warn('[auth] could not store session in keychain:', errorText(e));
    }
    state.status = 'signed-in';
    state.authError = null;
    notify();
    return state.accessToken;
  }
  if (answer.status >= 400 && answer.status <= 499) {
    console.warn('[auth] refresh rejected (4xx) \u2014 session dead, signing out');
    await clearSession();
    notify();
    return null;
  }
  console.warn(`[auth] refresh failed (transient ${answer.status}) \u2014 keeping session`);
  return null;
}

function refresh() {
  if (refreshInFlight) return refreshInFlight;
  const before = state.status;
  refreshInFlight = refreshOnce()
    .then((token) => {
      const wasSignedIn = before === 'signed-in' || before === 'signed-in-unverified';
      if (token === null && state.status === 'signed-out' && wasSignedIn && showSignedOutNotice.provided) {
        try { showSignedOutNotice(); } catch (_) { /* the notice is a courtesy */ }
      }
      return token;
    })
    .finally(() => { refreshInFlight = null; });
  return refreshInFlight;
}

// ---- the session's functions ---------------------------------------------------------------

async function signIn(email) {
  const config = await getConfig();
  if (!config || !config.anon_key) throw new Error('Sign-in is not configured in this build.');
  const address = typeof email === 'string' ? email : '';
  if (!address || !address.includes('@')) throw new Error('Enter a valid email address.');
  state.authError = null;
  const verifier = newVerifier();
  const challenge = await challengeFor(verifier);
  storage('set', verifier);
  const answer = await backend(`otp?redirect_to=${encodeURIComponent(REDIRECT_TO)}`, {
    email: address, create_user: true, code_challenge: challenge, code_challenge_method: 's256',
  });
  if (!answer.ok) throw new Error(`Could not send magic link (${answer.status}). ${errorMsg(answer) || answer.text || ''}`);
  state.status = 'pending-link';
  state.email = address;
  notify();
}

async function handleCallback(urlText) {
  const text = typeof urlText === 'string' ? urlText : '';
  if (text && text === lastCallbackText) return;
  lastCallbackText = text;
  let url;
  try { url = new URL(text); } catch (_) { return; }
  if (url.protocol !== 'tobrel:') return;
  const code = url.searchParams.get('code');
  const error = url.searchParams.get('error') || url.searchParams.get('error_description');
  if (!code && url.hash.includes('access_token=')) {
    console.warn('[auth] implicit-flow fragment link ignored \u2014 only a ?code= this app requested can sign in.');
    return;
  }
  if (error) {
    if (state.status === 'signed-in' || state.status === 'signed-in-unverified') {
      console.warn('[auth] callback error ignored (session live):', error);
    } else {
      console.warn('[auth] callback error:', error);
      setAuthError('expired');
    }
  }
  if (!code) return;
  const verifier = storage('get');
  if (!verifier) {
    if (state.status === 'pending-link') {
      console.warn('[auth] callback received but no PKCE verifier present \u2014 cannot exchange.');
      setAuthError('stale');
    } else {
      console.warn('[auth] sign-in callback ignored \u2014 no sign-in was requested on this computer.');
    }
    return;
  }
  let answer;
  try {
    answer = await backend('token?grant_type=pkce', { auth_code: code, code_verifier: verifier });
  } catch (e) {
    console.warn('[auth] code exchange network error:', e);
    setAuthError('network');
    return;
  }
  if (!answer.ok) {
    console.warn(`[auth] code exchange failed (${answer.status}). ${errorMsg(answer)}`);
    setAuthError('expired');
    return;
  }
  applyTokenAnswer(answer.body);
  try {
    await invoke('set_session_token', { refreshToken: state.refreshToken });
  } catch (e) {
    // Signed in with the backend but not kept: say so, rather than lose it in the console.
    const why = errorText(e);
    console.warn('[auth] could not store session in keychain:', why);
    setAuthError('keychain', `Signed in, but the session could not be saved in the system keyring: ${why}`);
    const modal = root.document && root.document.getElementById('account-modal');
    if (modal && modal.hidden && showAccountModal.provided) showAccountModal();
    return;
  }
  storage('remove');
  state.status = 'signed-in';
  state.authError = null;
  notify();
}

async function restore() {
  let record;
  try {
    record = await invoke('get_session_token');
  } catch (e) {
    console.warn('[auth] could not read session from keychain:', errorText(e));
    return;
  }
  if (!record) {
    state.status = 'signed-out';
    notify();
    return;
  }
  if (nowSecs() - Number(record.last_refresh_at) > MAX_SESSION_AGE_SECS) {
    console.info('[auth] session older than 90 days \u2014 clearing, sign-in required.');
    await clearSession();
    notify();
    return;
  }
  state.refreshToken = record.refresh_token;
  const token = await refresh();
  if (!token && state.refreshToken && state.status !== 'signed-in') {
    state.status = 'signed-in-unverified';
    notify();
  }
}

function getAccessToken() {
  if ((state.status !== 'signed-in' && state.status !== 'signed-in-unverified') || !state.refreshToken) {
    return Promise.resolve(null);
  }
  if (state.status === 'signed-in' && state.accessToken && state.accessExpiresAt - nowSecs() > EARLY_REFRESH_SECS) {
    return Promise.resolve(state.accessToken);
  }
  return refresh();
}

async function signOut() {
  storage('remove');
  await clearSession();
  notify();
}

function onChange(listener) {
  if (typeof listener !== 'function') return () => {};
  listeners.push(listener);
  try { listener(snapshot()); } catch (_) { /* as in notify */ }
  return () => {
    const i = listeners.indexOf(listener);
    if (i >= 0) listeners.splice(i, 1);
  };
}

// Whether this build can sign in at all (its sign-in key is a setting of the build); null when
// the core could not say.
function isConfigured() {
  return getConfig().then((config) => !!(config && config.anon_key), () => null);
}

// The same answer for a page that paints now: null until the core has said. `repaint` (a
// page's own paint function) is asked once, when the answer comes.
let configuredSeen = null;
const repaints = new Set();
function configuredNow(repaint) {
  if (configuredSeen === null && typeof repaint === 'function' && !repaints.has(repaint)) {
    repaints.add(repaint);
    isConfigured().then((v) => {
      if (typeof v !== 'boolean') return;
      configuredSeen = v;
      repaint();
    });
  }
  return configuredSeen;
}

const session = Object.freeze({
  signIn, handleCallback, restore, getAccessToken, signOut, getState: snapshot, onChange, isConfigured, configuredNow,
});
tobrelAuth.provide(() => session);

function start() {
  if (!root.tobrelBridge) return;
  const listen = root.tobrelListen || ((name, fn) => root.tobrelBridge.listen(name, fn));
  listen('deep-link-received', (event) => {
    handleCallback(event && event.payload !== undefined ? event.payload : event);
  });
  invoke('get_initial_deep_link')
    .then((url) => { if (url) return handleCallback(url); return undefined; })
    .catch((e) => console.warn('[auth] initial deep-link read failed:', e));
  restore();
}

if (root.document && root.document.readyState === 'loading') root.document.addEventListener('DOMContentLoaded', start);
else start();

export { SIGN_IN_REQUIRED as TOBREL_SIGN_IN_REQUIRED };
