// The single-view player in the real window (run by tests/suites/player_window.sh under Xvfb with
// TOBREL_PLAYER_SINKS=record). It drives the vpn_ functions with a counter clip and two lane
// WAVs, checks the recorded render times and loops, dumps frames for the suite's PSNR check, and
// waits for the suite's screenshot, click and drop before reading what the page received.
//   player_window OUT_DIR MOVIE REF_WAV CLIP_WAV
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "playback/player_dispatch.hpp"
#include "playback/vpn.hpp"
#include "playback/vpn_state.hpp"
#include "shell/player_internal.hpp"
#include "shell/player_records.hpp"
#include "shell/shell.hpp"

namespace fs = std::filesystem;
using namespace tobrel;

namespace {

// The arguments after the program name: 0 is OUT_DIR, 1 MOVIE, 2 REF_WAV and 3 CLIP_WAV; main
// refuses to start with fewer.
std::vector<std::string> g_args;
int g_failures = 0;
std::ofstream g_report;
uint64_t g_t0 = 0;
char g_msg[512];

// The rectangle in CSS pixels of the page.
constexpr double k_x = 100, k_y = 80, k_w = 320, k_h = 240;

// A failure is counted and the run goes on; the last step turns the count into the exit status.
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

// Binary PPM wants red, green, blue, while the frame has four bytes a pixel with blue first, so
// bytes 2, 1, 0 are written. Rows are found by the stride, which may exceed four times the width.
void dump_ppm(const fs::path& path, int w, int h, int stride, const std::vector<uint8_t>& bgrx) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = bgrx.data() + static_cast<size_t>(y) * stride + x * 4;
      out.put(static_cast<char>(p[2])).put(static_cast<char>(p[1])).put(static_cast<char>(p[0]));
    }
}

// One step a turn, every 20 ms, until it answers true.
std::vector<std::function<bool()>> g_steps;
size_t g_step = 0;
// A step that answers false is called again on the next turn, so it keeps its state in statics or
// captures. Waiting inside a step would stall the main loop that brings the page's answers.
gboolean run_steps(gpointer) {
  if (g_step >= g_steps.size()) return G_SOURCE_REMOVE;
  if (g_steps[g_step]()) ++g_step;
  return G_SOURCE_CONTINUE;
}

// The clock starts at the first call, not when the list is built, because all steps are made up
// front. The shared pointer lets the deadline, in microseconds, last from one call to the next.
std::function<bool()> wait_secs(double secs) {
  auto until = std::make_shared<gint64>(0);
  return [until, secs] {
    if (*until == 0) *until = g_get_monotonic_time() + static_cast<gint64>(secs * 1e6);
    return g_get_monotonic_time() >= *until;
  };
}

std::string g_page_answer;
bool g_page_answered = false;
// Returns before the answer is there; it comes through the main loop, so the caller must leave its
// step and look at g_page_answered later. The answer is JSON text, so a string comes with its
// quotes. There is one slot for it.
void page_eval(const std::string& script) {
  g_page_answered = false;
  webkit_web_view_evaluate_javascript(
      shell::main_web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer) {
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        g_page_answer.clear();
        if (v) {
          char* text = jsc_value_to_json(v, 0);
          if (text) g_page_answer = text;
          g_free(text);
          g_object_unref(v);
        }
        g_page_answered = true;
      },
      nullptr);
}

double content_height() {
  GtkAllocation a;
  gtk_widget_get_allocation(shell::content_overlay(), &a);
  return a.height;
}

void mount_at_rect() {
  auto r = playback::to_appkit_rect(k_x, k_y, k_w, k_h, content_height());
  check(vpn_mount(shell::main_window(), g_msg, sizeof g_msg, r.x, r.y, r.width, r.height) == 0, "mount");
}

// Lists the steps, starts the timer and returns. The steps build on each other: the movie is
// loaded and ready before playback starts, playback runs before its records are read, and the hold
// lands before its frame is dumped.
void after_setup() {
  const fs::path out = g_args[0];
  g_report.open(out / "report.txt");
  g_steps = {
      [] {  // the page has loaded: the program's own page, not the blank one a loaded machine can show first
        // The static keeps a question from being asked again on each turn while its answer is
        // outstanding. It is cleared with the answer, so a page still loading is asked afresh.
        static bool asked = false;
        if (!asked) {
          page_eval("window.tobrelBridge && location.protocol !== 'about:' ? document.readyState : 'loading'");
          asked = true;
        }
        if (!g_page_answered) return false;
        asked = false;
        return g_page_answer == "\"complete\"";
      },
      [] {
        page_eval(
            "window.__clicks = []; window.__drops = [];"
            "document.addEventListener('click', (e) => window.__clicks.push([e.clientX, e.clientY]), true);"
            "window.tobrelBridge.listen('file-drop', (p) => window.__drops.push(p));"
            "window.tobrelBridge.listen('file-drag-enter', () => { window.__dragOver = true; });");
        mount_at_rect();
        check(vpn_load(g_args[1].c_str(), g_msg, sizeof g_msg) == 0, std::string("load ") + g_msg);
        return true;
      },
      [] { return vpn_is_ready() != 0; },
      [] {
        check(vpn_is_ready() == 1, "the movie prerolled");
        uint64_t gen = vpn_session_begin();
        check(vpn_audio_load(g_args[2].c_str(), g_args[3].c_str(), gen, g_msg, sizeof g_msg, 4, 0, 0) == 0,
              std::string("audio load ") + g_msg);
        check(vpn_audio_click(g_msg, sizeof g_msg) == 0, std::string("click ") + g_msg);
        // Records from before the start are dropped, so they cannot mix with the timed ones.
        shell::player_records::clear();
        double lead = 0;
        // The later checks rest on these values: the first picture is due 0.5 s after the start
        // instant at movie time 2, and a loop lasts 4 s.
        check(vpn_start(gen, &lead, g_msg, sizeof g_msg, 0.35, 2, 4, 0.5) == 0, std::string("start ") + g_msg);
        g_t0 = vpn::player().start_instant;
        return true;
      },
      wait_secs(0.35 + 0.5 + 8 + 0.6),  // two whole loops of sound and picture
      [] {
        const fs::path out = g_args[0];
        auto pictures = shell::player_records::pictures();
        auto sounds = shell::player_records::sounds();
        const shell::player_records::Picture* first = nullptr;
        for (const auto& p : pictures)
          if (!p.preroll && p.intended >= g_t0) {
            first = &p;
            break;
          }
        check(first != nullptr, "the picture ran");
        if (first) {
          // The times are unsigned, so the difference is cast to signed for the message: a picture
          // 5 ns early reads as -5, not as a huge number.
          check(first->intended == g_t0 + 500'000'000ull,
                "first picture intended at t0 + 0.5 s (off by " +
                    std::to_string(static_cast<long long>(first->intended - (g_t0 + 500'000'000ull))) + " ns)");
          check(std::abs(first->pts_secs - 2) < 1e-6, "first picture at movie time 2 s");
        }
        // Frames for the PSNR check: movie time in the name.
        int dumped = 0;
        for (const auto& p : pictures) {
          if (p.preroll || dumped >= 6) continue;
          static double last = -10;
          // Frames closer than 0.55 s of movie time are passed over; so are those after the loop
          // jumps back, while the difference is negative.
          if (p.pts_secs - last < 0.55) continue;
          last = p.pts_secs;
          char name[64];
          std::snprintf(name, sizeof name, "frame_%.6f.ppm", p.pts_secs);
          dump_ppm(out / name, p.width, p.height, p.stride, p.bgrx);
          ++dumped;
        }
        // Only samples of the highest engine number are joined, so what an earlier engine played
        // cannot shift the comparison.
        int launch = 0;
        for (const auto& s : sounds) launch = std::max(launch, s.engine);
        std::vector<float> lane;
        uint64_t first_sound = 0;
        for (const auto& s : sounds) {
          if (s.engine != launch) continue;
          if (!first_sound) first_sound = s.intended;
          lane.insert(lane.end(), s.stereo.begin(), s.stereo.end());
        }
        check(first_sound == g_t0, "first lane and click samples intended at t0 (off by " +
                                       std::to_string(static_cast<long long>(first_sound - g_t0)) + " ns)");
        // Samples are interleaved stereo: 4 s at 48,000 frames of two channels is 384,000 floats,
        // so two loops need 768,000. With a shorter recording repeats starts false and the scan,
        // which would index past the end, does not run.
        const size_t loop = 4 * 48000 * 2;
        bool repeats = lane.size() >= 2 * loop;
        for (size_t i = 0; repeats && i < loop; ++i) repeats = lane[i] == lane[i + loop];
        check(repeats, "after two loops the lanes repeat sample for sample (" + std::to_string(lane.size() / 2) +
                           " frames)");
        // Silence would also repeat exactly, so one non-zero sample is asked for as well.
        bool audible = false;
        for (size_t i = 0; i < std::min(lane.size(), loop); ++i) audible = audible || lane[i] != 0;
        check(audible, "the lanes are not silent");
        check(vpn_hold(0, g_msg, sizeof g_msg, 3) == 0, std::string("hold ") + g_msg);
        return true;
      },
      [] {
        int landed = 0;
        vpn_hold_state(nullptr, &landed, nullptr, nullptr);
        return landed == 1;
      },
      wait_secs(0.3),
      [] {
        auto frames = shell::movie_frames(vpn::player().movie.get());
        std::lock_guard lock(frames->mutex);
        check(std::abs(frames->pts_secs - 3) < 0.021, "the hold shows movie time 3 s");
        dump_ppm(fs::path(g_args[0]) / "hold.ppm", frames->width, frames->height, frames->stride, frames->bgrx);
        return true;
      },
      [] {
        check(vpn_zoom(0, g_msg, sizeof g_msg, 2, 0, 0, 2, -0.5, -0.5) == 0, "zoom 2");
        return true;
      },
      wait_secs(0.5),
      [] {
        // Tell the suite where the picture is on the screen; it shoots, clicks and drops.
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(shell::content_overlay()), &ox, &oy);
        GtkAllocation a;
        gtk_widget_get_allocation(shell::content_overlay(), &a);
        std::ofstream(fs::path(g_args[0]) / "ready-for-input")
            << ox + a.x + k_x << " " << oy + a.y + k_y << " " << k_w << " " << k_h << "\n";
        return true;
      },
      [] {
        // While the suite clicks and drags, tell it once the page has seen the drag come in: it
        // holds the button down until then.
        static bool asked = false, told = false;
        const fs::path out = g_args[0];
        if (!told && !asked) {
          page_eval("window.__dragOver === true");
          asked = true;
        } else if (asked && g_page_answered) {
          asked = false;
          if (g_page_answer == "true") {
            std::ofstream(out / "drag-over") << "\n";
            told = true;
          }
        }
        // The step does not end with a question outstanding, since a late answer would be taken
        // for the reply to the next one.
        return !asked && fs::exists(out / "input-done");
      },
      [] {
        // Scrolled partly out past the top left: the area keeps the visible part, which ends
        // where the whole rectangle ends, not a rectangle pushed back inside.
        auto r = playback::to_appkit_rect(-50, -30, k_w, k_h, content_height());
        check(vpn_set_rect(r.x, r.y, r.width, r.height) == 0, "rect past the top left edge");
        return true;
      },
      [] {
        // The new place may take some turns to show, so a wrong one is looked at again for up to
        // 60 s from the first call and only then reported.
        static const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        // Starting at -1 makes the check fail if the overlay has no box child.
        GtkAllocation box{-1, -1, 0, 0};
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell::content_overlay()));
        for (GList* c = children; c; c = c->next)
          if (GTK_IS_BOX(c->data)) {
            gtk_widget_get_allocation(GTK_WIDGET(c->data), &box);
            gtk_widget_translate_coordinates(GTK_WIDGET(c->data), shell::content_overlay(), 0, 0, &box.x, &box.y);
          }
        g_list_free(children);
        // 50 pixels are cut off at the left and 30 at the top, so 320 by 240 becomes 270 by 210 at
        // the origin.
        const bool placed = box.x == 0 && box.y == 0 && box.width == k_w - 50 && box.height == k_h - 30;
        if (!placed && g_get_monotonic_time() < deadline) return false;
        check(placed, "the visible part of a rect past the top left edge is " + std::to_string(box.width) + "x" +
                          std::to_string(box.height) + " at " + std::to_string(box.x) + "," + std::to_string(box.y));
        return true;
      },
      [] {
        // The synthetic click and drop reach the page in their own time under load: ask again
        // until both are there, for up to 15 s.
        static bool asked = false;
        static const gint64 deadline = g_get_monotonic_time() + 15 * G_USEC_PER_SEC;
        if (!asked) {
          page_eval("JSON.stringify({clicks: window.__clicks, drops: window.__drops})");
          asked = true;
        }
        if (!g_page_answered) return false;
        // The script returns a JSON string that is encoded as JSON again, so the quotes inside
        // arrive with backslashes. Two opening brackets mean at least one click was recorded.
        const bool both = g_page_answer.find("\\\"clicks\\\":[[") != std::string::npos &&
                          g_page_answer.find("dropped.mov") != std::string::npos;
        if (!both && g_get_monotonic_time() < deadline) {
          asked = false;
          return false;
        }
        g_report << "page " << g_page_answer << "\n";
        std::printf("page %s\n", g_page_answer.c_str());
        check(g_page_answer.find("\\\"clicks\\\":[[") != std::string::npos, "a click inside the picture reached the page");
        check(g_page_answer.find("dropped.mov") != std::string::npos, "a drop over the picture reached the page");
        vpn_teardown();
        std::fflush(stdout);
        // _Exit runs no destructors and does not flush stdout, so the teardown and the flush are
        // done by hand first.
        std::_Exit(g_failures ? 1 : 0);
      },
  };
  g_timeout_add(20, run_steps, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: player_window OUT_DIR MOVIE REF_WAV CLIP_WAV\n");
    return 2;
  }
  g_args.assign(argv + 1, argv + argc);
  // Registered before run_app so that it is in place when setup ends. The shell gets only the
  // program name, so the test's own arguments do not reach it.
  shell::set_after_setup(after_setup);
  char* shell_argv[] = {argv[0], nullptr};
  shell::run_app(1, shell_argv);
}
