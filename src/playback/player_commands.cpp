// Command rows of the single-view native player: overlay placement and probes, the movie, the
// transport, captions, zoom, the sound lanes, meters and scrub grains. Arguments are decoded and
// checked on the command thread; the native calls run on the main thread in one closure.
#include <unicode/utf8.h>

#include <cmath>
#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "common/log.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "media/avf_bridge.hpp"
#include "playback/media_access.hpp"
#include "playback/player_commands.hpp"
#include "playback/player_dispatch.hpp"
#include "playback/vpg.hpp"
#include "playback/vpn.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::playback {
namespace {

// Position and size in page units, measured from the top left. AppKit counts y from the bottom,
// which is why each conversion with to_appkit_rect also needs the window height.
struct RectArgs {
  double x = 0, y = 0, w = 0, h = 0;
};
struct HiddenArgs {
  bool hidden = false;
};
struct ProbeArgs {
  std::optional<ipc::Json> css;
  std::optional<double> inner_height, device_pixel_ratio;
};
struct PathArg {
  std::string path;
};
struct ZoomArgs {
  double level = 1;
  std::optional<double> pan_x, pan_y;
  std::optional<uint64_t> session_gen;
};
struct HintArgs {
  std::string target;
  std::optional<uint64_t> index;
  std::optional<std::string> text;
  bool visible = false;
  std::optional<uint64_t> session_gen;
};
struct StartArgs {
  std::optional<double> lead_secs, media_start_secs, window_secs, video_delay_secs;
  std::optional<uint64_t> session_gen;
};
struct SeekArgs {
  double delta_secs = 0;
  std::optional<double> lead_secs;
};
struct LeadArgs {
  std::optional<double> lead_secs;
};
struct EnabledArgs {
  bool enabled = false;
};
struct HoldArgs {
  double media_secs = 0;
  std::optional<uint64_t> session_gen;
};
struct AudioLoadArgs {
  std::optional<std::string> ref_wav, clip_wav;
  double window_secs = 0, clip_offset_secs = 0, clip_trim_secs = 0;
  std::optional<uint64_t> session_gen;
};
struct MixArgs {
  double ref_gain = 0, clip_gain = 0, ref_pan = 0, clip_pan = 0;
};
struct VideoAudioArgs {
  bool enabled = false;
  std::optional<double> volume;
};
struct GrainArgs {
  std::vector<ScrubLane> lanes;
  double grain_secs = 0;
  std::optional<uint64_t> session_gen;
};

}  // namespace
}  // namespace tobrel::playback

namespace tobrel::json {
using namespace tobrel::playback;
// Just the WAV is required. next_lane_mix_entry supplies the default for each absent number, and
// absent is not the same as zero: no gain means 1.0, while gain 0 drops the lane.
template <>
struct Describe<ScrubLane> {
  static constexpr auto fields = std::make_tuple(
      required("wav", &ScrubLane::wav), optional("fileOffsetSecs", &ScrubLane::file_offset_secs),
      optional("windowOffsetSecs", &ScrubLane::window_offset_secs), optional("gain", &ScrubLane::gain),
      optional("pan", &ScrubLane::pan));
};
template <>
struct Describe<RectArgs> {
  static constexpr auto fields = std::make_tuple(required("x", &RectArgs::x), required("y", &RectArgs::y),
                                                 required("w", &RectArgs::w), required("h", &RectArgs::h));
};
template <>
struct Describe<HiddenArgs> {
  static constexpr auto fields = std::make_tuple(required("hidden", &HiddenArgs::hidden));
};
template <>
struct Describe<ProbeArgs> {
  static constexpr auto fields =
      std::make_tuple(optional("css", &ProbeArgs::css), optional("innerHeight", &ProbeArgs::inner_height),
                      optional("devicePixelRatio", &ProbeArgs::device_pixel_ratio));
};
template <>
struct Describe<PathArg> {
  static constexpr auto fields = std::make_tuple(required("path", &PathArg::path));
};
template <>
struct Describe<ZoomArgs> {
  static constexpr auto fields =
      std::make_tuple(required("level", &ZoomArgs::level), optional("panX", &ZoomArgs::pan_x),
                      optional("panY", &ZoomArgs::pan_y), optional("sessionGen", &ZoomArgs::session_gen));
};
template <>
struct Describe<HintArgs> {
  static constexpr auto fields =
      std::make_tuple(required("target", &HintArgs::target), optional("index", &HintArgs::index),
                      optional("text", &HintArgs::text), required("visible", &HintArgs::visible),
                      optional("sessionGen", &HintArgs::session_gen));
};
template <>
struct Describe<StartArgs> {
  static constexpr auto fields = std::make_tuple(
      optional("leadSecs", &StartArgs::lead_secs), optional("mediaStartSecs", &StartArgs::media_start_secs),
      optional("windowSecs", &StartArgs::window_secs), optional("videoDelaySecs", &StartArgs::video_delay_secs),
      optional("sessionGen", &StartArgs::session_gen));
};
template <>
struct Describe<SeekArgs> {
  static constexpr auto fields =
      std::make_tuple(required("deltaSecs", &SeekArgs::delta_secs), optional("leadSecs", &SeekArgs::lead_secs));
};
template <>
struct Describe<LeadArgs> {
  static constexpr auto fields = std::make_tuple(optional("leadSecs", &LeadArgs::lead_secs));
};
template <>
struct Describe<EnabledArgs> {
  static constexpr auto fields = std::make_tuple(required("enabled", &EnabledArgs::enabled));
};
template <>
struct Describe<HoldArgs> {
  static constexpr auto fields =
      std::make_tuple(required("mediaSecs", &HoldArgs::media_secs), optional("sessionGen", &HoldArgs::session_gen));
};
template <>
struct Describe<AudioLoadArgs> {
  static constexpr auto fields = std::make_tuple(
      optional("refWav", &AudioLoadArgs::ref_wav), optional("clipWav", &AudioLoadArgs::clip_wav),
      required("windowSecs", &AudioLoadArgs::window_secs), required("clipOffsetSecs", &AudioLoadArgs::clip_offset_secs),
      required("clipTrimSecs", &AudioLoadArgs::clip_trim_secs), optional("sessionGen", &AudioLoadArgs::session_gen));
};
template <>
struct Describe<MixArgs> {
  static constexpr auto fields =
      std::make_tuple(required("refGain", &MixArgs::ref_gain), required("clipGain", &MixArgs::clip_gain),
                      required("refPan", &MixArgs::ref_pan), required("clipPan", &MixArgs::clip_pan));
};
template <>
struct Describe<VideoAudioArgs> {
  static constexpr auto fields =
      std::make_tuple(required("enabled", &VideoAudioArgs::enabled), optional("volume", &VideoAudioArgs::volume));
};
template <>
struct Describe<GrainArgs> {
  static constexpr auto fields =
      std::make_tuple(required("lanes", &GrainArgs::lanes), required("grainSecs", &GrainArgs::grain_secs),
                      optional("sessionGen", &GrainArgs::session_gen));
};
}  // namespace tobrel::json

namespace tobrel::playback {

namespace {
// Run by spike_load between the allowlist check and the opening of the file, which lets the hook
// change the file system in that gap. No lock guards it, so it is to be set while no load is
// running.
std::function<void()> g_after_check;
}  // namespace

void after_playable_check_hook() {
  if (g_after_check) g_after_check();
}

void set_after_playable_check(std::function<void()> hook) { g_after_check = std::move(hook); }

// Hands out the usable lanes one at a time. The caller owns the cursor, starts it at 0 and passes
// the same variable until the answer is nullopt. Lanes without a WAV, or with a gain that is zero,
// negative or not finite, are passed over silently. For three named WAVs with gains 0, 0.5 and
// 1.5, the first call returns the second lane and leaves the cursor at 2; the next returns the
// third with its gain cut to 1.0.
std::optional<LaneMixEntry> next_lane_mix_entry(std::span<const ScrubLane> lanes, size_t& cursor) {
  auto kept_or_zero = [](const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0 ? *v : 0.0; };
  while (cursor < lanes.size()) {
    // The cursor moves before the lane is judged, so a skipped lane is not looked at again and the
    // loop ends.
    const ScrubLane& lane = lanes[cursor++];
    double gain = lane.gain.value_or(1.0);
    if (lane.wav.empty() || !std::isfinite(gain) || gain <= 0) continue;
    double pan = lane.pan.value_or(0.0);
    // Comparisons with NaN are false, so clamp alone would return it unchanged; a pan that is not
    // finite is centred instead.
    pan = std::isfinite(pan) ? std::clamp(pan, -1.0, 1.0) : 0.0;
    return LaneMixEntry{lane.wav, kept_or_zero(lane.file_offset_secs), kept_or_zero(lane.window_offset_secs),
                        std::min(gain, 1.0), pan};
  }
  return std::nullopt;
}

// Turns a zoom level and pan into the part of the picture that is shown and the matching placement
// of the layer. Positions and sizes are fractions, not pixels. At level 2 with no pan, s and slack
// are 0.5, so u and v are 0.25: the middle half is shown, and both offsets come out as -0.5. With
// pan_x 1, u grows to 0.5 and off_x becomes -1, which shows the right-hand edge.
ZoomView zoom_view(double level, std::optional<double> pan_x, std::optional<double> pan_y) {
  auto pan = [](const std::optional<double>& p) { return p && std::isfinite(*p) ? std::clamp(*p, -1.0, 1.0) : 0.0; };
  ZoomView z;
  // A level that is zero, negative or not finite is treated as no zoom. Others are held to 1 to 4,
  // so 0.5 becomes 1 and 10 becomes 4. This also keeps the division below away from zero.
  z.level = std::isfinite(level) && level > 0 ? std::clamp(level, 1.0, 4.0) : 1.0;
  z.pan_x = pan(pan_x);
  z.pan_y = pan(pan_y);
  z.s = 1 / z.level;
  // The share of each axis that is out of view, and so the range u and v may move over: 0 at level
  // 1, where pan has no effect, and 0.75 at level 4.
  double slack = std::max(1 - z.s, 0.0);
  z.u = std::clamp(0.5 * slack * (1 + z.pan_x), 0.0, slack);
  z.v = std::clamp(0.5 * slack * (1 + z.pan_y), 0.0, slack);
  z.scale = z.level;
  z.off_x = -(z.u * z.level);
  // v counts down from the top edge while this offset is taken from the bottom, so it uses the
  // part left below the visible area, 1 - v - s. At level 2 with pan_y 1, v is 0.5 and nothing is
  // left, so the offset is 0; with pan_y -1 it is -1.
  z.off_y_bottom = -((1 - z.v - z.s) * z.level);
  return z;
}

// Makes text fit for a caption on one line. Whitespace is folded after control characters have
// become spaces, so that those spaces are folded too, and the cut at k_caption_scalars comes last,
// so that whitespace already removed does not use up the limit.
std::string clean_caption(std::string_view text) {
  std::string spaced;
  spaced.reserve(text.size());
  auto data = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence it reads, so the loop has no step of its own; the bytes
    // from start to i are what was read.
    U8_NEXT(data, i, n, c);
    if (c < 0) c = 0xFFFD;
    // C0 controls, DEL and the C1 range. Tabs and line breaks fall in here too, and the space
    // keeps the words on either side apart.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) spaced.push_back(' ');
    else if (c == 0xFFFD && i - start != 3) spaced += "\xEF\xBF\xBD";
    else spaced.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  std::string words = text::collapse_whitespace(spaced);
  const auto m = static_cast<int32_t>(words.size());
  auto wdata = reinterpret_cast<const uint8_t*>(words.data());
  int32_t at = 0;
  // Steps by code points and not bytes, so the cut does not fall inside a multi-byte character.
  // Shorter text ends the loop at m and is kept whole.
  for (int kept = 0; kept < k_caption_scalars && at < m; ++kept) U8_FWD_1(wdata, at, m);
  words.resize(static_cast<size_t>(at));
  return words;
}

ipc::Json rect_json(const WindowRect& r) { return {{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}}; }

namespace {

ipc::Json rect_json(const vpn::Rect& r) {
  return {{"x", finite_or_null(r.x)}, {"y", finite_or_null(r.y)}, {"w", finite_or_null(r.w)}, {"h", finite_or_null(r.h)}};
}
uint64_t gen_of(const std::optional<uint64_t>& g) { return g.value_or(0); }

// The position is checked before the window is looked up, and the size after, since it is judged
// against the window's own. The result is already in AppKit coordinates, so callers store and
// apply it as it is.
Result<WindowRect> sane_rect(const RectArgs& a, bool full_message) {
  if (auto why = rect_position_error(a.x, a.y)) return fail(std::move(*why));
  auto window = TOBREL_TRY(find_main_window());
  if (!rect_is_sane(a.w, a.h, window.width, window.height))
    return fail(full_message ? insane_rect_text(a.w, a.h, window.width, window.height) : "rect not sane");
  return to_appkit_rect(a.x, a.y, a.w, a.h, window.height);
}

// Sets three accounts of the layout side by side: the page's numbers as sent, this side's window
// size, scale and rectangles, and the native probe's report. It moves nothing: wouldApply is just
// the conversion of the given css, while lastAppliedRect is the rectangle last recorded by a
// placement command.
Result<ipc::Json> geometry_report(const ProbeArgs& a) {
  auto window = TOBREL_TRY(find_main_window());
  // The scale is a divisor further down, so zero, negative and non-finite values fall back to 1.
  double scale = window.scale > 0 && std::isfinite(window.scale) ? window.scale : 1.0;
  // Rounded to whole pixels, then divided by the scale again for the logical size, which may
  // therefore differ a little from the window's own: width 1280.3 at scale 2 gives 2561 pixels and
  // 1280.5 logical.
  auto physical_w = static_cast<int64_t>(std::llround(window.width * scale));
  auto physical_h = static_cast<int64_t>(std::llround(window.height * scale));
  auto probe = TOBREL_TRY(on_main_thread<std::string>([handle = window.handle] {
    ReportBuffer buf;
    vpn_geometry_probe(handle, buf.data(), buf.size());
    return buf.text();
  }));
  // Copied out in one statement: the lock lives in a temporary and is released at the semicolon,
  // so the rest of the report is built without it.
  std::optional<WindowRect> applied = lock_playback_state()->overlay_rect;
  ipc::Json would = nullptr;
  if (a.css && a.css->is_object()) {
    const ipc::Json& c = *a.css;
    // The key test has to come first: on a const object, [] with a missing key is undefined
    // behaviour in nlohmann::json.
    auto num = [&](const char* k) { return c.contains(k) && c[k].is_number(); };
    if (num("x") && num("y") && num("w") && num("h"))
      would = rect_json(to_appkit_rect(c["x"].get<double>(), c["y"].get<double>(), c["w"].get<double>(),
                                       c["h"].get<double>(), window.height));
  }
  auto opt_num = [](const std::optional<double>& v) { return v ? finite_or_null(*v) : ipc::Json(nullptr); };
  return ipc::Json{
      {"js",
       {{"css", a.css.value_or(nullptr)}, {"innerHeight", opt_num(a.inner_height)},
        {"devicePixelRatio", opt_num(a.device_pixel_ratio)}}},
      {"core",
       {{"innerSizePhysical", {{"w", physical_w}, {"h", physical_h}}},
        {"innerSizeLogical", {{"w", static_cast<double>(physical_w) / scale}, {"h", static_cast<double>(physical_h) / scale}}},
        {"scaleFactor", scale},
        {"lastAppliedRect", applied ? rect_json(*applied) : ipc::Json(nullptr)},
        {"wouldApply", would}}},
      {"appkit", report_json(probe)},
  };
}

// Places the overlay and reports how it landed. The checks of sane_rect are written out here
// because the window's handle and size are needed further on.
Result<ipc::Json> spike_mount(const RectArgs& a) {
  if (auto why = rect_position_error(a.x, a.y)) return fail(std::move(*why));
  auto window = TOBREL_TRY(find_main_window());
  if (!rect_is_sane(a.w, a.h, window.width, window.height))
    return fail(insane_rect_text(a.w, a.h, window.width, window.height));
  WindowRect r = to_appkit_rect(a.x, a.y, a.w, a.h, window.height);
  // Recorded ahead of the native call, so the geometry_report below already shows it as
  // lastAppliedRect.
  lock_playback_state()->overlay_rect = r;
  auto mounted = TOBREL_TRY(on_main_thread<NativeAnswer>([handle = window.handle, r] {
    MessageBuffer msg;
    int status = vpn_mount(handle, msg.data(), msg.size(), r.x, r.y, r.width, r.height);
    return NativeAnswer{status, msg.text()};
  }));
  if (mounted.status != 0) return fail(failed_text("mount", mounted.status, mounted.message));
  // Best effort: a report that cannot be made never fails the mount.
  if (auto report = geometry_report({.css = ipc::Json{{"x", a.x}, {"y", a.y}, {"w", a.w}, {"h", a.h}}}))
    logf("[vp-native]", "mount chain: {}", report->dump());
  // Asked separately, since a zero status from the mount does not by itself say that the layer is
  // in the tree; the answer can be mounted true with layerInTree false.
  auto in_tree = TOBREL_TRY(on_main_thread<int>([] { return vpn_layer_in_tree(); }));
  return ipc::Json{{"mounted", true},
                   {"layerInTree", in_tree == 1},
                   {"appkitRect", rect_json(r)},
                   {"contentSize", {{"w", window.width}, {"h", window.height}}}};
}

Result<void> spike_rect(const RectArgs& a) {
  WindowRect r = TOBREL_TRY(sane_rect(a, false));
  lock_playback_state()->overlay_rect = r;
  int status = TOBREL_TRY(on_main_thread<int>([r] { return vpn_set_rect(r.x, r.y, r.width, r.height); }));
  if (status != 0) return fail(std::string(k_not_mounted));
  return {};
}

Result<void> spike_hidden(const HiddenArgs& a) {
  int status = TOBREL_TRY(on_main_thread<int>([h = a.hidden] { return vpn_set_hidden(h); }));
  if (status != 0) return fail(std::string(k_not_mounted));
  return {};
}

// Attaches the layer again at the given rectangle. The attempt count is read in the same closure,
// so no other main-thread work comes between the reattach and the count.
Result<ipc::Json> layer_reattach(const RectArgs& a) {
  WindowRect r = TOBREL_TRY(sane_rect(a, false));
  lock_playback_state()->overlay_rect = r;
  struct Out {
    NativeAnswer answer;
    int attempts = 0;
  };
  auto out = TOBREL_TRY(on_main_thread<Out>([r] {
    MessageBuffer msg;
    int status = vpn_reattach(msg.data(), msg.size(), r.x, r.y, r.width, r.height);
    return Out{{status, msg.text()}, vpn_attach_attempts()};
  }));
  if (out.answer.status != 0) return fail(failed_text("reattach", out.answer.status, out.answer.message));
  return ipc::Json{{"attempts", out.attempts}};
}

// Answers whether the overlay is in place. Settling comes first and the frames are read after it
// in the same closure, so they describe the layer as settling left it. placed needs both
// conditions: a layer in the tree whose frame disagrees with the view's does not count.
Result<ipc::Json> layer_ready() {
  struct Out {
    int settled = 0, agree = 0;
    vpn::Rect view, layer;
  };
  auto out = TOBREL_TRY(on_main_thread<Out>([] {
    Out o;
    o.settled = vpn_layer_settle();
    vpn_layer_frames(&o.view, &o.layer, &o.agree);
    return o;
  }));
  bool in_tree = out.settled == 1, agree = out.agree == 1;
  return ipc::Json{{"inTree", in_tree},
                   {"viewFrame", rect_json(out.view)},
                   {"layerFrame", rect_json(out.layer)},
                   {"framesAgree", agree},
                   {"placed", in_tree && agree},
                   {"attachAttempts", vpn_attach_attempts()}};
}

Result<ipc::Json> clip_state() {
  auto text = TOBREL_TRY(on_main_thread<std::string>([] {
    ReportBuffer buf;
    vpn_clip_probe(buf.data(), buf.size());
    return buf.text();
  }));
  return report_json(text);
}

// Loads a movie only if it is on the allowlist. The check comes before the native calls, so a
// refused path reaches none of them, and the hook sits between the check and the load.
Result<void> spike_load(const PathArg& a) {
  auto canonical = TOBREL_TRY(checked_playable_path(a.path));
  after_playable_check_hook();
  uint64_t micros = 0;
  avf_register_pro_workflow(&micros);
  // A NUL ends the path for the file system, which then resolved only what comes before it.
  TOBREL_TRY(native_text_arg(a.path));
  // The checked path is opened, so a link swapped in after the check cannot widen the allowlist.
  auto path = TOBREL_TRY(native_text_arg(canonical.string()));
  auto loaded = TOBREL_TRY(on_main_thread<NativeAnswer>([path] {
    MessageBuffer msg;
    int status = vpn_load(path.c_str(), msg.data(), msg.size());
    return NativeAnswer{status, msg.text()};
  }));
  if (loaded.status != 0) return fail(failed_text("load", loaded.status, loaded.message));
  return {};
}

// Status 1 is ready and -1 is failed; any other value leaves both flags false, which a caller
// reads as not decided yet. Status and error text are read in one closure so that they belong
// together.
Result<ipc::Json> native_ready() {
  struct Out {
    int status = 0, has_error = 0;
    std::string error;
  };
  auto out = TOBREL_TRY(on_main_thread<Out>([] {
    Out o;
    o.status = vpn_is_ready();
    MessageBuffer msg;
    o.has_error = vpn_item_error(msg.data(), msg.size());
    o.error = msg.text();
    return o;
  }));
  return ipc::Json{{"ready", out.status == 1},
                   {"failed", out.status == -1},
                   {"error", out.has_error == 1 && !out.error.empty() ? ipc::Json(out.error) : ipc::Json(nullptr)}};
}

// Cleans the request with zoom_view and applies the result. The answer repeats the values in use,
// not those asked for: level 10 comes back as 4.
Result<ipc::Json> native_zoom(const ZoomArgs& a) {
  ZoomView z = zoom_view(a.level, a.pan_x, a.pan_y);
  auto zoomed = TOBREL_TRY(on_main_thread<NativeAnswer>([z, gen = gen_of(a.session_gen)] {
    MessageBuffer msg;
    int status = vpn_zoom(gen, msg.data(), msg.size(), z.level, z.pan_x, z.pan_y, z.scale, z.off_x, z.off_y_bottom);
    return NativeAnswer{status, msg.text()};
  }));
  // Status 9 is answered as a success with superseded set, so a call that came too late does not
  // look like a failure. It has to be tested before the general nonzero check, which would turn it
  // into an error.
  if (zoomed.status == 9) return ipc::Json{{"superseded", true}, {"level", z.level}};
  if (zoomed.status != 0) return fail(refused_text("zoom", zoomed.status, zoomed.message));
  return ipc::Json{{"level", z.level}, {"panX", z.pan_x}, {"panY", z.pan_y},
                   {"u", z.u},         {"v", z.v},        {"s", z.s},
                   {"scale", z.scale}, {"offXFrac", z.off_x}, {"offYBottomFrac", z.off_y_bottom}};
}

Result<ipc::Json> zoom_state() {
  struct Out {
    int status = 0;
    double level = 0, pan_x = 0, pan_y = 0, scale = 0;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([] {
    Out out;
    out.status = vpn_zoom_state(&out.level, &out.pan_x, &out.pan_y, &out.scale);
    return out;
  }));
  return ipc::Json{{"hasLayer", o.status == 0},
                   {"level", finite_or_null(o.level)},
                   {"panX", finite_or_null(o.pan_x)},
                   {"panY", finite_or_null(o.pan_y)},
                   {"scale", finite_or_null(o.scale)}};
}

// A tile goes to the grid's vpg_hint, the other two targets to vpn_hint. Target and index are
// checked in full before the text is cleaned or the main thread is used.
Result<void> native_hint(const HintArgs& a) {
  bool tile = a.target == "tile";
  if (!tile && a.target != "panel" && a.target != "expanded")
    return fail(fmt::format("unknown hint target '{}'", a.target));
  if (tile && !a.index) return fail("a tile hint needs an index");
  // Compared as a 64-bit value, so the later cast to int cannot cut a huge index down to a valid
  // one.
  if (tile && *a.index >= k_grid_tiles) return fail(fmt::format("tile index {} is out of range", *a.index));
  std::string text = clean_caption(a.text.value_or(""));
  auto hinted = TOBREL_TRY(on_main_thread<NativeAnswer>(
      [tile, index = a.index.value_or(0), text, visible = a.visible, gen = gen_of(a.session_gen)] {
        MessageBuffer msg;
        int status = tile ? vpg_hint(static_cast<int>(index), text.c_str(), visible, gen, msg.data(), msg.size())
                          : vpn_hint(text.c_str(), visible, gen, msg.data(), msg.size());
        return NativeAnswer{status, msg.text()};
      }));
  if (hinted.status != 0) return fail(refused_text("hint", hinted.status, hinted.message));
  return {};
}

Result<uint64_t> session_begin() { return on_main_thread<uint64_t>([] { return vpn_session_begin(); }); }

// Starts playback and answers with the values used, defaults filled in; leadRemainingSecs alone
// comes from the native side. A call without arguments uses a lead of 0.35 and reports 0 for media
// start, delay and window.
Result<ipc::Json> spike_start(const StartArgs& a) {
  double lead = a.lead_secs.value_or(0.35), media = a.media_start_secs.value_or(0),
         window = a.window_secs.value_or(0), delay = a.video_delay_secs.value_or(0);
  struct Out {
    NativeAnswer answer;
    double remaining = 0;
  };
  auto out = TOBREL_TRY(on_main_thread<Out>([=, gen = gen_of(a.session_gen)] {
    Out o;
    MessageBuffer msg;
    o.answer.status = vpn_start(gen, &o.remaining, msg.data(), msg.size(), lead, media, window, delay);
    o.answer.message = msg.text();
    return o;
  }));
  if (out.answer.status != 0) return fail(failed_text("start", out.answer.status, out.answer.message));
  return ipc::Json{{"leadRemainingSecs", finite_or_null(out.remaining)},
                   {"mediaStartSecs", finite_or_null(media)},
                   {"videoDelaySecs", finite_or_null(delay)},
                   {"windowSecs", finite_or_null(window)}};
}

// The lead has a default of its own in each command: 0.25 here, 0.15 in native_relock and 0.35 in
// spike_start.
Result<void> spike_seek(const SeekArgs& a) {
  auto sought = TOBREL_TRY(on_main_thread<NativeAnswer>([d = a.delta_secs, lead = a.lead_secs.value_or(0.25)] {
    MessageBuffer msg;
    int status = vpn_seek(msg.data(), msg.size(), d, lead);
    return NativeAnswer{status, msg.text()};
  }));
  if (sought.status != 0) return fail(failed_text("seek", sought.status, sought.message));
  return {};
}

Result<void> native_relock(const LeadArgs& a) {
  auto relocked = TOBREL_TRY(on_main_thread<NativeAnswer>([lead = a.lead_secs.value_or(0.15)] {
    MessageBuffer msg;
    int status = vpn_relock_now(msg.data(), msg.size(), lead);
    return NativeAnswer{status, msg.text()};
  }));
  if (relocked.status != 0) return fail(relocked.message);
  return {};
}

Result<void> set_loop(const EnabledArgs& a) {
  int status = TOBREL_TRY(on_main_thread<int>([on = a.enabled] { return vpn_set_loop(on); }));
  if (status != 0) return fail(std::string(k_no_native_session));
  return {};
}

Result<void> hold_paused(const HoldArgs& a) {
  // Zero is allowed; NaN and infinity are caught by the first test, as a plain comparison with 0
  // would let them through.
  if (!std::isfinite(a.media_secs) || a.media_secs < 0) return fail("hold time is not a position in this clip");
  auto held = TOBREL_TRY(on_main_thread<NativeAnswer>([secs = a.media_secs, gen = gen_of(a.session_gen)] {
    MessageBuffer msg;
    int status = vpn_hold(gen, msg.data(), msg.size(), secs);
    return NativeAnswer{status, msg.text()};
  }));
  if (held.status != 0) return fail(held.message);
  return {};
}

Result<ipc::Json> hold_state() {
  struct Out {
    int status = 0, on = 0, landed = 0;
    double target = 0, actual = 0;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([] {
    Out out;
    out.status = vpn_hold_state(&out.on, &out.landed, &out.target, &out.actual);
    return out;
  }));
  return ipc::Json{{"hasPlayer", o.status == 0},
                   {"active", o.on == 1},
                   {"done", o.landed == 1},
                   {"targetSecs", finite_or_null(o.target)},
                   {"actualSecs", finite_or_null(o.actual)}};
}

// Both native calls share one closure, so no other main-thread work comes between their figures.
// The rectangle is read afterwards, under its own lock.
Result<ipc::Json> spike_report() {
  struct Out {
    double current = 0, since = 0, residual = 0, loop = 0, delay = 0, media = 0;
    int seeks = 0, mounted = 0, loop_on = 0;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([] {
    Out out;
    vpn_report(&out.current, &out.since, &out.residual, &out.seeks, &out.mounted);
    vpn_loop_state(&out.loop, &out.delay, &out.media, &out.loop_on);
    return out;
  }));
  std::optional<WindowRect> rect = lock_playback_state()->overlay_rect;
  return ipc::Json{{"mounted", o.mounted == 1},
                   {"itemSecs", finite_or_null(o.current)},
                   {"sinceStartSecs", finite_or_null(o.since)},
                   {"offsetResidualSecs", finite_or_null(o.residual)},
                   {"seeks", o.seeks},
                   {"windowSecs", finite_or_null(o.loop)},
                   {"videoDelaySecs", finite_or_null(o.delay)},
                   {"startMediaSecs", finite_or_null(o.media)},
                   {"looping", o.loop_on == 1},
                   {"appkitRect", rect ? rect_json(*rect) : ipc::Json(nullptr)},
                   {"hostNow", vpn_host_now()},
                   {"generation", vpn_generation()},
                   {"note", "informational only — the verdict is the eye/ear, not this number"}};
}

Result<void> spike_teardown() {
  // Forgotten first, so a report made after this point shows no rectangle, even if the main-thread
  // call below fails.
  lock_playback_state()->overlay_rect.reset();
  TOBREL_TRY(on_main_thread<int>([] { return vpn_teardown(); }));
  return {};
}

// Either WAV may be left out and is then passed as an empty string. Both names are checked before
// the main thread is used, so a refused one leaves the native side untouched. The closure holds
// its own copies, which keeps the C pointers valid for the length of the call.
Result<void> audio_load(const AudioLoadArgs& a) {
  auto ref = TOBREL_TRY(native_text_arg(a.ref_wav.value_or("")));
  auto clip = TOBREL_TRY(native_text_arg(a.clip_wav.value_or("")));
  auto loaded = TOBREL_TRY(on_main_thread<NativeAnswer>([ref, clip, a] {
    MessageBuffer msg;
    int status = vpn_audio_load(ref.c_str(), clip.c_str(), gen_of(a.session_gen), msg.data(), msg.size(),
                                a.window_secs, a.clip_offset_secs, a.clip_trim_secs);
    return NativeAnswer{status, msg.text()};
  }));
  if (loaded.status != 0) return fail(failed_text("audio load", loaded.status, loaded.message));
  return {};
}

Result<void> audio_mix(const MixArgs& a) {
  int status = TOBREL_TRY(
      on_main_thread<int>([a] { return vpn_audio_mix(a.ref_gain, a.clip_gain, a.ref_pan, a.clip_pan); }));
  if (status != 0) return fail(std::string(k_no_audio_session));
  return {};
}

Result<void> audio_click() {
  auto clicked = TOBREL_TRY(on_main_thread<NativeAnswer>([] {
    MessageBuffer msg;
    int status = vpn_audio_click(msg.data(), msg.size());
    return NativeAnswer{status, msg.text()};
  }));
  if (clicked.status != 0) return fail(failed_text("click", clicked.status, clicked.message));
  return {};
}

Result<ipc::Json> set_video_audio(const VideoAudioArgs& a) {
  struct Out {
    int status = 0, muted = 0;
    double volume = 0;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([on = a.enabled, vol = a.volume.value_or(1.0)] {
    Out out;
    out.status = vpn_set_video_audio(on, vol);
    // Read back in the same closure, and only after a zero status, so the answer is the native
    // state and not an echo of the request.
    if (out.status == 0) vpn_video_audio_state(&out.muted, &out.volume);
    return out;
  }));
  if (o.status != 0) return fail(std::string(k_no_native_session));
  return ipc::Json{{"muted", o.muted == 1}, {"volume", finite_or_null(o.volume)}};
}

Result<ipc::Json> native_meters() {
  struct Out {
    double ref_rms = 0, ref_peak = 0, clip_rms = 0, clip_peak = 0;
    int live = 0, installed = 0, removed = 0, tap_live = 0;
  };
  auto o = TOBREL_TRY(on_main_thread<Out>([] {
    Out out;
    vpn_meters(&out.ref_rms, &out.ref_peak, &out.clip_rms, &out.clip_peak, &out.live);
    vpn_tap_counts(&out.installed, &out.removed, &out.tap_live);
    return out;
  }));
  return ipc::Json{{"ref", {{"rms", finite_or_null(o.ref_rms)}, {"peak", finite_or_null(o.ref_peak)}}},
                   {"clip", {{"rms", finite_or_null(o.clip_rms)}, {"peak", finite_or_null(o.clip_peak)}}},
                   {"tapsLive", o.live},
                   {"taps", {{"installed", o.installed}, {"removed", o.removed}, {"live", o.tap_live}}}};
}

// The closures write straight into this frame's counters by reference, which relies on
// on_main_thread returning only after the closure has run.
Result<ipc::Json> audio_nodes() {
  int attached = 0, playing = 0, created = 0, alive = 0, grains = 0, grains_alive = 0, lanes = 0;
  TOBREL_TRY(on_main_thread<int>([&] { return vpn_audio_node_counts(&attached, &playing); }));
  TOBREL_TRY(on_main_thread<int>([&] { return vpn_engine_counts(&created, &alive); }));
  TOBREL_TRY(on_main_thread<int>([&] { return vpn_grain_counts(&grains, &grains_alive, &lanes); }));
  return ipc::Json{{"attached", attached},       {"playing", playing},         {"enginesCreated", created},
                   {"enginesAlive", alive},      {"grainsCreated", grains},    {"grainsAlive", grains_alive},
                   {"grainLanes", lanes}};
}

Result<ipc::Json> audible_dump() {
  auto text = TOBREL_TRY(on_main_thread<std::string>([] {
    ReportBuffer buf;
    vpn_audible_dump(buf.data(), buf.size());
    return buf.text();
  }));
  return report_json(text);
}

// Sends one grain to the native side, made from the first k_grain_lanes usable lanes. Each
// successful answer carries the grain length and the fades. lanes stays 0 when no lane was usable,
// which is a success without a native call, and when the grain was superseded.
Result<ipc::Json> scrub_grain(const GrainArgs& a) {
  constexpr double fade_in = 0.005, fade_out = 0.01;
  // Held to 40 to 250 ms: 1.0 becomes 0.25, and zero, negative or non-finite lengths become 0.04.
  // Even that floor is longer than the two fades together, 0.015.
  double grain = std::isfinite(a.grain_secs) && a.grain_secs > 0 ? std::clamp(a.grain_secs, 0.04, 0.25) : 0.04;
  std::vector<LaneMixEntry> used;
  size_t cursor = 0;
  // The limit counts usable lanes, not given ones: a silent lane ahead of a good one takes no
  // slot. The else belongs to the inner if, so the loop also ends when the lanes run out.
  while (used.size() < k_grain_lanes)
    if (auto entry = next_lane_mix_entry(a.lanes, cursor)) used.push_back(std::move(*entry));
    else break;
  ipc::Json out{{"lanes", 0}, {"grainSecs", grain}, {"fadeInSecs", fade_in}, {"fadeOutSecs", fade_out}};
  if (used.empty()) return out;
  // Checked for every lane before the main thread is used, so one refused name fails the whole
  // grain instead of sending part of it.
  for (const auto& lane : used) TOBREL_TRY(native_text_arg(lane.wav));
  auto sent = TOBREL_TRY(on_main_thread<NativeAnswer>([&used, gen = gen_of(a.session_gen), grain] {
    // The native call takes five parallel arrays, so each lane must add to all five in the same
    // turn. The pointers are borrowed from the strings in used, which must not change until the
    // call returns.
    std::vector<const char*> wavs;
    std::vector<double> reads, offsets, gains, pans;
    for (const auto& lane : used) {
      wavs.push_back(lane.wav.c_str());
      reads.push_back(lane.file_offset_secs);
      offsets.push_back(lane.window_offset_secs);
      gains.push_back(lane.gain);
      pans.push_back(lane.pan);
    }
    MessageBuffer msg;
    // The buffer's size comes last here, apart from its data pointer, while the other calls pass
    // the two side by side. Check the order against the declaration when changing this call.
    int status = vpn_scrub_grain(wavs.data(), reads.data(), offsets.data(), gains.data(), pans.data(),
                                 static_cast<int>(used.size()), gen, msg.data(), grain, fade_in, fade_out, msg.size());
    return NativeAnswer{status, msg.text()};
  }));
  if (sent.status == 9) {
    out["superseded"] = true;
    return out;
  }
  if (sent.status != 0) return fail(failed_text("scrub grain", sent.status, sent.message));
  out["lanes"] = used.size();
  return out;
}

Result<uint64_t> ltc_mask_count(const PathArg& a) { return sync::lookup_ltc_channels(a.path).size(); }

using ipc::CommandKind;
using ipc::no_args;
using ipc::with_args;
// The names on the left are what callers send, and they differ from the handler names, so a
// handler can be renamed without touching a caller. A new command needs its handler, a row here
// and, if it takes arguments, a Describe specialisation placed ahead of this table.
const ipc::CommandRow k_player_rows[] = {
    {"native_spike_mount", CommandKind::sync, &with_args<RectArgs, spike_mount>},
    {"native_spike_rect", CommandKind::sync, &with_args<RectArgs, spike_rect>},
    {"native_spike_hidden", CommandKind::sync, &with_args<HiddenArgs, spike_hidden>},
    {"native_layer_reattach", CommandKind::sync, &with_args<RectArgs, layer_reattach>},
    {"native_layer_ready", CommandKind::sync, &no_args<layer_ready>},
    {"native_geometry_probe", CommandKind::sync, &with_args<ProbeArgs, geometry_report>},
    {"native_clip_state", CommandKind::sync, &no_args<clip_state>},
    {"native_spike_load", CommandKind::sync, &with_args<PathArg, spike_load>},
    {"native_ready", CommandKind::sync, &no_args<native_ready>},
    {"native_zoom", CommandKind::sync, &with_args<ZoomArgs, native_zoom>},
    {"native_zoom_state", CommandKind::sync, &no_args<zoom_state>},
    {"native_hint", CommandKind::sync, &with_args<HintArgs, native_hint>},
    {"native_session_begin", CommandKind::sync, &no_args<session_begin>},
    {"native_spike_start", CommandKind::sync, &with_args<StartArgs, spike_start>},
    {"native_spike_seek", CommandKind::sync, &with_args<SeekArgs, spike_seek>},
    {"native_relock", CommandKind::sync, &with_args<LeadArgs, native_relock>},
    {"native_set_loop", CommandKind::sync, &with_args<EnabledArgs, set_loop>},
    {"native_hold_paused", CommandKind::sync, &with_args<HoldArgs, hold_paused>},
    {"native_hold_state", CommandKind::sync, &no_args<hold_state>},
    {"native_spike_report", CommandKind::sync, &no_args<spike_report>},
    {"native_spike_teardown", CommandKind::sync, &no_args<spike_teardown>},
    {"native_audio_load", CommandKind::sync, &with_args<AudioLoadArgs, audio_load>},
    {"native_audio_mix", CommandKind::sync, &with_args<MixArgs, audio_mix>},
    {"native_audio_click", CommandKind::sync, &no_args<audio_click>},
    {"native_set_video_audio", CommandKind::sync, &with_args<VideoAudioArgs, set_video_audio>},
    {"native_meters", CommandKind::sync, &no_args<native_meters>},
    {"native_audio_nodes", CommandKind::sync, &no_args<audio_nodes>},
    {"native_audible_dump", CommandKind::sync, &no_args<audible_dump>},
    {"native_scrub_grain", CommandKind::sync, &with_args<GrainArgs, scrub_grain>},
    {"playback_ltc_mask_count", CommandKind::sync, &with_args<PathArg, ltc_mask_count>},
};

}  // namespace

std::span<const ipc::CommandRow> player_commands() { return k_player_rows; }

}  // namespace tobrel::playback
