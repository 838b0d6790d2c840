// The page's only road to the core: the bridge the shell (or the test host) injects as
// window.tobrelBridge before any page script runs. These wrappers turn every failure into a
// rejected Error carrying the core's sentence unchanged, so callers can log or show it plainly.
const root = typeof window !== 'undefined' ? window : globalThis;

function bridge() {
  const b = root.tobrelBridge;
  return b && typeof b.invoke === 'function' ? b : null;
}

function errorText(reason) {
  if (reason === null || reason === undefined) return 'Unknown error';
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (typeof reason.message === 'string') return reason.message;
  try { return JSON.stringify(reason); } catch (_) { return String(reason); }
}

function tobrelInvoke(command, args) {
  const b = bridge();
  if (!b) return Promise.reject(new Error('The Tobrel core is not connected.'));
  let pending;
  try {
    pending = b.invoke(command, args === undefined ? {} : args);
  } catch (e) {
    return Promise.reject(new Error(errorText(e)));
  }
  return Promise.resolve(pending).catch((e) => { throw new Error(errorText(e)); });
}

// Gives an unlisten function; a missing bridge gives one that does nothing.
function tobrelListen(eventName, handler) {
  const b = root.tobrelBridge;
  if (!b || typeof b.listen !== 'function') return () => {};
  try {
    const off = b.listen(eventName, handler);
    if (typeof off === 'function') return off;
    if (off && typeof off.then === 'function') {
      return () => { off.then((f) => typeof f === 'function' && f()).catch(() => {}); };
    }
  } catch (_) { /* no events then */ }
  return () => {};
}

function tobrelVersion() {
  const b = root.tobrelBridge;
  if (!b || typeof b.version !== 'function') return Promise.reject(new Error('The Tobrel core is not connected.'));
  try {
    return Promise.resolve(b.version()).then(String).catch((e) => { throw new Error(errorText(e)); });
  } catch (e) {
    return Promise.reject(new Error(errorText(e)));
  }
}

// The two scaffolding answers of the core: a command it does not know, and one not built yet.
function isMissingCommandError(error) {
  const text = errorText(error);
  return /^Command \S+ not found$/.test(text) || / is not available in this build$/.test(text);
}

// The core's answer when the service needs a newer Tobrel than this one.
const TOBREL_UPDATE_REQUIRED = 'TOBREL_UPDATE_REQUIRED';

// Media elements cannot play from the vpmedia scheme: their addresses go to the transport's
// media base (the program's loopback media server, or the test host's /vpmedia route), the
// path kept as it is encoded. Other addresses, and every address without a base, pass unchanged.
const VPMEDIA_PREFIX = 'vpmedia://localhost/';
function tobrelMediaElementUrl(url) {
  const text = String(url);
  const base = root.__tobrelMediaBase;
  if (typeof base !== 'string' || !base || !text.startsWith(VPMEDIA_PREFIX)) return text;
  return base + text.slice(VPMEDIA_PREFIX.length - 1);
}

// The bytes of a base64 data address, such as read_file_as_data_uri answers.
function tobrelDataUriBytes(dataUri) {
  const text = String(dataUri);
  const bin = root.atob(text.slice(text.indexOf(',') + 1));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

root.tobrelInvoke = tobrelInvoke;
root.tobrelListen = tobrelListen;

export { TOBREL_UPDATE_REQUIRED, tobrelInvoke, tobrelDataUriBytes, tobrelMediaElementUrl, tobrelListen, tobrelVersion, errorText as tobrelErrorText, isMissingCommandError };
