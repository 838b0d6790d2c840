// How the page's parts reach one another where an import cannot: a call another part answers
// (a slot, declared beside its provider and imported by its callers) and an announcement any
// number of parts hear (a topic). No imports and no document, so node loads it as it is.

// A call with one provider. `fallback` answers while none is in place; a `required` slot throws
// instead, as a call of a missing function did.
export function slot(name, { fallback = () => undefined, required = false } = {}) {
  let provider = null;
  let standIn = null;
  const call = function (...args) {
    const f = standIn || provider;
    if (f) return f(...args);
    if (required) throw new Error(`${name} is not provided`);
    return fallback(...args);
  };
  Object.defineProperty(call, 'name', { value: name });
  Object.defineProperty(call, 'provided', { get: () => !!(standIn || provider) });
  // Its owner, once, while it loads. The answer withdraws it.
  call.provide = (fn) => {
    if (typeof fn !== 'function') throw new TypeError(`${name}: a provider is a function`);
    if (provider) throw new Error(`${name} is provided already`);
    provider = fn;
    return () => { if (provider === fn) provider = null; };
  };
  // Stands in for the provider, or for the missing one, until the answer restores what was there:
  // the seam a test uses where the page's own callers go through.
  call.replace = (fn) => {
    if (typeof fn !== 'function') throw new TypeError(`${name}: a stand-in is a function`);
    const before = standIn;
    standIn = fn;
    return () => { standIn = before; };
  };
  return Object.freeze(call);
}

// An announcement: every handler runs, in the order it came; one that throws is logged and the
// others still run. `emit` answers how many ran.
export function topic(name) {
  const handlers = [];
  const off = (handler) => {
    const at = handlers.indexOf(handler);
    if (at >= 0) handlers.splice(at, 1);
  };
  return Object.freeze({
    name,
    on(handler) {
      if (typeof handler !== 'function') throw new TypeError(`${name}: a handler is a function`);
      if (!handlers.includes(handler)) handlers.push(handler);
      return () => off(handler);
    },
    off,
    emit(...args) {
      const now = handlers.slice();
      for (const handler of now) {
        try { handler(...args); } catch (e) { console.warn(`[${name}] a handler failed:`, e); }
      }
      return now.length;
    },
  });
}
