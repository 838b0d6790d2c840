/*
 * Captures what log_line writes to stderr and checks that control characters come out as visible
 * escapes, so one message stays one line.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "common/test_support.hpp"

namespace tobrel {
namespace {

// The lines log_line writes while `f` runs.
template <class F>
std::string stderr_of(F&& f) {
  test::TempDir dir;
  const std::string path = (dir / "err").string();
  std::fflush(stderr);
  // Keeps the real stderr open under another number, so it can be put back once f has run.
  const int saved = ::dup(STDERR_FILENO);
  std::FILE* sink = std::fopen(path.c_str(), "w");
  ::dup2(::fileno(sink), STDERR_FILENO);
  f();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fclose(sink);
  return test::read_text(path);
}

TEST(LogLine, ControlCharactersCannotSplitOrForgeALine) {
  // Only the ESC byte is escaped; the "[31m" after it stays as plain text.
  const std::pair<std::string, std::string> rows[] = {
      {"clip.mov", "[T] clip.mov\n"},
      {"a\nb.mov", "[T] a\\nb.mov\n"},
      {"a\r\n[SYNC] forged", "[T] a\\r\\n[SYNC] forged\n"},
      {"tab\there \x1b[31mred\x7f", "[T] tab\\there \\x1b[31mred\\x7f\n"},
      {"caf\xc3\xa9", "[T] caf\xc3\xa9\n"},  // UTF-8 stays as it is
  };
  for (const auto& [text, line] : rows) EXPECT_EQ(stderr_of([&] { log_line("[T]", text); }), line);
}

}  // namespace
}  // namespace tobrel
