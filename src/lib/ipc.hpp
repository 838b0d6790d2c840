#pragma once
// IPC command dispatch. The page calls invoke(name, args); a transport (the GTK shell or the
// test host) turns each call into a CommandMessage and hands it to dispatch_ipc_command, which
// finds the command's row and runs its handler: synchronous rows on the calling thread (the
// main thread), asynchronous rows on the runtime's pools. The dispatcher knows nothing of GTK.
//
// A subsystem declares its rows beside its handlers and exposes them as a span; the table in
// command_table.cpp joins the spans. A row is the only place a command name is spelled in C++.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "json/record.hpp"

namespace tobrel::ipc {

using Json = nlohmann::json;

enum class CommandKind {
  sync,            // runs to its end inside the dispatcher call, on the main thread
  async,           // runs on the handler pool; short work only
  async_blocking,  // runs on the blocking pool: child processes, file I/O, long computation
};

// What a handler sees of one call.
struct CommandCall {
  std::string_view name;
  const Json& args;  // the arguments object (null when the page sent none)
  bool bytes_payload = false;
  // The same arguments when the dispatcher owns them: a handler may move large values out of
  // them once read (nobody reads them after the handler).
  Json* owned_args = nullptr;
};

using Handler = Result<Json> (*)(const CommandCall&);

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  Handler handler;
};

using Reply = std::function<void(Result<Json>)>;

struct CommandMessage {
  std::string name;
  Json args;
  bool bytes_payload = false;
  Reply reply;  // answered exactly once for a name of the table
};

// True when the name is a command and the call has been handed on (its reply will be answered);
// false when it is not, and the transport answers "Command {} not found".
bool dispatch_ipc_command(CommandMessage&& msg);

// Looks a name up without allocating; null when it is not a command.
const CommandRow* find_command(std::string_view name);

// Every row of the table, in table order.
std::span<const CommandRow> command_table();

std::string not_found_text(std::string_view name);

// An answer already written as JSON text by a record's own writer (member order kept); the
// transports send its text as it stands.
Json raw_json(std::string text);
// The text a transport sends for an answer.
std::string answer_text(const Json& answer);

// Arguments sent as JSON text (the HTTP transports). A plain parse settles a repeated key by
// keeping the last, so a save could hold what the project reader refuses: a repeated key is an
// error ("repeated key `k`"), as is text that is not JSON ("not JSON"), which the caller may take
// as a bytes payload instead.
struct ArgsText {
  std::optional<Json> value;  // none when the text did not parse
  std::string error;          // why not, when none
  std::string key;            // the top-level argument holding a repeated key, if not the top level
};
ArgsText parse_args_text(std::string_view text);

// Argument decoding. Keys are the handler's parameters in camelCase.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
std::string bytes_payload_text(std::string_view command, std::string_view key);

template <class T>
Result<T> arg(const CommandCall& call, std::string_view key) {
  if (call.bytes_payload) return fail(invalid_args_text(key, call.name, bytes_payload_text(call.name, key)));
  const Json* v = nullptr;
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) v = &*it;
  }
  if constexpr (json::is_optional<T>::value) {
    if (!v || v->is_null()) return T{};
  } else {
    if (!v) return fail(invalid_args_text(key, call.name, missing_key_text(call.name, key)));
  }
  auto r = json::decode<T>(*v);
  if (!r) return fail(invalid_args_text(key, call.name, r.error()));
  return r;
}

// Decodes an argument record declared with json::Describe: each member is one key.
template <class T>
Result<T> args(const CommandCall& call) {
  T out{};
  Result<void> status;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) -> Result<void> {
          using M = std::remove_cvref_t<decltype(out.*(field.member))>;
          if (field.presence == json::Presence::defaulted && !call.bytes_payload &&
              (!call.args.is_object() || !call.args.contains(field.name) ||
               call.args.at(std::string(field.name)).is_null()))
            return {};
          auto r = arg<M>(call, field.name);
          if (!r) return fail(std::move(r).error());
          out.*(field.member) = std::move(*r);
          return {};
        };
        ((status ? (void)(status = one(f)) : (void)0), ...);
      },
      json::Describe<T>::fields);
  if (!status) return fail(std::move(status).error());
  return out;
}

// A body's result as the page receives it. Records and lists of them are written by their own
// writer, so their members keep the declared order on the wire.
template <class T>
Json answer(const T& x) {
  if constexpr (std::is_same_v<T, Json>) return x;
  else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) return json::encode(x);
  else return raw_json(json::write_compact(x));
}

// The usual row body: decode the argument record, run the body, encode its answer.
template <class Args, auto Body>
Result<Json> with_args(const CommandCall& call) {
  auto a = args<Args>(call);
  if (!a) return fail(std::move(a).error());
  auto r = Body(*a);
  if (!r) return fail(std::move(r).error());
  if constexpr (std::is_void_v<typename std::remove_cvref_t<decltype(r)>::value_type>) return Json(nullptr);
  else return answer(*r);
}

// A body without arguments.
template <auto Body>
Result<Json> no_args(const CommandCall&) {
  auto r = Body();
  if (!r) return fail(std::move(r).error());
  if constexpr (std::is_void_v<typename std::remove_cvref_t<decltype(r)>::value_type>) return Json(nullptr);
  else return answer(*r);
}

}  // namespace tobrel::ipc
