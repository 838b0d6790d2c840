#include "lib/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tobrel::ipc {

std::string bridge_script(std::string_view post_js, std::string_view version, std::string_view media_base) {
  std::string s = R"JS((function () {
  'use strict';
  if (window.tobrelBridge) return;
)JS";
  if (!media_base.empty())
    s += "  Object.defineProperty(window, '__tobrelMediaBase', { value: " + nlohmann::json(std::string(media_base)).dump() +
         ", configurable: false, writable: false });\n";
  s += R"JS(  const post = )JS";
  s += post_js;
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
  window.tobrelBridge = Object.freeze({
    invoke(command, args) {
      return Promise.resolve()
        .then(() => post(String(command), args === undefined ? {} : args))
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
