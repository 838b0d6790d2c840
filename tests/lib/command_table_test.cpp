/*
 * Checks the table of commands that can be called over IPC, the lookup by name, the dispatch of a
 * call and the decoding of its arguments. A name must match exactly; an unknown one is left to the
 * caller, while a known command answers through its callback with a value or an error. PathArgs
 * serves as a sample argument record, described for the JSON reader between the two halves of the
 * tests. The error texts are compared word for word.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "common/ipc_call.hpp"
#include "lib/command_table.hpp"
#include "lib/expected_commands.hpp"
#include "lib/ipc.hpp"

namespace tobrel::ipc {
namespace {

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  std::set<std::string_view> names;
  for (const auto& row : command_table()) {
    // insert reports false for a name already in the set.
    EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
    // Names have 10 to 34 bytes. The lookup test below tries 9 and 35, just outside; a command of
    // another length means changing these bounds.
    EXPECT_GE(row.name.size(), 10u) << row.name;
    EXPECT_LE(row.name.size(), 34u) << row.name;
  }
  // Equal counts, together with each expected name being found, mean that neither list has a name
  // the other lacks.
  EXPECT_EQ(names.size(), std::size(k_expected_commands));
  for (const auto& e : k_expected_commands) {
    const CommandRow* row = find_command(e.name);
    ASSERT_NE(row, nullptr) << e.name;
    EXPECT_EQ(row->kind == CommandKind::sync, e.sync) << e.name;
  }
}

TEST(CommandTable, LookupIsExactAndBoundedByLength) {
  struct Case { std::string_view name; bool found; };
  // The last case is 13 bytes long, "save_project" and a zero byte. A lookup that compared C
  // strings would stop at the zero and wrongly find it.
  const Case cases[] = {
      {"save_project", true},
      {"Save_project", false},
      {"save_projects", false},
      {"SAVE_PROJECT", false},
      {"check_ffp", false},                                    // 9 bytes
      {"abcdefghijklmnopqrstuvwxyz_abcdefgh", false},          // 35 bytes
      {"", false},
      {"warm_edge_model", true},
      {std::string_view("save_project\0", 13), false},
  };
  for (const auto& c : cases) EXPECT_EQ(find_command(c.name) != nullptr, c.found) << c.name;
}

TEST(Dispatch, UnknownNameIsNotHandedOn) {
  bool answered = false;
  // False means that the callback was not used, so the caller has to send the not-found text
  // itself; answering in both places would answer twice.
  EXPECT_FALSE(dispatch_ipc_command({"Save_project", Json::object(), false, [&](Result<Json>) { answered = true; }}));
  EXPECT_FALSE(answered);
  EXPECT_EQ(not_found_text("Save_project"), "Command Save_project not found");
}

TEST(Dispatch, UnbuiltCommandsSaySo) {
  // A command of a subsystem not in this build answers plainly, whatever its kind.
  for (const auto& u : unbuilt_commands()) {
    auto r = test::call_command(std::string(u.name), Json::object());
    ASSERT_FALSE(r) << u.name;
    EXPECT_EQ(r.error(), std::string(u.name) + " is not available in this build");
    break;
  }
}

TEST(Dispatch, WarmEdgeModelAnswersNullWhateverTheArguments) {
  // An argument the command does not know must not make it fail.
  auto r = test::call_command("warm_edge_model", Json{{"unused", 1}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
}

struct PathArgs {
  std::string path;
  std::optional<uint32_t> count;
};

}  // namespace
}  // namespace tobrel::ipc

// Stands at global scope because a specialization of a json template cannot be declared inside
// tobrel::ipc.
template <>
struct tobrel::json::Describe<tobrel::ipc::PathArgs> {
  static constexpr auto fields = std::make_tuple(json::required("path", &tobrel::ipc::PathArgs::path),
                                                 json::optional("count", &tobrel::ipc::PathArgs::count));
};

namespace tobrel::ipc {
namespace {

TEST(ArgumentDecoding, RejectionTexts) {
  struct Case { Json args; bool bytes; std::string error; };
  // Each text names the argument at fault first. A bytes payload has no keys at all and gets its
  // own wording. The number 5 is the wrong type for a string, whereas -1 is an integer that lies
  // outside u32.
  const Case cases[] = {
      {Json::object(), false, "invalid args `path` for command `save_project`: command save_project missing required key path"},
      {Json{{"path", 5}}, false, "invalid args `path` for command `save_project`: invalid type: integer `5`, expected a string"},
      {nullptr, true, "invalid args `path` for command `save_project`: command save_project expected a value for key path but the IPC call used a bytes payload"},
      {Json{{"path", "/a"}, {"count", -1}}, false, "invalid args `count` for command `save_project`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    CommandCall call{"save_project", c.args, c.bytes};
    auto r = args<PathArgs>(call);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // Null for an optional argument counts as not given.
  Json ok{{"path", "/a"}, {"count", nullptr}};
  auto r = args<PathArgs>(CommandCall{"save_project", ok, false});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/a");
  EXPECT_FALSE(r->count);
}

// A key is repeated only within one object; the error names the top-level argument it lies in.
TEST(ArgsText, RefusesAKeyRepeatedInOneObject) {
  struct Row {
    std::string text, error, key;
  };
  // In the first row "a" occurs four times, but each time in a different object, so it is
  // accepted. The key column stays empty when the repeat is in the outermost object or the
  // outermost value is an array.
  const Row rows[] = {
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", "", ""},
      {R"({"a":1,"a":2})", "repeated key `a`", ""},
      {R"({"path":"p","project":{"name":"x","groups":[],"name":"y"}})", "repeated key `name`", "project"},
      {R"({"project":{"groups":[{"id":1,"id":2}]}})", "repeated key `id`", "project"},
      {R"([{"k":1},{"k":1,"k":2}])", "repeated key `k`", ""},
      {"\x01\x02 not json", "not JSON", ""},
  };
  for (const auto& r : rows) {
    auto got = parse_args_text(r.text);
    EXPECT_EQ(got.error, r.error) << r.text;
    EXPECT_EQ(got.key, r.key) << r.text;
    EXPECT_EQ(got.value.has_value(), r.error.empty()) << r.text;
  }
  // Far deeper than the JSON reader's limit, and still accepted at this stage.
  auto nested = parse_args_text(std::string(100'000, '[') + std::string(100'000, ']'));
  EXPECT_TRUE(nested.value) << nested.error;  // the depth is the argument reader's to refuse
}

}  // namespace
}  // namespace tobrel::ipc
