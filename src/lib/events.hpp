#pragma once
// Events from the core to the page ("sync-progress", "deep-link-received" ...). The transport
// installs the sink once; emitting before that, or without a page, drops the event.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tobrel::events {

using Sink = std::function<void(std::string_view name, const std::string& payload_json)>;

void set_sink(Sink sink);
void emit(std::string_view name, const nlohmann::json& payload);

}  // namespace tobrel::events
