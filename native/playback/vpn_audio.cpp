// The single player's sound side: the reference and clip lanes laid into one listening window,
// the sync click, the movie's own sound, meters and scrub grains.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>

#include "common/riff_wav.hpp"
#include "media/bridge_common.hpp"
#include "playback/vpg.hpp"
#include "playback/vpn.hpp"
#include "playback/vpn_state.hpp"

namespace tobrel::vpn {
namespace {

// slot_in_range tests against both sizes before g_meters is indexed, so a call with a bad group or
// slot does nothing instead of reaching past the arrays.
constexpr int k_groups = 3, k_slots = 16;
// vpn_scrub_grain looks at the first eight entries of its arrays and passes over the rest without
// an error.
constexpr size_t k_max_grain_lanes = 8;

// Whole 64-bit cells: the tap thread writes them while the main thread reads, without a lock.
struct MeterSlot {
  // The levels are kept as the bit patterns of doubles. The updates cell counts the blocks fed and
  // last_read is the count seen by the latest read, so equal counts mean that nothing new has come
  // in.
  std::atomic<uint64_t> rms{0}, peak{0}, updates{0}, last_read{0};
  // Zero bits are also the double 0.0, and equal counts make the next read report silence until a
  // block arrives.
  void clear() {
    rms = 0;
    peak = 0;
    updates = 0;
    last_read = 0;
  }
};
std::array<std::array<MeterSlot, k_slots>, k_groups> g_meters;
// Plain ints, unlike the slots, because the tap thread does not touch them. Installed equals
// removed plus live at all times, and the counts cover taps of all groups.
int g_taps_installed = 0, g_taps_removed = 0, g_taps_live = 0;

bool slot_in_range(int group, int slot) { return group >= 0 && group < k_groups && slot >= 0 && slot < k_slots; }
// Relaxed order keeps each value whole but sets no order between cells, so a reader may pair the
// rms of one block with the peak of the next.
double cell(const std::atomic<uint64_t>& c) { return std::bit_cast<double>(c.load(std::memory_order_relaxed)); }
void set_cell(std::atomic<uint64_t>& c, double v) { c.store(std::bit_cast<uint64_t>(v), std::memory_order_relaxed); }

std::optional<PcmBuffer> to_pcm(riff::WavSamples&& s) {
  PcmBuffer b;
  b.sample_rate = s.sample_rate;
  b.channels = std::move(s.channels);
  return b;
}

// Part of a lane file for a grain: from the read position, at most grain_secs long.
std::optional<PcmBuffer> read_grain_segment(const std::string& path, double read_secs, double grain_secs) {
  // The whole file is read and the part cut out afterwards. At 48000 Hz a read position of 1.5 s
  // and a grain of 0.08 s give start 72000 and 3840 frames.
  auto wav = riff::read_wav_file(path);
  if (!wav) return std::nullopt;
  const double r = wav->sample_rate;
  // Channel 0 gives the length for the whole file, so the copies below rely on the channels being
  // equally long.
  const long long length = wav->channels.empty() ? 0 : static_cast<long long>(wav->channels[0].size());
  if (r <= 0 || length <= 0) return std::nullopt;
  const long long start = std::llround(std::max(read_secs, 0.0) * r);
  const long long frames = std::llround(std::max(grain_secs, 0.0) * r);
  // A position at or past the end gives no segment, and the caller then leaves that lane out. One
  // just before the end gives a shorter segment, which the caller's window fills up with silence.
  if (start >= length || frames <= 0) return std::nullopt;
  const long long n = std::min(frames, length - start);
  PcmBuffer b;
  b.sample_rate = r;
  for (auto& ch : wav->channels) b.channels.emplace_back(ch.begin() + start, ch.begin() + start + n);
  return b;
}

}  // namespace

// vpn_start loops this buffer, so its length of one second makes one click per second. The tone is
// 1 kHz (2 pi times 1000 radians per second) at a level of 0.35 under a falling exponential.
std::optional<PcmBuffer> click_buffer(double r) {
  if (!(r > 0) || !std::isfinite(r)) return std::nullopt;
  const size_t frames = static_cast<size_t>(std::llround(r));
  PcmBuffer b;
  b.sample_rate = r;
  b.channels.assign(1, std::vector<float>(frames, 0.0f));
  for (size_t j = 0; j < frames; ++j) {
    double t = static_cast<double>(j) / r;
    // exp(-30 t) drops under 0.0001 after about 0.307 s, and the frames from there on keep the
    // zero they were assigned.
    double envelope = std::exp(-30 * t);
    if (envelope >= 0.0001) b.channels[0][j] = static_cast<float>(0.35 * envelope * std::sin(6283.185307179586 * t));
  }
  return b;
}

// Scales the samples in place. Both ramps are counted in frames and need each channel to hold as
// many frames as the buffer reports.
void apply_grain_fades(PcmBuffer& w, double fade_in_secs, double fade_out_secs) {
  const double r = w.sample_rate;
  const size_t n = w.frames();
  if (r <= 0 || n == 0) return;
  long long a = std::max(0LL, std::llround(std::max(fade_in_secs, 0.0) * r));
  long long b = std::max(0LL, std::llround(std::max(fade_out_secs, 0.0) * r));
  // Fades longer than the window are shrunk in proportion so that they meet without overlapping.
  // With 100 frames, a fade-in of 90 and a fade-out of 60 become 90 * 100 / 150 = 60 and 100 - 60
  // = 40.
  if (static_cast<unsigned long long>(a + b) > n) {
    a = static_cast<long long>(static_cast<double>(a) * static_cast<double>(n) / static_cast<double>(a + b));
    b = static_cast<long long>(n) - a;
  }
  for (auto& ch : w.channels) {
    // The ramp leaves out both 0 and 1: three frames get 0.25, 0.5 and 0.75, and the fourth is at
    // full level. The fade-out mirrors this, counting back from the last frame.
    for (long long j = 0; j < a; ++j) ch[j] *= static_cast<float>((j + 1.0) / (a + 1.0));
    for (long long k = 1; k <= b; ++k) ch[n - k] *= static_cast<float>(k / (b + 1.0));
  }
}

// Runs on the tap thread, so it touches nothing but its arguments and the atomic cells. It joins
// the channels by power: rms values of 0.3 and 0.4 give the square root of (0.09 + 0.16) / 2,
// about 0.354.
void meter_feed(int group, int slot, const float* const* channels, int channel_count, size_t frames) {
  if (!slot_in_range(group, slot) || !channels || channel_count <= 0 || frames == 0) return;
  double sum_squares = 0, total = 0, buffer_peak = 0;
  for (int c = 0; c < channel_count; ++c) {
    double rms = 0, peak = 0;
    // A channel that cannot be measured, such as a null pointer, drops out of both the sum and the
    // divisor, so it does not pull the level down.
    if (vpn_meter_measure(channels[c], static_cast<long long>(frames), &rms, &peak) != 0) continue;
    sum_squares += rms * rms * static_cast<double>(frames);
    total += static_cast<double>(frames);
    buffer_peak = std::max(buffer_peak, peak);
  }
  MeterSlot& m = g_meters[group][slot];
  set_cell(m.rms, total > 0 ? std::sqrt(sum_squares / total) : 0);
  // The rms is replaced by each block while the peak grows until a read sets it back to zero, so a
  // short burst between two reads still shows.
  set_cell(m.peak, std::max(cell(m.peak), buffer_peak));
  m.updates.fetch_add(1, std::memory_order_relaxed);
}

// The slot is cleared before the tap goes in, so levels of an earlier player do not show. The tap
// captures two indices and no pointer, and so does not depend on the caller's state.
void meter_install(AudioEngine& engine, int player_id, int group, int slot) {
  if (!slot_in_range(group, slot)) return;
  g_meters[group][slot].clear();
  engine.install_tap(player_id, [group, slot](const float* const* channels, int count, size_t frames) {
    meter_feed(group, slot, channels, count, frames);
  });
  ++g_taps_installed;
  ++g_taps_live;
}

// A null engine or a negative player id leaves the counts alone but still clears the slot. The tap
// comes off first, because a block arriving after the clear would leave a level behind.
void meter_remove(AudioEngine* engine, int player_id, int group, int slot) {
  if (engine && player_id >= 0 && g_taps_live > 0) {
    engine->remove_tap(player_id);
    ++g_taps_removed;
    --g_taps_live;
  }
  if (slot_in_range(group, slot)) g_meters[group][slot].clear();
}

// Also the clean-up for half-built lanes: missing players become -1 and are skipped, and a second
// call finds no engine and changes no count. Taps are removed while the engine and its players
// still exist, then players stop, then the engine.
void teardown_lanes() {
  LaneState& l = player().lanes;
  meter_remove(l.engine.get(), l.ref_player.value_or(-1), 0, 0);
  meter_remove(l.engine.get(), l.clip_player.value_or(-1), 0, 1);
  // The count of living engines goes down only if there was one, since this also runs when no
  // lanes were loaded.
  const bool had_engine = l.engine != nullptr;
  if (l.engine) {
    for (const auto& id : {l.ref_player, l.clip_player, l.click_player})
      if (id) l.engine->stop_player(*id);
    l.engine->stop();
  }
  l.ref_player.reset();
  l.clip_player.reset();
  l.click_player.reset();
  l.ref_window.reset();
  l.clip_window.reset();
  l.click.reset();
  if (had_engine) --l.engines_alive;
  l.engine.reset();
}

}  // namespace tobrel::vpn

using namespace tobrel::vpn;

// The error text is written on failure only; on success the caller's string stays as it was.
std::optional<PcmBuffer> vpn_read_wav(const std::string& path, std::string* error) {
  auto wav = tobrel::riff::read_wav_file(path);
  if (!wav) {
    if (error) *error = wav.error();
    return std::nullopt;
  }
  return to_pcm(std::move(*wav));
}

// Lays the source into a silent window of fixed length: the trim skips frames at its head, and the
// offset says where the rest begins. What does not fit is cut, and if nothing fits the result is a
// window of silence, not an empty optional.
std::optional<PcmBuffer> vpn_place_in_window(const PcmBuffer* s, double window_secs, double offset_secs,
                                             double trim_secs) {
  if (!s || s->sample_rate <= 0) return std::nullopt;
  const double r = s->sample_rate;
  const double f_real = std::round(r * window_secs);
  // The comparison is written so that NaN fails it too. The upper limit is the largest 32-bit
  // unsigned frame count.
  if (!(f_real >= 1) || f_real > 4294967295.0) return std::nullopt;
  const long long f = static_cast<long long>(f_real);
  PcmBuffer w;
  w.sample_rate = r;
  w.channels.assign(s->channels.size(), std::vector<float>(f, 0.0f));
  const long long n = static_cast<long long>(s->frames());
  const long long t = std::max(0LL, std::llround(r * trim_secs));
  if (n - t <= 0) return w;
  // At 1000 Hz with a 2 s window, a 1 s source, trim 0.25 and offset 0.5, source frames 250 to 999
  // land at window frames 500 to 1249. With offset -0.5 reading starts at frame 750, and 250
  // frames land at the window's start.
  const long long o = std::llround(r * offset_secs);
  const long long d = std::max(0LL, o);
  const long long room = f - d;
  if (room <= 0) return w;
  // A negative offset skips that much more of the head rather than writing before the window.
  const long long p = t + std::max(0LL, -o);
  if (p >= n) return w;
  const long long count = std::min(room, n - p);
  for (size_t c = 0; c < w.channels.size(); ++c)
    std::copy_n(s->channels[c].begin() + p, count, w.channels[c].begin() + d);
  return w;
}

// Replaces both lanes, and with them the click, which shares their engine; vpn_audio_click
// therefore has to come after this call. The sound is prepared here but begins with vpn_start.
int vpn_audio_load(const char* ref_wav, const char* clip_wav, uint64_t session_gen, char* msg, long long size,
                   double window_secs, double clip_offset, double clip_trim) {
  PlayerState& p = player();
  // Tested before the teardown, so a call from an old session cannot take away the lanes of the
  // current one.
  if (session_gen != 0 && session_gen != p.session_gen) return answer(9, "superseded", msg, size);
  if (!(window_secs > 0.05)) return answer(5, "bad window length", msg, size);
  // From here on the old lanes are gone, even if a file below turns out to be unreadable.
  teardown_lanes();
  std::optional<PcmBuffer> ref, clip;
  std::string why;
  if (ref_wav && *ref_wav) {
    ref = vpn_read_wav(ref_wav, &why);
    if (!ref) return answer(6, why.empty() ? "ref wav unreadable" : why, msg, size);
  }
  if (clip_wav && *clip_wav) {
    clip = vpn_read_wav(clip_wav, &why);
    if (!clip) return answer(7, why.empty() ? "clip wav unreadable" : why, msg, size);
  }
  LaneState& l = p.lanes;
  // The reference fills the window from its start, and only the clip is shifted and trimmed. Both
  // windows have the same length in seconds, so the loops stay together.
  if (ref) l.ref_window = vpn_place_in_window(&*ref, window_secs, 0, 0);
  if (clip) l.clip_window = vpn_place_in_window(&*clip, window_secs, clip_offset, clip_trim);
  // Two absent or empty paths count as success and leave no engine; vpn_start then runs the
  // picture alone.
  if (!l.ref_window && !l.clip_window) return 0;
  if (platform()) l.engine = platform()->make_audio_engine();
  if (!l.engine) {
    // The windows placed above have to go as well, since vpn_start refuses to run when it finds a
    // window without an engine.
    teardown_lanes();
    return answer(4, "audio engine failed to start", msg, size);
  }
  ++l.engines_created;
  ++l.engines_alive;
  if (l.ref_window) {
    l.ref_player = l.engine->add_player(*l.ref_window, true);
    meter_install(*l.engine, *l.ref_player, 0, 0);
  }
  if (l.clip_window) {
    l.clip_player = l.engine->add_player(*l.clip_window, true);
    meter_install(*l.engine, *l.clip_player, 0, 1);
  }
  // Engine and taps are already counted at this point, so a failed start goes through the teardown
  // to bring the live counts down again.
  if (auto started = l.engine->start(); !started) {
    std::string text = started.error().empty() ? "audio engine failed to start" : started.error();
    teardown_lanes();
    return answer(4, text, msg, size);
  }
  return 0;
}

// Needs both lanes; with one of them missing it returns 1 and changes nothing.
int vpn_audio_mix(double ref_gain, double clip_gain, double ref_pan, double clip_pan) {
  LaneState& l = player().lanes;
  if (!l.engine || !l.ref_player || !l.clip_player) return 1;
  l.engine->set_volume(*l.ref_player, ref_gain);
  l.engine->set_volume(*l.clip_player, clip_gain);
  l.engine->set_pan(*l.ref_player, ref_pan);
  l.engine->set_pan(*l.clip_player, clip_pan);
  return 0;
}

// Uses the lanes' engine if there is one and otherwise makes its own. A click that is already
// there is kept, so repeated calls add no further player.
int vpn_audio_click(char* msg, long long size) {
  LaneState& l = player().lanes;
  if (!l.engine) {
    if (platform()) l.engine = platform()->make_audio_engine();
    if (!l.engine) return answer(4, "audio engine failed to start", msg, size);
    ++l.engines_created;
    ++l.engines_alive;
  }
  if (l.click_player) return 0;
  // Built at the engine's output rate, so the engine has to exist before the click can be made.
  auto click = click_buffer(l.engine->output_rate());
  if (!click) return answer(3, "could not build click buffer", msg, size);
  l.click = std::move(click);
  l.click_player = l.engine->add_player(*l.click, false);
  if (!l.engine->running()) {
    if (auto started = l.engine->start(); !started)
      return answer(4, started.error().empty() ? "audio engine failed to start" : started.error(), msg, size);
  }
  return 0;
}

int vpn_set_video_audio(bool enabled, double volume) {
  PlayerState& p = player();
  if (!p.movie) return 1;
  // NaN is caught first because std::clamp would pass it through. A volume of 0 also mutes the
  // movie. vpn_load and vpn_hold silence the movie, so this has to be called again after them.
  double v = std::isnan(volume) ? 0 : std::clamp(volume, 0.0, 1.0);
  p.movie->set_muted(!enabled || v <= 0);
  p.movie->set_volume(enabled ? v : 0);
  return 0;
}

int vpn_video_audio_state(int* muted, double* volume) {
  const PlayerState& p = player();
  if (muted) *muted = p.movie && p.movie->muted() ? 1 : 0;
  if (volume) *volume = p.movie ? p.movie->volume() : 0;
  return p.movie ? 0 : 1;
}

// Both results are zeroed before the input is checked, so a refused call still leaves defined
// values. Samples 0.6 and -0.8 give an rms of about 0.707 and a peak of 0.8.
int vpn_meter_measure(const float* samples, long long count, double* rms, double* peak) {
  if (rms) *rms = 0;
  if (peak) *peak = 0;
  if (!samples || count <= 0) return 1;
  double top = 0, sum = 0;
  for (long long i = 0; i < count; ++i) {
    double v = samples[i];
    if (!std::isfinite(v)) continue;  // left out of the sums, still counted in the divisor
    top = std::max(top, std::fabs(v));
    sum += v * v;
  }
  if (rms) *rms = std::sqrt(sum / static_cast<double>(count));
  if (peak) *peak = top;
  return 0;
}

// Reading uses the levels up: a second read before the next block gives zeros. Two readers of one
// slot would therefore take levels from each other.
void vpn_meter_read(int group, int slot, double* rms, double* peak) {
  double r = 0, pk = 0;
  if (slot_in_range(group, slot)) {
    MeterSlot& m = g_meters[group][slot];
    // The count is taken before the levels, so a block that arrives in between still counts as new
    // at the next read.
    uint64_t updates = m.updates.load(std::memory_order_relaxed);
    if (updates != m.last_read.load(std::memory_order_relaxed)) {
      r = cell(m.rms);
      pk = cell(m.peak);
      m.last_read.store(updates, std::memory_order_relaxed);
    }
    set_cell(m.peak, 0);
  }
  if (rms) *rms = r;
  if (peak) *peak = pk;
}

int vpn_meters(double* ref_rms, double* ref_peak, double* clip_rms, double* clip_peak, int* live_taps) {
  vpn_meter_read(0, 0, ref_rms, ref_peak);
  vpn_meter_read(0, 1, clip_rms, clip_peak);
  if (live_taps) *live_taps = g_taps_live;
  return 0;
}

int vpn_tap_counts(int* installed, int* removed, int* live) {
  if (installed) *installed = g_taps_installed;
  if (removed) *removed = g_taps_removed;
  if (live) *live = g_taps_live;
  return 0;
}

// Builds one short window per usable lane, plays them together on an engine of their own, and has
// that engine dropped by whichever comes first, a lane's callback or the timer.
int vpn_scrub_grain(const char* const* wavs, const double* read_secs, const double* window_offsets,
                    const double* gains, const double* pans, int lane_count, uint64_t session_gen, char* msg,
                    double grain_secs, double fade_in_secs, double fade_out_secs, long long size) {
  PlayerState& p = player();
  if (session_gen != 0 && session_gen != p.session_gen) return answer(9, "superseded", msg, size);
  // Comes ahead of the remaining checks, so a request with a bad length or without lanes still
  // silences the grain that is sounding.
  vpn_grain_kill();
  if (!(grain_secs > 0.001) || !std::isfinite(grain_secs)) return answer(5, "grain length is not a duration", msg, size);
  if (!wavs || lane_count < 1) return 0;
  struct Lane {
    PcmBuffer window;
    double gain, pan;
  };
  std::vector<Lane> lanes;
  const size_t count = std::min<size_t>(lane_count, k_max_grain_lanes);
  for (size_t i = 0; i < count; ++i) {
    if (!wavs[i] || !*wavs[i]) continue;
    // A gain of zero, below zero or NaN skips the lane before its file is read.
    if (gains && !(gains[i] > 0)) continue;
    auto segment = read_grain_segment(wavs[i], read_secs ? read_secs[i] : 0, grain_secs);
    if (!segment) continue;
    // All windows get the full grain length, whatever the segment holds. With a grain of 0.1 s and
    // an offset of 0.04 s, the lane is silent for 0.04 s and plays the first 0.06 s of its
    // segment.
    auto window = vpn_place_in_window(&*segment, grain_secs, window_offsets ? window_offsets[i] : 0, 0);
    if (!window) continue;
    apply_grain_fades(*window, fade_in_secs, fade_out_secs);
    double pan = pans && std::isfinite(pans[i]) ? std::clamp(pans[i], -1.0, 1.0) : 0;
    lanes.push_back({std::move(*window), gains ? std::min(gains[i], 1.0) : 1.0, pan});
  }
  if (lanes.empty()) return 0;

  GrainState& g = p.grain;
  if (platform()) g.engine = platform()->make_audio_engine();
  if (!g.engine) return answer(4, "grain engine failed to start", msg, size);
  ++g.created;
  ++g.alive;
  for (const Lane& lane : lanes) {
    int id = g.engine->add_player(lane.window, true);
    g.engine->set_volume(id, lane.gain);
    g.engine->set_pan(id, lane.pan);
    g.players.push_back(id);
  }
  if (auto started = g.engine->start(); !started) {
    std::string text = started.error().empty() ? "grain engine failed to start" : started.error();
    vpn_grain_kill();
    return answer(4, text, msg, size);
  }
  g.last_lanes = static_cast<int>(lanes.size());
  // Taken after the kill above, so it names this grain. If a newer grain has raised the number by
  // the time a callback runs, the callback does nothing; after the first kill the remaining
  // callbacks of this grain do nothing either.
  const uint64_t gen = g.kill_gen;
  auto kill_if_current = [gen] {
    if (player().grain.kill_gen == gen) vpn_grain_kill();
  };
  for (size_t i = 0; i < lanes.size(); ++i) g.engine->play_once(g.players[i], lanes[i].window, kill_if_current);
  // Ends the grain even if no lane reports back: a grain of 0.08 s is dropped after 0.38 s at the
  // latest.
  platform()->after(grain_secs + 0.3, kill_if_current);
  return 0;
}

void vpn_grain_kill() {
  GrainState& g = player().grain;
  // Raised even when no grain is alive, which turns callbacks still waiting from earlier grains
  // into no-ops.
  ++g.kill_gen;
  if (g.engine) {
    for (int id : g.players) g.engine->stop_player(id);
    g.engine->stop();
    --g.alive;
  }
  g.players.clear();
  g.engine.reset();
  g.last_lanes = 0;
}

int vpn_engine_counts(int* created, int* alive) {
  const LaneState& l = player().lanes;
  if (created) *created = l.engines_created;
  if (alive) *alive = l.engines_alive;
  return 0;
}

int vpn_grain_counts(int* created, int* alive, int* lanes) {
  const GrainState& g = player().grain;
  if (created) *created = g.created;
  if (alive) *alive = g.alive;
  if (lanes) *lanes = g.last_lanes;
  return 0;
}

// Counts the click along with the two lanes, so both results lie between 0 and 3.
int vpn_audio_node_counts(int* attached, int* playing) {
  const LaneState& l = player().lanes;
  int a = 0, on = 0;
  for (const auto& id : {l.ref_player, l.clip_player, l.click_player}) {
    if (!id || !l.engine) continue;
    ++a;
    if (l.engine->playing(*id)) ++on;
  }
  if (attached) *attached = a;
  if (playing) *playing = on;
  return 0;
}

int vpn_audible_dump(char* text, long long size) {
  if (!text || size < 1) return 1;
  const PlayerState& p = player();
  const LaneState& l = p.lanes;
  int group_alive = 0;
  vpg_engine_counts(nullptr, &group_alive);
  // The existence test comes first in each expression, so the engine is not asked about a player
  // that is missing. The attached field repeats it.
  auto lane = [&](const char* name, const std::optional<int>& id) {
    bool exists = id && l.engine;
    return fmt::format("{{\"name\":\"{}\",\"exists\":{},\"attached\":{},\"playing\":{},\"volume\":{:.3f}}}", name,
                       exists, exists, exists && l.engine->playing(*id), exists ? l.engine->volume(*id) : 0.0);
  };
  std::string j = fmt::format(
      "{{\"enginesCreated\":{},\"enginesAlive\":{},\"groupEnginesAlive\":{},"
      "\"grain\":{{\"created\":{},\"alive\":{},\"lanes\":{}}},"
      "\"taps\":{{\"installed\":{},\"removed\":{},\"live\":{}}},\"engine\":\"{}\",\"engineRunning\":{},"
      "\"lanes\":[{},{},{}],\"player\":{{\"exists\":{},\"muted\":{},\"volume\":{:.3f},\"rate\":{:.3f}}}}}",
      l.engines_created, l.engines_alive, group_alive, p.grain.created, p.grain.alive, p.grain.last_lanes, g_taps_installed,
      g_taps_removed, g_taps_live, l.engine ? fmt::format("{}", fmt::ptr(l.engine.get())) : "0x0",
      l.engine && l.engine->running(), lane("ref", l.ref_player), lane("clip", l.clip_player),
      lane("click", l.click_player), p.movie != nullptr, p.movie && p.movie->muted(),
      p.movie ? p.movie->volume() : 0.0, p.movie ? p.movie->rate() : 0.0);
  tobrel::media::copy_bridge_message(j, text, size);
  return 0;
}
