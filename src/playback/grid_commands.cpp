// Command rows of the grid player: tiles over the page's frame row, their movies, the sound
// lanes, the common start, re-locks, holds and reports. Arguments are checked and clamped here;
// every bit of player state lives in the native grid player.
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "media/avf_bridge.hpp"
#include "playback/media_access.hpp"
#include "playback/player_commands.hpp"
#include "playback/player_dispatch.hpp"
#include "playback/vpg.hpp"

namespace tobrel::playback {
namespace {

// Arguments of both mount and rect. Position and size are in the page's coordinates;
// to_appkit_rect converts them with the window's height before the native player sees them.
struct TileRectArgs {
  uint64_t index = 0;
  double x = 0, y = 0, w = 0, h = 0;
};
struct TileArg {
  uint64_t index = 0;
};
struct HiddenArg {
  bool hidden = false;
};
// An absent session_gen reaches the native player as 0, here as in the audio load and the start.
struct LoadVideoArgs {
  uint64_t index = 0;
  std::string path;
  double media_start_secs = 0, video_delay_secs = 0;
  std::optional<uint64_t> session_gen;
};
// The three times are required but still sanitised in group_load_audio. An absent gain means full
// volume, which differs from an unusable one, which means silence.
struct LoadAudioArgs {
  uint64_t index = 0;
  std::string wav;
  double window_secs = 0, offset_secs = 0, trim_secs = 0;
  std::optional<double> gain;
  std::optional<uint64_t> session_gen;
};
struct GroupStartArgs {
  std::optional<double> lead_secs, window_secs;
  std::optional<uint64_t> session_gen;
};
struct RelockArgs {
  std::optional<double> lead_secs;
};
struct HoldSeekArgs {
  uint32_t index = 0;
  double media_secs = 0;
};
struct HoldStateArg {
  uint32_t index = 0;
};

}  // namespace
}  // namespace tobrel::playback

namespace tobrel::json {
using namespace tobrel::playback;
// These specialisations tie each JSON key to a struct member. They must stand in the template's
// own namespace and ahead of the command table, whose with_args rows use them; that is why the
// unnamed namespace above is closed and opened again below.
template <>
struct Describe<TileRectArgs> {
  static constexpr auto fields =
      std::make_tuple(required("index", &TileRectArgs::index), required("x", &TileRectArgs::x),
                      required("y", &TileRectArgs::y), required("w", &TileRectArgs::w), required("h", &TileRectArgs::h));
};
template <>
struct Describe<TileArg> {
  static constexpr auto fields = std::make_tuple(required("index", &TileArg::index));
};
template <>
struct Describe<HiddenArg> {
  static constexpr auto fields = std::make_tuple(required("hidden", &HiddenArg::hidden));
};
// The page's camelCase keys map to snake_case members here, so renaming a member leaves the page's
// side alone, while changing a string breaks its calls.
template <>
struct Describe<LoadVideoArgs> {
  static constexpr auto fields = std::make_tuple(
      required("index", &LoadVideoArgs::index), required("path", &LoadVideoArgs::path),
      required("mediaStartSecs", &LoadVideoArgs::media_start_secs),
      required("videoDelaySecs", &LoadVideoArgs::video_delay_secs), optional("sessionGen", &LoadVideoArgs::session_gen));
};
template <>
struct Describe<LoadAudioArgs> {
  static constexpr auto fields = std::make_tuple(
      required("index", &LoadAudioArgs::index), required("wav", &LoadAudioArgs::wav),
      required("windowSecs", &LoadAudioArgs::window_secs), required("offsetSecs", &LoadAudioArgs::offset_secs),
      required("trimSecs", &LoadAudioArgs::trim_secs), optional("gain", &LoadAudioArgs::gain),
      optional("sessionGen", &LoadAudioArgs::session_gen));
};
template <>
struct Describe<GroupStartArgs> {
  static constexpr auto fields =
      std::make_tuple(optional("leadSecs", &GroupStartArgs::lead_secs), optional("windowSecs", &GroupStartArgs::window_secs),
                      optional("sessionGen", &GroupStartArgs::session_gen));
};
template <>
struct Describe<RelockArgs> {
  static constexpr auto fields = std::make_tuple(optional("leadSecs", &RelockArgs::lead_secs));
};
template <>
struct Describe<HoldSeekArgs> {
  static constexpr auto fields =
      std::make_tuple(required("index", &HoldSeekArgs::index), required("mediaSecs", &HoldSeekArgs::media_secs));
};
template <>
struct Describe<HoldStateArg> {
  static constexpr auto fields = std::make_tuple(required("index", &HoldStateArg::index));
};
}  // namespace tobrel::json

namespace tobrel::playback {
namespace {

// Serves both as the upper bound of a window and as the value used when none usable is given.
constexpr double k_window_cap_secs = 30;

// Keeps NaN and infinities away from the native player; negative values pass unchanged.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0; }
// A window of 12 stays 12 and 45 becomes 30. Absent, zero, negative, NaN or infinite values also
// give 30, so the result is above 0 and at most 30.
double clamp_window(std::optional<double> w) {
  return w && std::isfinite(*w) && *w > 0 ? std::min(*w, k_window_cap_secs) : k_window_cap_secs;
}

// The checks run from cheap to costly: index, position, then size against the window. The index is
// tested while still 64 bits wide, so the later cast to int cannot wrap a huge value into a valid
// tile.
Result<ipc::Json> group_mount(const TileRectArgs& a) {
  if (a.index >= k_grid_tiles) return fail(fmt::format("tile index {} is out of range", a.index));
  if (auto why = rect_position_error(a.x, a.y)) return fail("tile " + *why);
  auto window = TOBREL_TRY(find_main_window());
  if (!rect_is_sane(a.w, a.h, window.width, window.height))
    return fail("tile " + insane_rect_text(a.w, a.h, window.width, window.height));
  // AppKit measures y from the bottom edge and the page from the top, hence the window height. The
  // converted rectangle is also what the answer reports.
  WindowRect r = to_appkit_rect(a.x, a.y, a.w, a.h, window.height);
  // TOBREL_TRY covers a failure to run the closure on the main thread; the native call's own
  // result comes back as a status and is judged afterwards. The message is read inside the
  // closure, while its buffer exists.
  auto mounted = TOBREL_TRY(on_main_thread<NativeAnswer>([handle = window.handle, i = static_cast<int>(a.index), r] {
    MessageBuffer msg;
    int status = vpg_mount(handle, i, msg.data(), msg.size(), r.x, r.y, r.width, r.height);
    return NativeAnswer{status, msg.text()};
  }));
  if (mounted.status != 0) return fail(failed_text("group mount", mounted.status, mounted.message));
  return ipc::Json{{"mounted", true}, {"index", a.index}, {"appkitRect", rect_json(r)}};
}

// Runs the same checks as group_mount, against the window as it is at this call, but only moves a
// tile that exists: a nonzero native status is reported as a tile not mounted.
Result<void> group_rect(const TileRectArgs& a) {
  if (a.index >= k_grid_tiles) return fail("tile index out of range");
  if (auto why = rect_position_error(a.x, a.y)) return fail("tile " + *why);
  auto window = TOBREL_TRY(find_main_window());
  if (!rect_is_sane(a.w, a.h, window.width, window.height)) return fail("rect not sane");
  WindowRect r = to_appkit_rect(a.x, a.y, a.w, a.h, window.height);
  int status = TOBREL_TRY(on_main_thread<int>(
      [i = static_cast<int>(a.index), r] { return vpg_set_rect(i, r.x, r.y, r.width, r.height); }));
  if (status != 0) return fail("that tile is not mounted");
  return {};
}

// Takes no index, since the flag applies to the group's tiles together.
Result<void> group_hidden(const HiddenArg& a) {
  int status = TOBREL_TRY(on_main_thread<int>([h = a.hidden] { return vpg_set_hidden(h); }));
  if (status != 0) return fail("no group tiles are mounted");
  return {};
}

// An unmounted tile is an ordinary answer here, not an error. With status 0, parented 1 and agree
// 0 the page gets mounted and inTree true, framesAgree and placed false.
Result<ipc::Json> group_layer_ready(const TileArg& a) {
  if (a.index >= k_grid_tiles) return fail("tile index out of range");
  // The zero defaults make any flag the native call leaves unwritten read as false.
  struct Out {
    int status = 0, parented = 0, agree = 0;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([i = static_cast<int>(a.index)] {
    Out out;
    out.status = vpg_layer_ready(i, &out.parented, &out.agree);
    return out;
  }));
  bool mounted = o.status == 0, in_tree = o.parented == 1, agree = o.agree == 1;
  return ipc::Json{{"mounted", mounted}, {"inTree", in_tree}, {"framesAgree", agree},
                   {"placed", mounted && in_tree && agree}};
}

// The order matters: the allowlist check comes first and yields the canonical path, the hook runs
// next, and the load uses only that canonical path. The path as given is looked at again just to
// refuse an embedded NUL.
Result<void> group_load_video(const LoadVideoArgs& a) {
  if (a.index >= k_grid_tiles) return fail("tile index out of range");
  auto canonical = TOBREL_TRY(checked_playable_path(a.path));
  after_playable_check_hook();
  uint64_t micros = 0;
  // The call needs somewhere to write its figure; the value is not used afterwards.
  avf_register_pro_workflow(&micros);
  // A NUL ends the path for the file system, which then resolved only what comes before it.
  TOBREL_TRY(native_text_arg(a.path));
  // The checked path is opened, so a link swapped in after the check cannot widen the allowlist.
  auto path = TOBREL_TRY(native_text_arg(canonical.string()));
  // The closure holds its own copy of the path, so the pointer handed to vpg_load_video stays
  // valid for the whole call. Non-finite times are turned into 0 on the way.
  auto loaded = TOBREL_TRY(on_main_thread<NativeAnswer>(
      [i = static_cast<int>(a.index), path, gen = a.session_gen.value_or(0),
       start = finite_or_zero(a.media_start_secs), delay = finite_or_zero(a.video_delay_secs)] {
        MessageBuffer msg;
        int status = vpg_load_video(i, path.c_str(), gen, msg.data(), msg.size(), start, delay);
        return NativeAnswer{status, msg.text()};
      }));
  if (loaded.status != 0) return fail(failed_text("tile load", loaded.status, loaded.message));
  return {};
}

// Status 1 means ready and -1 failed; any other value gives false for both, so the caller can tell
// waiting from failure. A failed load arrives as a successful answer with failed set, not as a
// command error.
Result<ipc::Json> group_ready() {
  struct Out {
    int status = 0, ready = 0, total = 0;
    std::string error;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([] {
    Out out;
    MessageBuffer msg;
    out.status = vpg_ready(&out.ready, &out.total, msg.data(), msg.size());
    out.error = msg.text();
    return out;
  }));
  // An empty message becomes null, so the page can test the error field for presence.
  return ipc::Json{{"ready", o.status == 1},
                   {"failed", o.status == -1},
                   {"readyCount", o.ready},
                   {"total", o.total},
                   {"error", o.error.empty() ? ipc::Json(nullptr) : ipc::Json(o.error)}};
}

// Status 0 from the native load is success; anything else becomes an error carrying both status
// and message.
Result<void> group_load_audio(const LoadAudioArgs& a) {
  if (a.index >= k_grid_tiles) return fail("lane index out of range");
  auto wav = TOBREL_TRY(native_text_arg(a.wav));
  double gain = a.gain.value_or(1.0);
  // A gain of 0.4 stays, 1.8 becomes 1.0, and zero, negative, NaN or infinite values become 0.0.
  // The player is therefore given a gain from 0 to 1.
  gain = std::isfinite(gain) && gain > 0 ? std::min(gain, 1.0) : 0.0;
  auto loaded = TOBREL_TRY(on_main_thread<NativeAnswer>(
      [i = static_cast<int>(a.index), wav, gen = a.session_gen.value_or(0), window = clamp_window(a.window_secs),
       offset = finite_or_zero(a.offset_secs), trim = finite_or_zero(a.trim_secs), gain] {
        MessageBuffer msg;
        int status = vpg_load_audio(i, wav.c_str(), gen, msg.data(), msg.size(), window, offset, trim, gain);
        return NativeAnswer{status, msg.text()};
      }));
  if (loaded.status != 0) return fail(failed_text("lane load", loaded.status, loaded.message));
  return {};
}

// Starts the loaded tiles and lanes together after a short lead, and answers how much of that lead
// remained.
Result<ipc::Json> group_start(const GroupStartArgs& a) {
  double lead = a.lead_secs.value_or(0.35);
  // Both bounds are exclusive, and a lead outside them falls back to 0.35 instead of moving to the
  // nearest bound: 2 is kept, while 0.05 and 5 both become 0.35.
  if (!(std::isfinite(lead) && lead > 0.05 && lead < 5)) lead = 0.35;
  const double window = clamp_window(a.window_secs);
  struct Out {
    NativeAnswer answer;
    double remaining = 0;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([lead, window, gen = a.session_gen.value_or(0)] {
    Out out;
    MessageBuffer msg;
    out.answer.status = vpg_start(gen, &out.remaining, msg.data(), msg.size(), lead, window);
    out.answer.message = msg.text();
    return out;
  }));
  if (o.answer.status != 0) return fail(failed_text("group start", o.answer.status, o.answer.message));
  // The window returned is the one in force after clamping, which can differ from the one asked
  // for. A remaining time that is not finite goes out as null, since JSON has no number for it.
  return ipc::Json{{"leadRemainingSecs", finite_or_null(o.remaining)}, {"windowSecs", window}};
}

// Without a lead, 0.15 seconds is used, shorter than the default of group_start. On failure the
// native message is passed on alone, without the status.
Result<void> group_relock(const RelockArgs& a) {
  auto relocked = TOBREL_TRY(on_main_thread<NativeAnswer>([lead = a.lead_secs.value_or(0.15)] {
    MessageBuffer msg;
    int status = vpg_relock(msg.data(), msg.size(), lead);
    return NativeAnswer{status, msg.text()};
  }));
  if (relocked.status != 0) return fail(relocked.message);
  return {};
}

// The native return value is dropped, so the command fails only when the main-thread call itself
// does.
Result<void> group_hold_audio() {
  TOBREL_TRY(on_main_thread<int>([] { return vpg_hold_audio_off(); }));
  return {};
}

// A negative or non-finite time is refused here, not replaced by 0 as in the loads, so a bad
// request does not turn into a hold on the first frame.
Result<void> group_hold_seek(const HoldSeekArgs& a) {
  if (!std::isfinite(a.media_secs) || a.media_secs < 0) return fail("hold time is not a position in this clip");
  auto held = TOBREL_TRY(on_main_thread<NativeAnswer>([i = static_cast<int>(a.index), t = a.media_secs] {
    MessageBuffer msg;
    int status = vpg_hold_seek(i, msg.data(), msg.size(), t);
    return NativeAnswer{status, msg.text()};
  }));
  if (held.status != 0) return fail(held.message);
  return {};
}

// A missing player is an answer with hasPlayer false, not an error. The index is compared as
// unsigned and capped before the cast, so 4294967295 becomes k_vpg_tiles and not -1.
Result<ipc::Json> group_hold_state(const HoldStateArg& a) {
  struct Out {
    int status = 0, on = 0, landed = 0;
    double target = 0, actual = 0;
  };
  // An index past the tiles reaches the native side, which answers that it has no player.
  int index = a.index > static_cast<uint32_t>(k_vpg_tiles) ? k_vpg_tiles : static_cast<int>(a.index);
  auto o = TOBREL_TRY(on_main_thread<Out>([index] {
    Out out;
    out.status = vpg_hold_state(index, &out.on, &out.landed, &out.target, &out.actual);
    return out;
  }));
  // Here done reflects the native landed flag. Target and actual position are given separately, so
  // the page can compare where the hold was aimed with where it ended.
  return ipc::Json{{"hasPlayer", o.status == 0},
                   {"active", o.on == 1},
                   {"done", o.landed == 1},
                   {"targetSecs", finite_or_null(o.target)},
                   {"actualSecs", finite_or_null(o.actual)}};
}

// vpg_report gives no status to check, so the zero defaults stand for whatever it leaves
// unwritten.
Result<ipc::Json> group_report() {
  struct Out {
    int tiles = 0, lanes = 0, playing = 0, relocks = 0;
    double since = 0;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([] {
    Out out;
    vpg_report(&out.tiles, &out.lanes, &out.playing, &out.since, &out.relocks);
    return out;
  }));
  return ipc::Json{{"tiles", o.tiles},
                   {"lanes", o.lanes},
                   {"playing", o.playing},
                   {"sinceStartSecs", finite_or_null(o.since)},
                   {"relocks", o.relocks},
                   {"note", "one clock domain — there is no correction loop for these to drive"}};
}

// Only the dump runs on the main thread; its text is turned into JSON after the closure has
// returned.
Result<ipc::Json> group_audible_dump() {
  auto text = TOBREL_TRY(on_main_thread<std::string>([] {
    ReportBuffer buf;
    vpg_audible_dump(buf.data(), buf.size());
    return buf.text();
  }));
  return report_json(text);
}

// The native side fills three parallel arrays, and k_vpg_lanes is passed along as their length.
// The arrays and that argument must keep the same size.
Result<ipc::Json> group_meters() {
  struct Out {
    double rms[k_vpg_lanes] = {}, peak[k_vpg_lanes] = {};
    int present[k_vpg_lanes] = {}, count = 0;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([] {
    Out out;
    vpg_meters(out.rms, out.peak, out.present, k_vpg_lanes, &out.count);
    return out;
  }));
  ipc::Json lanes = ipc::Json::array();
  // Each lane slot gets an entry, absent ones included, so position in the list equals the lane
  // index. How many lanes the native side counted is given apart, in laneCount.
  for (int j = 0; j < k_vpg_lanes; ++j)
    lanes.push_back({{"index", j},
                     {"present", o.present[j] == 1},
                     {"rms", finite_or_null(o.rms[j])},
                     {"peak", finite_or_null(o.peak[j])}});
  return ipc::Json{{"lanes", std::move(lanes)}, {"laneCount", o.count}};
}

// Like group_hold_audio, this ignores the native return value, so tearing down reports no native
// status to the page.
Result<void> group_teardown() {
  TOBREL_TRY(on_main_thread<int>([] { return vpg_teardown(); }));
  return {};
}

using ipc::CommandKind;
using ipc::no_args;
using ipc::with_args;
// Each row binds a command name to a handler chosen at compile time. with_args decodes the named
// struct through its Describe entry before calling the function, while no_args serves functions
// without parameters. A new command needs its struct, its Describe entry and a row here.
const ipc::CommandRow k_grid_rows[] = {
    {"native_group_mount", CommandKind::sync, &with_args<TileRectArgs, group_mount>},
    {"native_group_rect", CommandKind::sync, &with_args<TileRectArgs, group_rect>},
    {"native_group_hidden", CommandKind::sync, &with_args<HiddenArg, group_hidden>},
    {"native_group_layer_ready", CommandKind::sync, &with_args<TileArg, group_layer_ready>},
    {"native_group_load_video", CommandKind::sync, &with_args<LoadVideoArgs, group_load_video>},
    {"native_group_load_audio", CommandKind::sync, &with_args<LoadAudioArgs, group_load_audio>},
    {"native_group_ready", CommandKind::sync, &no_args<group_ready>},
    {"native_group_start", CommandKind::sync, &with_args<GroupStartArgs, group_start>},
    {"native_group_relock", CommandKind::sync, &with_args<RelockArgs, group_relock>},
    {"native_group_hold_audio", CommandKind::sync, &no_args<group_hold_audio>},
    {"native_group_hold_seek", CommandKind::sync, &with_args<HoldSeekArgs, group_hold_seek>},
    {"native_group_hold_state", CommandKind::sync, &with_args<HoldStateArg, group_hold_state>},
    {"native_group_report", CommandKind::sync, &no_args<group_report>},
    {"native_group_audible_dump", CommandKind::sync, &no_args<group_audible_dump>},
    {"native_group_meters", CommandKind::sync, &no_args<group_meters>},
    {"native_group_teardown", CommandKind::sync, &no_args<group_teardown>},
};

}  // namespace

// The span points at an array with static storage, so callers may keep it without copying.
std::span<const ipc::CommandRow> grid_commands() { return k_grid_rows; }

}  // namespace tobrel::playback
