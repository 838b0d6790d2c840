#pragma once
// The page's script bridge, injected before any page script by both transports:
//   window.tobrelBridge.invoke(command, args) -> Promise (rejects with the error text)
//   window.tobrelBridge.listen(eventName, handler) -> function that removes the handler
//   window.tobrelBridge.version() -> Promise<string>
//   window.__tobrelMediaBase: where media elements fetch a vpmedia path (the media server, or
//       the test host's /vpmedia route); absent when the transport serves none
// The transport supplies `post(command, args)` (a Promise) and calls
// window.__tobrelDispatchEvent(name, payload) for events.
#include <string>
#include <string_view>

namespace tobrel::ipc {

// post_js is a JavaScript function expression (command, args) => Promise.
std::string bridge_script(std::string_view post_js, std::string_view version, std::string_view media_base = {});

}  // namespace tobrel::ipc
