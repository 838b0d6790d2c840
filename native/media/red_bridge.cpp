/*
 * Reads RED clips through an SDK function table that is loaded and initialised once per process.
 * The exported calls check their arguments, open a clip that closes itself on return, and, where
 * pictures are wanted, derive a plan of scale, mode and output size before decoding. Stills go
 * through one shared decode-and-write step. Sequences try the GPU first when it is loaded and
 * allowed, then the CPU, and send packed BGRA frames to a descriptor. Failures come back as
 * negative codes, with a message where the call has a buffer for one.
 */
#include "media/red_bridge.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/log.hpp"
#include "media/red_sdk_state.hpp"
#include "media/sdk_library.hpp"

namespace tobrel::media::red {

// The first call decides everything: its folder and the environment at that moment are kept, and
// later calls get the same state whatever folder they pass. Concurrent first callers wait in
// call_once until the state is complete, so it can be read afterwards without a lock.
const SdkState& ensure_red_sdk(const char* folder) {
  static SdkState state;
  static std::once_flag once;
  std::call_once(once, [&] {
    state.folder = folder ? folder : "";
    const char* cpu = std::getenv("TOBREL_RED_CPU");
    state.cpu_only = cpu && std::strcmp(cpu, "1") == 0;
    SdkSymbol sym = load_sdk_symbol(state.folder, RED_SDK_LIBRARY_FILE, RED_SDK_API_SYMBOL);
    const red_api* api = sym.address ? reinterpret_cast<red_api_fn>(sym.address)() : nullptr;
    // A table of another version could have its members at other places, so nothing but the
    // version is read before this test. On failure state.api is left unset and missing holds the
    // reason.
    if (!api || api->abi_version != RED_SDK_ABI_VERSION) {
      state.missing = sym.address ? "unsupported SDK interface version" : sym.reason;
      logf("[red]", "RED R3D SDK is not installed ({})", state.missing);
      return;
    }
    state.api = api;
    if (state.cpu_only) {
      state.status = api->initialize_sdk(state.folder.c_str(), RED_OPTION_NONE);
      return;
    }
    state.status = api->initialize_sdk(state.folder.c_str(), RED_OPTION_GPU);
    if (state.status != 0) {
      // A failed GPU initialisation is finalised before the SDK is started again without the GPU.
      // The status kept is that of the second attempt, and gpu_loaded stays unset, which sends
      // sequences to the CPU.
      api->finalize_sdk();
      state.status = api->initialize_sdk(state.folder.c_str(), RED_OPTION_NONE);
    } else {
      state.gpu_loaded = true;
    }
  });
  return state;
}

}  // namespace tobrel::media::red

namespace {

using namespace tobrel::media;
using red::SdkState;

// A null buffer is accepted because some callers want only the status code. The text in missing
// separates an SDK that could not be loaded from one that loaded but failed to initialise.
void sdk_failure_message(const SdkState& s, char* message, size_t size) {
  if (!message || size == 0) return;
  if (!s.missing.empty())
    format_bridge_message(message, size, "InitializeSdk failed (status=%d, path=%s): RED R3D SDK is not installed (%s)",
                          s.status, s.folder.c_str(), s.missing.c_str());
  else
    format_bridge_message(message, size, "InitializeSdk failed (status=%d, path=%s)", s.status,
                          s.folder.c_str());
}

// Owns the open clip and closes it when the calling function returns, on error paths too. Copying
// is deleted, since two owners would close the same handle twice.
struct Clip {
  const red_api* api = nullptr;
  red_clip* clip = nullptr;
  Clip() = default;
  Clip(const Clip&) = delete;
  ~Clip() {
    if (clip) api->clip_close(clip);
  }
};

// Initialises the SDK and opens the clip; 0, -5 or -12 with the message written.
int open_clip(const char* path, const char* folder, Clip& c, char* message, size_t size) {
  const SdkState& s = red::ensure_red_sdk(folder);
  if (!s.api || s.status != 0) {
    sdk_failure_message(s, message, size);
    return -5;
  }
  c.api = s.api;
  c.clip = s.api->clip_open(path);
  // The handle is stored before its status is asked, so a clip that opened with an error is still
  // closed by the destructor. A null handle is reported as status -1.
  int32_t status = c.clip ? s.api->clip_status(c.clip) : -1;
  if (status != 0) {
    format_bridge_message(message, size, "Clip load failed (status=%d)", status);
    return -12;
  }
  return 0;
}

int check_dimensions(const Clip& c, char* message, size_t size) {
  size_t w = c.api->clip_width(c.clip), h = c.api->clip_height(c.clip);
  if (w == 0 || h == 0) {
    format_bridge_message(message, size, "Clip has invalid dimensions (%zux%zu)", w, h);
    return -13;
  }
  return 0;
}

// Must stay in step with pick_raw_decode_scale, which returns 8, 4 or 2: the output size is
// computed from the divisor, while the SDK decodes by the mode.
uint32_t mode_for(uint32_t divisor) {
  return divisor == 8 ? RED_MODE_EIGHTH_GOOD : divisor == 4 ? RED_MODE_QUARTER_GOOD : RED_MODE_HALF_GOOD;
}

// What decoding needs to know about a clip; width and height are the reduced output size, not the
// clip's own.
struct Plan {
  uint32_t divisor = 8, mode = RED_MODE_EIGHTH_GOOD, width = 0, height = 0;
  size_t frames = 0;
  float fps = 0;
};

// Divisor, mode and output size for a requested width; -14 when the size underflows.
int plan_for(const Clip& c, uint32_t requested_width, Plan& p, char* message, size_t size) {
  const size_t w = c.api->clip_width(c.clip), h = c.api->clip_height(c.clip);
  p.divisor = pick_raw_decode_scale(static_cast<uint32_t>(w), requested_width);
  p.mode = mode_for(p.divisor);
  // Division rounds down. An 8192x4320 clip asked for 1920 gets divisor 4 and so 2048x1080; a clip
  // 6 pixels wide at divisor 8 would give 0 and is refused below.
  p.width = static_cast<uint32_t>(w / p.divisor);
  p.height = static_cast<uint32_t>(h / p.divisor);
  p.frames = c.api->clip_video_frame_count(c.clip);
  p.fps = c.api->clip_video_audio_framerate(c.clip);
  if (p.width == 0 || p.height == 0) {
    format_bridge_message(message, size, "Output dimensions underflowed at 1/%u scale", p.divisor);
    return -14;
  }
  return 0;
}

// The opening every decoding call shares: the clip, its dimensions and the plan for the width.
int open_with_plan(const char* path, const char* folder, uint32_t requested_width, Clip& c, Plan& p, char* message,
                   size_t size) {
  // Order matters: the dimension check runs before the plan, so a clip reporting zero size gets
  // -13 and not the underflow code -14.
  if (int rc = open_clip(path, folder, c, message, size)) return rc;
  if (int rc = check_dimensions(c, message, size)) return rc;
  return plan_for(c, requested_width, p, message, size);
}

int check_timing(const Plan& p, char* message, size_t size) {
  // The negated comparison also refuses a NaN rate. Passing this check guarantees at least one
  // frame, which frame_at_time needs because it computes frames - 1.
  if (p.frames == 0 || !(p.fps > 0)) {
    format_bridge_message(message, size, "Clip has no decodable frame timing (count=%zu, rate=%.3f)",
                          p.frames, p.fps);
    return -16;
  }
  return 0;
}

// Memory from aligned_alloc has to go back through free, not through the delete that unique_ptr
// would use by default.
struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;

AlignedBuffer aligned_buffer(size_t alignment, size_t bytes) {
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 16 become
  // 112. A size of 0 becomes one alignment unit, so null means only that allocation failed.
  size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  return AlignedBuffer(static_cast<uint8_t*>(std::aligned_alloc(alignment, rounded ? rounded : alignment)));
}

// Cuts the text to fit and terminates it. Null text leaves the target untouched, which for
// metadata means the empty string set beforehand. The size must be at least 1.
void copy_text(const char* text, char* out, size_t size) {
  if (!text) return;
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

int decode_to_jpeg(const Clip& c, const Plan& p, size_t frame, const char* jpeg, char* message,
                   size_t size, bool thumbnail, double time_secs) {
  // Four bytes per pixel with no row padding; the stride passed to write_jpeg below relies on
  // this.
  const size_t bytes = static_cast<size_t>(p.width) * p.height * 4;
  AlignedBuffer buf = aligned_buffer(16, bytes);
  if (!buf) {
    format_bridge_message(message, size, "Failed to allocate %u-byte decode buffer", static_cast<unsigned>(bytes));
    return -15;
  }
  int32_t status = c.api->clip_decode_video_frame(c.clip, frame, p.mode, RED_PIXEL_BGRA_8BIT, buf.get(), bytes);
  // A thumbnail may show a different frame, so on status 5 it tries frame 0 instead. With a single
  // frame the middle is already frame 0, and a second try would be pointless. A grab at a given
  // time has no such retry, as it would show the wrong moment.
  if (thumbnail && status == 5 && p.frames > 1)
    status = c.api->clip_decode_video_frame(c.clip, 0, p.mode, RED_PIXEL_BGRA_8BIT, buf.get(), bytes);
  if (status != 0) {
    if (thumbnail)
      format_bridge_message(message, size, "DecodeVideoFrame failed (status=%d, frame=%zu)", status, frame);
    else
      format_bridge_message(message, size, "DecodeVideoFrame failed (status=%d, frame=%zu, time=%.3fs)",
                            status, frame, time_secs);
    return -20;
  }
  // The BGRA data is passed as bgrx, so its fourth byte does not affect the picture. The detailed
  // cause from write_jpeg is replaced by a fixed text.
  if (!write_jpeg(jpeg, buf.get(), p.width, p.height, static_cast<size_t>(p.width) * 4, PixelLayout::bgrx).empty()) {
    copy_bridge_message("JPEG write failed", message, static_cast<long long>(size));
    return -21;
  }
  return 0;
}

}  // namespace

namespace tobrel::media {

// Reads the window from the environment on each call and keeps it within 1..8, with 2 as the
// default. "4" gives 4 and "12" gives 8, while "0", "-1" and "4x" give 2.
int red_metal_decode_window() {
  const char* v = std::getenv("TOBREL_RED_GPU_WINDOW");
  if (!v || !*v) return 2;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // end == v means no digits were found; a character left at end means trailing text, which
  // rejects the whole value.
  if (end == v || *end != '\0' || n <= 0) return 2;
  return static_cast<int>(std::min(n, 8L));
}

}  // namespace tobrel::media

extern "C" {

// Returns 0 when the SDK is usable and -5 when it is not. The first call also performs the
// initialisation.
int red_sdk_unavailable(const char* folder, char* message, size_t size) {
  const SdkState& s = red::ensure_red_sdk(folder);
  if (s.api && s.status == 0) return 0;
  sdk_failure_message(s, message, size);
  return -5;
}

// Answers 1 for the GPU path and 0 for the CPU; cpu_only wins even if the GPU is loaded.
int red_decoder_plan(int cpu_only, int metal_loaded) { return !cpu_only && metal_loaded ? 1 : 0; }

// The CPU loop starts again at frame 0, so falling back after even one written frame would put
// that frame into the stream twice.
int red_gpu_fallback_allowed(uint64_t frames_written) { return frames_written == 0 ? 1 : 0; }

int red_read_metadata(const char* path, const char* folder, R3dMetadataRecord* out) {
  if (!out) return -1;
  // Cleared first, so values the clip does not carry read as 0 or empty text, and error_text is
  // empty on success.
  std::memset(out, 0, sizeof *out);
  if (!path || !folder) {
    copy_bridge_message("null argument", out->error_text, sizeof out->error_text);
    return -1;
  }
  Clip c;
  if (int rc = open_clip(path, folder, c, out->error_text, sizeof out->error_text)) return rc;
  const red_api* api = c.api;
  out->width = static_cast<uint32_t>(api->clip_width(c.clip));
  out->height = static_cast<uint32_t>(api->clip_height(c.clip));
  out->fps = api->clip_video_audio_framerate(c.clip);
  out->frame_count = api->clip_video_frame_count(c.clip);
  out->audio_channels = static_cast<uint32_t>(api->clip_audio_channel_count(c.clip));
  if (api->clip_metadata_exists(c.clip, "samplerate"))
    out->audio_sample_rate = api->clip_metadata_int(c.clip, "samplerate");
  if (api->clip_metadata_exists(c.clip, "sample_size"))
    out->audio_sample_size = api->clip_metadata_int(c.clip, "sample_size");
  // The clip's own preference picks the timecode: value 1 selects the absolute one, while another
  // value or no entry selects the edge timecode. Both are taken at frame 0.
  const bool time_of_day = api->clip_metadata_exists(c.clip, "user_timecode_preference") &&
                           api->clip_metadata_int(c.clip, "user_timecode_preference") == 1;
  copy_text(time_of_day ? api->clip_absolute_timecode(c.clip, 0) : api->clip_edge_timecode(c.clip, 0),
            out->start_timecode, sizeof out->start_timecode);
  struct Item { const char* key; char* out; size_t size; };
  // Each entry pairs a metadata key with its field and that field's size, so the copy is cut to
  // the right length.
  for (const Item& item : {Item{"camera_id", out->camera_id, sizeof out->camera_id},
                           Item{"reel_id_full", out->reel_id_full, sizeof out->reel_id_full},
                           Item{"reel_id", out->reel_id, sizeof out->reel_id}})
    if (api->clip_metadata_exists(c.clip, item.key))
      copy_text(api->clip_metadata_string(c.clip, item.key), item.out, item.size);
  return 0;
}

int red_validate(const char* path, const char* folder) {
  if (!path || !folder) return -1;
  Clip c;
  return open_clip(path, folder, c, nullptr, 0);
}

// Answers 0 for a null path or an unusable SDK, so 0 does not tell these cases apart. No clip is
// opened, and a null folder is accepted because ensure_red_sdk treats it as empty.
int red_identify_file(const char* path, const char* folder) {
  if (!path) return 0;
  const SdkState& s = red::ensure_red_sdk(folder);
  if (!s.api || s.status != 0) return 0;
  return s.api->identify_file(path);
}

int red_extract_thumbnail(const char* path, const char* folder, const char* jpeg, char* message, size_t size) {
  if (!path || !folder || !jpeg || !message || size == 0) return -1;
  Clip c;
  Plan p;
  if (int rc = open_with_plan(path, folder, 0, c, p, message, size)) {
    // Width 0 selects an eighth, so the general underflow message is replaced by one naming that
    // scale.
    if (rc == -14) copy_bridge_message("Output dimensions underflowed at eighth scale", message, static_cast<long long>(size));
    return rc;
  }
  // Takes the middle frame: 50 of 101. Timing is not checked here, since no time is converted to a
  // frame; a clip reporting no frames leads to an attempt at frame 0.
  return decode_to_jpeg(c, p, p.frames / 2, jpeg, message, size, true, 0);
}

int red_extract_frame_jpeg(const char* path, const char* folder, uint32_t requested_width,
                           const char* jpeg, char* message, size_t size, double time_secs) {
  if (!path || !folder || !jpeg || !message || size == 0) return -1;
  Clip c;
  Plan p;
  if (int rc = open_with_plan(path, folder, requested_width, c, p, message, size)) return rc;
  // Has to come before frame_at_time, whose frames - 1 would wrap around for an empty clip.
  if (int rc = check_timing(p, message, size)) return rc;
  const size_t frame = static_cast<size_t>(frame_at_time(time_secs, p.fps, p.frames));
  return decode_to_jpeg(c, p, frame, jpeg, message, size, false, time_secs);
}

// Reports what red_decode_sequence_bgra will send for the same width, since both use
// open_with_plan. The count is that of the whole clip, before any frame limit. Outputs are written
// only on success, and out_divisor may be null.
int red_probe_decode_plan(const char* path, const char* folder, uint32_t requested_width,
                          uint32_t* out_width, uint32_t* out_height, double* out_fps,
                          uint64_t* out_frame_count, uint32_t* out_divisor, char* message, size_t size) {
  if (!path || !folder || !out_width || !out_height || !out_fps || !out_frame_count || !message || size == 0)
    return -1;
  Clip c;
  Plan p;
  if (int rc = open_with_plan(path, folder, requested_width, c, p, message, size)) return rc;
  if (int rc = check_timing(p, message, size)) return rc;
  *out_width = p.width;
  *out_height = p.height;
  *out_fps = p.fps;
  *out_frame_count = p.frames;
  if (out_divisor) *out_divisor = p.divisor;
  return 0;
}

int red_decode_sequence_bgra(const char* path, const char* folder, uint32_t requested_width,
                             uint64_t frame_limit, int fd, void* context, FrameProgressFn progress,
                             char* message, size_t size) {
  if (!path || !folder || !message || size == 0) return -1;
  Clip c;
  Plan p;
  if (int rc = open_with_plan(path, folder, requested_width, c, p, message, size)) return rc;
  // Only the frame count matters here; unlike the probe, a sequence is decoded without looking at
  // the frame rate.
  if (p.frames == 0) {
    copy_bridge_message("Clip reports zero frames", message, static_cast<long long>(size));
    return -16;
  }
  // A limit of 0, or one beyond the clip, means the whole clip: for 100 frames, 24 gives 24 and
  // 250 gives 100.
  const uint64_t n = frame_limit != 0 && frame_limit <= p.frames ? frame_limit : p.frames;
  // The SDK is already initialised by open_clip, so this only fetches the shared state.
  const SdkState& s = red::ensure_red_sdk(folder);
  if (red_decoder_plan(s.cpu_only, s.gpu_loaded)) {
    uint64_t written = 0;
    // The GPU path has its own buffer, so a failure that the CPU then makes good goes to the log
    // and not into the caller's message.
    char gpu_message[512] = "";
    int rc = red_metal_decode_sequence(c.api, c.clip, p.mode, p.width, p.height, n, fd, context,
                                       progress, &written, gpu_message, sizeof gpu_message);
    if (rc == 0) return 0;
    if (!red_gpu_fallback_allowed(written)) {
      copy_bridge_message(gpu_message, message, static_cast<long long>(size));
      return rc;
    }
    tobrel::logf("[red]", "GPU decode unavailable for this run, using CPU: {}", gpu_message);
  }
  const size_t bytes = static_cast<size_t>(p.width) * 4 * p.height;
  AlignedBuffer buf = aligned_buffer(16, bytes);
  if (!buf) {
    format_bridge_message(message, size, "Failed to allocate %zu-byte decode buffer", bytes);
    return -15;
  }
  // One buffer is reused for each frame. That works because write_all_fd returns only after the
  // whole frame is written or the write has failed.
  for (uint64_t i = 0; i < n; ++i) {
    int32_t status = c.api->clip_decode_video_frame(c.clip, i, p.mode, RED_PIXEL_BGRA_8BIT, buf.get(), bytes);
    if (status != 0) {
      format_bridge_message(message, size, "DecodeVideoFrame failed (status=%d) at frame %zu of %zu",
                            status, static_cast<size_t>(i), static_cast<size_t>(n));
      return -20;
    }
    if (int err = write_all_fd(fd, buf.get(), bytes)) {
      format_bridge_message(message, size, "Write to encoder failed at frame %zu of %zu (errno=%d)",
                            static_cast<size_t>(i), static_cast<size_t>(n), err);
      return -31;
    }
    // Asked after the frame has been written, so a cancel at i + 1 means that many frames are
    // already in the stream. A non-zero answer after the last frame also returns -30.
    if (progress && progress(context, i + 1, n) != 0) {
      format_bridge_message(message, size, "Cancelled at frame %zu of %zu", static_cast<size_t>(i + 1),
                            static_cast<size_t>(n));
      return -30;
    }
  }
  return 0;
}

int red_extract_audio_wav(const char* path, const char* folder, const char* wav_path, char* message, size_t size) {
  if (!path || !folder || !wav_path || !message || size == 0) return -1;
  Clip c;
  if (int rc = open_clip(path, folder, c, message, size)) return rc;
  const size_t channels = c.api->clip_audio_channel_count(c.clip);
  const uint64_t samples = c.api->clip_audio_sample_count(c.clip);
  if (channels == 0 || samples == 0) {
    format_bridge_message(message, size, "Clip has no embedded audio (channels=%zu, samples=%llu)",
                          channels, static_cast<unsigned long long>(samples));
    return -22;
  }
  // Used when the clip has no rate entry or the entry is 0.
  uint32_t rate = 48000;
  if (c.api->clip_metadata_exists(c.clip, "samplerate")) {
    uint32_t r = c.api->clip_metadata_int(c.clip, "samplerate");
    if (r != 0) rate = r;
  }
  // Four bytes per channel, matching the 32-bit samples declared in the header.
  const uint64_t block_align = channels * 4;
  const uint64_t data_bytes = samples * block_align;
  // The header stores data_bytes + 36 in 32 bits. The largest size let through, 4294967259, gives
  // 4294967295, exactly the maximum.
  if (data_bytes >= 4294967260ull) {
    copy_bridge_message("Audio too large for classic WAV (>4GB data)", message, static_cast<long long>(size));
    return -23;
  }
  // Room for 48000 sample frames of 4 bytes per channel: 384000 bytes for two channels. The loop
  // below asks for no more than this at a time.
  const size_t buffer_bytes = channels * 192000;
  AlignedBuffer buf = aligned_buffer(512, buffer_bytes);
  if (!buf) {
    format_bridge_message(message, size, "Failed to allocate %u-byte audio buffer", static_cast<unsigned>(buffer_bytes));
    return -30;
  }
  std::remove(wav_path);
  FILE* out = std::fopen(wav_path, "wb");
  if (!out) {
    copy_bridge_message("Failed to open output WAV for writing", message, static_cast<long long>(size));
    return -31;
  }
  // Closes and deletes the partial file, then passes the status through, so an error leaves no
  // truncated WAV behind.
  auto fail_file = [&](int status) {
    std::fclose(out);
    std::remove(wav_path);
    return status;
  };
  const std::string header = wav_header(static_cast<uint16_t>(channels), rate, 32, static_cast<uint32_t>(data_bytes));
  if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) {
    copy_bridge_message("Failed to write WAV header", message, static_cast<long long>(size));
    return fail_file(-32);
  }
  for (uint64_t at = 0; at < samples;) {
    // Goes in as the number of sample frames wanted and comes back as the number decoded. For
    // 100000 samples the requests are 48000, 48000 and 4000 if each is met in full.
    size_t delivered = static_cast<size_t>(std::min<uint64_t>(48000, samples - at));
    int32_t status = c.api->clip_decode_audio(c.clip, at, &delivered, buf.get(), buffer_bytes);
    if (status != 0) {
      format_bridge_message(message, size, "DecodeAudio failed at sample %llu (status=%d)",
                            static_cast<unsigned long long>(at), status);
      return fail_file(-33);
    }
    // Without this, a decoder that delivers nothing would leave the position unchanged and the
    // loop would never end.
    if (delivered == 0) break;
    delivered = std::min<size_t>(delivered, 48000);
    uint8_t* words = buf.get();
    const size_t count = delivered * channels;
    // Reverses the four bytes of each sample in place, 01 02 03 04 becoming 04 03 02 01, because
    // WAV stores PCM low byte first.
    for (size_t k = 0; k < count; ++k) {
      uint8_t* w = words + k * 4;
      std::swap(w[0], w[3]);
      std::swap(w[1], w[2]);
    }
    if (std::fwrite(words, 4, count, out) != count) {
      format_bridge_message(message, size, "Short write at sample %llu", static_cast<unsigned long long>(at));
      return fail_file(-34);
    }
    at += delivered;
  }
  // Closing flushes what stdio still holds, so a full disk may show up only here. The stream is
  // gone even when fclose fails, so fail_file, which would close it again, is not used.
  if (std::fclose(out) != 0) {
    std::remove(wav_path);
    format_bridge_message(message, size, "Short write at sample %llu", static_cast<unsigned long long>(samples));
    return -34;
  }
  return 0;
}

// Copies the first audio entry of the clip's file list. Returns -1 when there is none, -2 for bad
// arguments, -3 when the path does not fit, or the code from open_clip.
int red_find_audio_sidecar(const char* path, const char* folder, char* out_path, size_t size) {
  if (!path || !folder || !out_path || size == 0) return -2;
  out_path[0] = '\0';
  Clip c;
  if (int rc = open_clip(path, folder, c, nullptr, 0)) return rc;
  const size_t count = c.api->clip_file_list_count(c.clip);
  for (size_t i = 0; i < count; ++i) {
    char entry[4096] = "";
    int32_t kind = 0;
    // An entry that cannot be read is skipped, so one failure does not hide a later audio file.
    if (c.api->clip_file_list(c.clip, i, entry, sizeof entry, &kind) != 0) continue;
    if (kind != RED_FILE_KIND_AUDIO || entry[0] == '\0') continue;
    const size_t n = std::strlen(entry);
    // The terminator counts too: a 10-character path needs 11 bytes. It is refused rather than
    // cut, since a shortened path would name something else.
    if (n + 1 > size) return -3;
    std::memcpy(out_path, entry, n + 1);
    return 0;
  }
  return -1;
}

}  // extern "C"
