/*
 * Finds the row for a command name, runs its handler and hands the result to the message's reply.
 * The row table is joined and indexed on first use and stays unchanged afterwards, so threads read
 * it without a lock. A sync row is answered before dispatch_ipc_command returns; other kinds move
 * the message into a task on one of the runtime's pools. On both paths the reply goes out before
 * the arguments are released.
 */
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <vector>

#include "common/log.hpp"
#include "lib/command_table.hpp"
#include "lib/ipc.hpp"
#include "lib/runtime.hpp"

namespace tobrel::ipc {

namespace {

// A name outside 10 to 34 characters stays in the rows but out of the index, so find_command
// cannot return it.
constexpr size_t k_min_name = 10;
constexpr size_t k_max_name = 34;

Result<Json> unbuilt(const CommandCall& call) {
  return fail(std::string(call.name) + " is not available in this build");
}

struct Table {
  std::vector<CommandRow> rows;
  // Rows grouped by name length, so a lookup compares only names of the same length.
  std::array<std::vector<const CommandRow*>, k_max_name + 1> by_length;
};

const Table& table() {
  static const Table t = [] {
    Table t;
    auto add = [&](std::span<const CommandRow> rows) { t.rows.insert(t.rows.end(), rows.begin(), rows.end()); };
    for (auto rows : subsystem_tables()) add(rows);
    for (const auto& u : unbuilt_commands()) t.rows.push_back({u.name, u.kind, &unbuilt});
    // Index only after the last insertion and the shrink: either may reallocate the rows and leave
    // the pointers in by_length dangling.
    t.rows.shrink_to_fit();
    for (const auto& row : t.rows)
      if (row.name.size() >= k_min_name && row.name.size() <= k_max_name) t.by_length[row.name.size()].push_back(&row);
    return t;
  }();
  return t;
}

// Turns anything a handler throws into its error text: a handler never takes the process down.
Result<Json> run_guarded(const CommandRow& row, const CommandCall& call) {
  try {
    return row.handler(call);
  } catch (const std::exception& e) {
    logf("[ipc]", "{} failed: {}", row.name, e.what());
    return fail(std::string(row.name) + " failed: " + e.what());
  } catch (...) {
    logf("[ipc]", "{} failed with an unknown error", row.name);
    return fail(std::string(row.name) + " failed with an unknown error");
  }
}

}  // namespace

const CommandRow* find_command(std::string_view name) {
  if (name.size() < k_min_name || name.size() > k_max_name) return nullptr;
  // Names in a bucket have equal lengths, so memcmp stays inside both. Of two rows with one name
  // the earlier wins, so a subsystem's row hides an unbuilt one.
  for (const CommandRow* row : table().by_length[name.size()])
    if (std::memcmp(row->name.data(), name.data(), name.size()) == 0) return row;
  return nullptr;
}

std::span<const CommandRow> command_table() { return table().rows; }

Json raw_json(std::string text) { return json::raw_value(text); }

std::string answer_text(const Json& answer) {
  if (const auto text = json::raw_text(answer)) return std::string(*text);
  return answer.dump();
}

ArgsText parse_args_text(std::string_view text) {
  // One set of keys per open object; arrays push an empty marker so the stack follows nesting.
  std::vector<std::optional<std::set<std::string>>> open;
  std::string repeated, top, repeated_under;
  auto on_event = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(std::in_place); break;
      case Json::parse_event_t::array_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        // Only the innermost open object counts: the same key in two different objects is no
        // repeat.
        bool fresh = !open.empty() && open.back() && open.back()->insert(key).second;
        if (!fresh && repeated.empty()) {
          repeated = key;
          // In {"a":{"k":1,"k":2}} the second k arrives with two levels open and top still "a", so
          // the error names k and the key is a.
          if (open.size() > 1) repeated_under = top;
        }
        if (open.size() == 1) top = key;
        break;
      }
      case Json::parse_event_t::value: break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), on_event, false);
  // Checked before the repeats, so text that breaks off after a repeated key still reports "not
  // JSON".
  if (value.is_discarded()) return {std::nullopt, "not JSON", {}};
  if (!repeated.empty()) return {std::nullopt, "repeated key `" + repeated + "`", repeated_under};
  return {std::move(value), {}, {}};
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

namespace {

// Arguments that hold structure (a whole project on save) take as long to free as to read:
// once answered they are freed on the blocking pool, not on the thread the page waits for.
void release_arguments(Json& args) {
  if (!args.is_object()) return;
  for (const auto& [key, value] : args.items())
    if (value.is_structured() && !value.empty()) {
      // One non-empty object or array sends the whole tree to the pool, where destroying the task
      // frees it; {"id":7} is left to its owner. The move empties args under the loop, hence the
      // return.
      runtime::post_blocking([freed = std::move(args)] {});
      return;
    }
}

}  // namespace

bool dispatch_ipc_command(CommandMessage&& msg) {
  const CommandRow* row = find_command(msg.name);
  // msg has not been moved from yet, so the transport can still answer through its reply.
  if (!row) return false;
  if (row->kind == CommandKind::sync) {
    CommandCall call{row->name, msg.args, msg.bytes_payload, &msg.args};
    msg.reply(run_guarded(*row, call));
    release_arguments(msg.args);
    return true;
  }
  // The task owns the message, which keeps the arguments alive through handler and reply; row can
  // stay a plain pointer because the table is static.
  auto task = [row, m = std::move(msg)]() mutable {
    CommandCall call{row->name, m.args, m.bytes_payload, &m.args};
    m.reply(run_guarded(*row, call));
    release_arguments(m.args);
  };
  if (row->kind == CommandKind::async) runtime::post_handler(std::move(task));
  else runtime::post_blocking(std::move(task));
  return true;
}

}  // namespace tobrel::ipc
