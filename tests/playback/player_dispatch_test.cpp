// The player commands' shared pieces: rectangles, the sanity rule, the hop and the answer forms.
#include "playback/player_dispatch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace tobrel::playback {
namespace {

TEST(PlayerDispatch, ToAppkitRectRoundsEdgesAndFlips) {
  const double nan = std::nan("");
  struct Row {
    double x, y, w, h, content_h;
    WindowRect want;
  };
  // In the last row the left edge -2.5 becomes -3 and the right edge 2.5 becomes 3, so a width of
  // 5 grows to 6. The content height 699.5 becomes 700.
  const Row rows[] = {
      {10.4, 20.5, 100.2, 50.4, 700, {10, 629, 101, 50}},
      {10.4, 20.5, -5, 50.4, 700, {10, 629, 0, 50}},  // right edge on the left edge
      {nan, 20, 100, 50, 700.4, {0, 700, 0, 0}},      // empty at the top-left corner
      {10, INFINITY, 100, 50, 700, {0, 700, 0, 0}},
      {-2.5, 2.5, 5, 5, 699.5, {-3, 692, 6, 5}},      // halves away from zero
  };
  for (const Row& r : rows) EXPECT_EQ(to_appkit_rect(r.x, r.y, r.w, r.h, r.content_h), r.want) << r.x << " " << r.w;
}

TEST(PlayerDispatch, SanityRuleAgainstTheContentArea) {
  struct Row {
    double w, h;
    bool sane;
  };
  // Sizes from 8 up to one point past the content area are sane, both limits included.
  const Row rows[] = {{8, 8, true},        {7.99, 100, false},   {100, 7.99, false},        {1001, 701, true},
                      {1001.5, 100, false}, {100, 701.5, false},  {std::nan(""), 100, false}, {INFINITY, 100, false}};
  for (const Row& r : rows) EXPECT_EQ(rect_is_sane(r.w, r.h, 1000, 700), r.sane) << r.w << "x" << r.h;
  EXPECT_EQ(insane_rect_text(1001.5, 8, 1000, 700), "rect 1001.5x8 is not sane against a 1000x700 content view");
  EXPECT_EQ(insane_rect_text(7.99, 50.25, 1366.5, 700), "rect 7.99x50.25 is not sane against a 1366.5x700 content view");
}

TEST(PlayerDispatch, PlaybackStateAndTheWindowLookup) {
  { EXPECT_FALSE(lock_playback_state()->overlay_rect); }
  { lock_playback_state()->overlay_rect = WindowRect{1, 2, 3, 4}; }
  EXPECT_EQ(*lock_playback_state()->overlay_rect, (WindowRect{1, 2, 3, 4}));
  // The state is shared by the whole process, so the rectangle must not stay behind for other
  // tests.
  lock_playback_state()->overlay_rect.reset();

  install_main_window_lookup(nullptr);
  EXPECT_EQ(find_main_window().error(), "no main window");
  install_main_window_lookup([] { return std::optional<MainWindow>(MainWindow{nullptr, 10, 10, 1}); });
  // A window whose handle is null counts as no window.
  EXPECT_FALSE(find_main_window());
  int window = 0;
  install_main_window_lookup([&] { return std::optional<MainWindow>(MainWindow{&window, 1000, 700, 2}); });
  auto w = find_main_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->height, 700);
  // The lookup refers to the local `window`, so it is removed before that goes out of scope.
  install_main_window_lookup(nullptr);
}

TEST(PlayerDispatch, AnswerFormsAndBuffers) {
  EXPECT_EQ(failed_text("mount", 2, "window has no content area"), "mount failed (2): window has no content area");
  EXPECT_EQ(refused_text("zoom", 5, "crop is not a rectangle"), "zoom refused (5): crop is not a rectangle");
  // The length is given because a string made from the bare literal would end at its NUL.
  EXPECT_EQ(native_text_arg(std::string("a\0b", 3)).error(), "nul byte found in provided data at position: 1");
  EXPECT_EQ(*native_text_arg("/a/b.mov"), "/a/b.mov");
  EXPECT_TRUE(finite_or_null(std::nan("")).is_null());
  EXPECT_EQ(finite_or_null(1.5), 1.5);
  EXPECT_EQ(report_json("{\"a\":1}")["a"], 1);
  // Text that does not parse is handed back whole under `parseFailed` and throws nothing.
  EXPECT_EQ(report_json("{\"a\":")["parseFailed"], "{\"a\":");

  MessageBuffer m;
  EXPECT_EQ(m.size(), 512);
  EXPECT_EQ(m.text(), "");
  // The text ends at the NUL, so "junk" is left out, and the invalid byte FF becomes U+FFFD.
  // Splitting the literal keeps "c" out of the hex escape.
  std::memcpy(m.data(), "ab\xff" "c\0junk", 9);
  EXPECT_EQ(m.text(), "ab\xEF\xBF\xBD" "c");
  std::memset(m.data(), 'x', 512);  // no NUL: the whole buffer
  EXPECT_EQ(m.text().size(), 512u);
}

TEST(PlayerDispatch, HopRunsInlineOnTheMainThreadAndReportsADroppedClosure) {
  bool drop = false;
  std::vector<std::function<void()>> queued;
  // Returns true even when it drops the closure, so the caller has to notice by itself that no
  // answer can come.
  main_thread::install([&](std::function<void()> fn) {
    if (!drop) fn();  // runs on the posting thread: enough for the answer to travel back
    return true;
  });
  auto inline_answer = on_main_thread<NativeAnswer>([] { return NativeAnswer{3, "ran"}; });
  ASSERT_TRUE(inline_answer);
  EXPECT_EQ(inline_answer->status, 3);
  Result<NativeAnswer> dropped = NativeAnswer{};
  // Needs a second thread, because a call on the main thread runs inline and never reaches the
  // dropping post. The join comes before `dropped` is read.
  std::thread([&] {
    drop = true;
    dropped = on_main_thread<NativeAnswer>([] { return NativeAnswer{}; });
  }).join();
  EXPECT_EQ(dropped.error(), "main-thread call did not return: receiving on a closed channel");
}

}  // namespace
}  // namespace tobrel::playback
