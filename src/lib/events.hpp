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
// A payload already written as JSON text: a record written through its declaration keeps its
// members in declared order, which a held value would sort.
void emit_text(std::string_view name, const std::string& payload_json);

}  // namespace tobrel::events
