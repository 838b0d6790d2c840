/*
 * Hands event text to the one installed sink, guarded by a mutex.
 */
#include "lib/events.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

namespace tobrel::events {
namespace {
std::mutex g_mutex;
Sink g_sink;
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void emit(std::string_view name, const nlohmann::json& payload) { emit_text(name, payload.dump()); }

void emit_text(std::string_view name, const std::string& payload_json) {
  Sink sink;
  {
    std::lock_guard lock(g_mutex);
    // Copied so the sink runs unlocked; one that emits again would otherwise deadlock.
    sink = g_sink;
  }
  if (sink) sink(name, payload_json);
}

}  // namespace tobrel::events
