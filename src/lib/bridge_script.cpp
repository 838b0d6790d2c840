/*
 * Assembles the JavaScript that gives a page window.tobrelBridge, with invoke, listen and version.
 * Commands leave through the posting function passed in as post_js, and events come back through
 * window.__tobrelDispatchEvent, which calls the listeners registered under the event's name. The
 * guard at the top makes a second run in the same window do nothing.
 */
#include "lib/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tobrel::ipc {

std::string bridge_script(std::string_view post_js, std::string_view version, std::string_view media_base) {
  std::string s = R"JS((function () {
  'use strict';
  if (window.tobrelBridge) return;
)JS";
  // Written as a JSON string, so a quote or backslash in it cannot end the literal early; an empty
  // base defines no property.
  if (!media_base.empty())
    s += "  Object.defineProperty(window, '__tobrelMediaBase', { value: " + nlohmann::json(std::string(media_base)).dump() +
         ", configurable: false, writable: false });\n";
  s += R"JS(  const post = )JS";
  // Goes in unquoted, so it must be a JavaScript expression giving a function of command name and
  // arguments.
  s += post_js;
  // For {a: [1, NaN]} the error names a[1]: the path grows from the inside out as the recursion
  // returns, and the leading point is cut. Starting from a resolved promise turns a throw inside
  // post into a rejection, which toText makes a string. Events go to a copy of the set, so
  // handlers may unsubscribe during the walk.
  s += R"JS(;
  const listeners = new Map();
  const toText = (e) => (typeof e === 'string' ? e : (e && e.message) ? String(e.message) : String(e));
  window.__tobrelDispatchEvent = function (name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn({ event: name, payload: payload }); } catch (err) { console.error(err); }
    }
  };
  // JSON has no form for NaN or an infinity: sent, they would arrive as null and be taken for a
  // missing value. The first one met as {path, value}, or null; the path is built only then.
  const nonFinite = (v, depth) => {
    if (typeof v === 'number') return Number.isFinite(v) ? null : { path: [], value: v };
    if (!v || typeof v !== 'object' || depth > 256 || ArrayBuffer.isView(v) || v instanceof ArrayBuffer) return null;
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) {
        const r = nonFinite(v[i], depth + 1);
        if (r) return r.path.unshift('[' + i + ']'), r;
      }
      return null;
    }
    for (const k in v) {
      if (!Object.prototype.hasOwnProperty.call(v, k)) continue;
      const r = nonFinite(v[k], depth + 1);
      if (r) return r.path.unshift('.' + k), r;
    }
    return null;
  };
  window.tobrelBridge = Object.freeze({
    invoke(command, args) {
      return Promise.resolve()
        .then(() => {
          const bad = nonFinite(args, 0);
          if (bad) {
            const key = bad.path.join('').replace(/^\./, '') || 'args';
            throw 'invalid args `' + key + '` for command `' + String(command) + '`: invalid value: ' +
              String(bad.value) + ', expected a finite number';
          }
          return post(String(command), args === undefined ? {} : args);
        })
        .catch((e) => { throw toText(e); });
    },
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => { const set = listeners.get(name); if (set) set.delete(handler); };
    },
    version() { return Promise.resolve()JS";
  s += nlohmann::json(std::string(version)).dump();
  s += R"JS(); },
  });
})();
)JS";
  return s;
}

}  // namespace tobrel::ipc
