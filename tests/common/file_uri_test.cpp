/*
 * Runs paths_from_uri_list over a table of URI lists and compares the paths it returns, order
 * included.
 */
#include "common/file_uri.hpp"

#include <gtest/gtest.h>

namespace tobrel::text {
namespace {

using Paths = std::vector<std::string>;

TEST(UriList, DecodesLocalFileUrisAndSkipsTheRest) {
  struct Case {
    const char* list;
    Paths want;
  };
  // Escapes decode to raw bytes, so %C3%AD becomes the two UTF-8 bytes C3 AD. An entry with an
  // invalid or cut escape, an encoded NUL, or a host other than localhost yields no path.
  const Case cases[] = {
      {"file:///home/ana/Card%20A/C0001.MP4\r\nfile:///home/ana/Sound/\r\n", {"/home/ana/Card A/C0001.MP4", "/home/ana/Sound/"}},
      {"# dragged from the file manager\r\nfile://localhost/tmp/a.wav\r\n", {"/tmp/a.wav"}},
      {"file:/tmp/plain.mov", {"/tmp/plain.mov"}},
      {"FILE:///tmp/Upper.mov\n", {"/tmp/Upper.mov"}},
      {"file:///tmp/r%C3%ADo.mov", {"/tmp/r\xC3\xADo.mov"}},
      {"http://example.com/a.mov\r\nsmb://server/share/a.mov\r\nfile://server/share/a.mov\r\n", {}},
      {"file:///tmp/bad%zz.mov\r\nfile:///tmp/cut%2\r\nfile:///tmp/nul%00.mov\r\nfile://relative\r\n", {}},
      {"  file:///tmp/spaced.mov  \r\n\r\n", {"/tmp/spaced.mov"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.want) << c.list;
}

}  // namespace
}  // namespace tobrel::text
