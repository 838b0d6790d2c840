/*
 * Reads metadata, audio and decoded pictures from Blackmagic RAW clips through an SDK library
 * loaded at run time. An exported call opens its own Session, and the picture functions then
 * register a callback object on the codec. decode_one submits a read job; read_complete turns its
 * frame into a decode job, and process_complete passes the pixels to on_image, which writes a
 * JPEG, measures the frame or streams raw RGBA. Errors inside callbacks are stored in the shared
 * CallbackState and picked up after flush_jobs. The order is therefore open, register, set the
 * scale and target, then decode.
 */
#include "media/braw_bridge.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "media/braw_sdk_abi.h"
#include "media/sdk_library.hpp"

namespace {

using namespace tobrel::media;

// Sample frames requested per SDK read; it also fixes the size of the audio buffer.
constexpr uint32_t k_audio_chunk_frames = 48000;

// A status of 0 means no failure. hr is the SDK's result, left at 0 when the failure did not come
// from an SDK call, and message() appends it in either case.
struct Failure {
  int status = 0;
  std::string text;
  braw_result hr = 0;
  std::string message() const {
    char buf[320];
    std::snprintf(buf, sizeof buf, "%s (hr=0x%08X)", text.c_str(), static_cast<unsigned>(hr));
    return buf;
  }
};

// Factory, codec and clip of one call, released in reverse order.
struct Session {
  const braw_api* api = nullptr;
  braw_factory* factory = nullptr;
  braw_codec* codec = nullptr;
  braw_clip* clip = nullptr;
  Session() = default;
  // A copy would release the same SDK objects a second time.
  Session(const Session&) = delete;
  ~Session() {
    if (clip) api->release_clip(clip);
    if (codec) api->release_codec(codec);
    if (factory) api->release_factory(factory);
  }
};

braw_loader_fn loader_for(const char* folder, std::string& reason) {
  SdkSymbol sym = load_sdk_symbol(folder, BRAW_SDK_LIBRARY_FILE, BRAW_SDK_LOADER_SYMBOL);
  if (!sym.address) {
    reason = "Blackmagic RAW SDK is not installed (" + sym.reason + ")";
    static std::once_flag once;
    // The reason is logged once per process, since a missing SDK would otherwise repeat the line
    // for each clip. The caller still gets the reason on every call.
    std::call_once(once, [&] { tobrel::logf("[braw]", "{}", reason); });
    return nullptr;
  }
  return reinterpret_cast<braw_loader_fn>(sym.address);
}

// The common opening sequence; loader_text is the message of a loader without a factory.
bool open_session(const char* clip, const char* folder, Session& s, Failure& f,
                  const char* loader_text = "Factory init returned null") {
  if (!is_utf8_text(clip) || !is_utf8_text(folder)) {
    f = {-2, "CFString allocation failed"};
    return false;
  }
  std::string reason;
  braw_loader_fn loader = loader_for(folder, reason);
  if (loader) s.factory = loader(folder);
  if (!s.factory || !s.factory->api || s.factory->api->abi_version != BRAW_SDK_ABI_VERSION) {
    // Clearing the pointer keeps ~Session from releasing through api, which is not set until the
    // version check has passed.
    s.factory = nullptr;
    // A loader that could not be found has left a reason; an empty one means the loader ran but
    // gave no usable factory, which is what loader_text describes.
    f = {-10, reason.empty() ? loader_text : reason};
    return false;
  }
  s.api = s.factory->api;
  if (braw_result hr = s.api->create_codec(s.factory, &s.codec); hr != 0 || !s.codec) {
    // Whatever a failed call left in the pointer must not reach the destructor. The clip below is
    // handled the same way, while the codec made before it is still released.
    s.codec = nullptr;
    f = {-11, "CreateCodec failed", hr};
    return false;
  }
  if (braw_result hr = s.api->open_clip(s.codec, clip, &s.clip); hr != 0 || !s.clip) {
    s.clip = nullptr;
    f = {-12, "OpenClip failed", hr};
    return false;
  }
  return true;
}

// Returns the status so that callers can write the message and leave in one statement.
int report(const Failure& f, char* message, size_t size) {
  copy_bridge_message(f.message(), message, static_cast<long long>(size));
  return f.status;
}

// Half is the fallback, so a divisor of 1 or 2 also decodes at half size.
uint32_t scale_code(uint32_t divisor) {
  return divisor == 8 ? BRAW_SCALE_EIGHTH : divisor == 4 ? BRAW_SCALE_QUARTER : BRAW_SCALE_HALF;
}

// State shared with the SDK's notification threads. The first failure wins.
struct CallbackState {
  const braw_api* api = nullptr;
  uint32_t scale = BRAW_SCALE_EIGHTH;
  std::mutex mu;
  Failure failure;

  virtual ~CallbackState() = default;
  virtual void on_image(const uint8_t* data, uint32_t width, uint32_t height, uint32_t size) = 0;

  void fail(int status, std::string text, braw_result hr = 0) {
    std::lock_guard lock(mu);
    // Later errors are often consequences of the first, so a stored status is not overwritten:
    // after -101, a -112 is dropped.
    if (failure.status == 0) failure = {status, std::move(text), hr};
  }
  bool failed() {
    std::lock_guard lock(mu);
    return failure.status != 0;
  }

  // Runs when the read job ends and chains the decode job. The read job is released here on every
  // path; decode is released here only if its submission fails, because after a successful submit
  // process_complete does it.
  static void read_complete(void* ctx, braw_job* job, braw_result result, braw_frame* frame) {
    auto* self = static_cast<CallbackState*>(ctx);
    const braw_api* api = self->api;
    if (result != 0 || !frame) {
      self->fail(-101, "ReadFrame failed", result);
    } else {
      api->frame_set_resolution_scale(frame, self->scale);
      braw_job* decode = nullptr;
      // The scale and the pixel format are set on the frame before the decode job is made from it;
      // on_image counts on four bytes per pixel.
      if (braw_result hr = api->frame_set_resource_format(frame, BRAW_FORMAT_RGBA_U8); hr != 0) {
        self->fail(-102, "SetResourceFormat failed", hr);
      } else if (braw_result hr2 = api->frame_create_decode_job(frame, &decode); hr2 != 0 || !decode) {
        self->fail(-103, "CreateJobDecodeAndProcessFrame failed", hr2);
      } else if (braw_result hr3 = api->submit_job(decode); hr3 != 0) {
        api->release_job(decode);
        self->fail(-104, "Decode job Submit failed", hr3);
      }
    }
    if (job) api->release_job(job);
  }

  static void process_complete(void* ctx, braw_job* job, braw_result result, braw_image* image) {
    auto* self = static_cast<CallbackState*>(ctx);
    const braw_api* api = self->api;
    if (result != 0 || !image) {
      self->fail(-110, "DecodeAndProcess failed", result);
    } else {
      uint32_t w = 0, h = 0, size = 0;
      void* data = nullptr;
      if (api->image_width(image, &w) != 0 || api->image_height(image, &h) != 0 ||
          api->image_size_bytes(image, &size) != 0 || api->image_data(image, &data) != 0 ||
          w == 0 || h == 0 || size == 0 || !data) {
        self->fail(-111, "ProcessedImage missing data");
      } else {
        // The pixels are used up within this call; neither on_image keeps the pointer after
        // returning.
        self->on_image(static_cast<const uint8_t*>(data), w, h, size);
      }
    }
    if (job) api->release_job(job);
  }
};

struct BrawJpegCallback final : CallbackState {
  std::string jpeg_path;
  void on_image(const uint8_t* data, uint32_t w, uint32_t h, uint32_t size) override {
    // The 4ull makes the product 64-bit. In 32 bits, 65536 x 16384 x 4 would wrap to 0 and let a
    // short buffer pass.
    if (size < w * 4ull * h ||
        !write_jpeg(jpeg_path, data, w, h, static_cast<size_t>(w) * 4, PixelLayout::rgbx).empty())
      fail(-112, "JPEG write failed");
  }
};

// Streams frames back to back as bare RGBA, or just records their size. The output carries no
// frame headers, so a reader can split it only if all frames share one size; the first frame sets
// it and a different one fails with -113.
struct BrawSequenceCallback final : CallbackState {
  int fd = -1;  // -1: measure only
  uint32_t width = 0, height = 0;
  uint64_t frames_written = 0;
  void on_image(const uint8_t* data, uint32_t w, uint32_t h, uint32_t size) override {
    char text[160];
    if (width == 0 && height == 0) {
      width = w;
      height = h;
    } else if (w != width || h != height) {
      std::snprintf(text, sizeof text, "Frame size changed mid-clip (%ux%u after %ux%u)", w, h,
                    width, height);
      fail(-113, text);
      return;
    }
    if (fd == -1) {
      ++frames_written;
      return;
    }
    const uint64_t row = static_cast<uint64_t>(w) * 4;
    if (size < row * h || size % h != 0) {
      std::snprintf(text, sizeof text, "Unusable image layout (%u bytes for %ux%u RGBA)", size, w, h);
      fail(-114, text);
      return;
    }
    // Rows may be padded, so the stride is derived from the total size. For 1920x1080 a row is
    // 7680 bytes: 8294400 bytes give stride 7680 and a single write, while 8570880 give 7936, and
    // each row is written without its 256 extra bytes.
    const uint64_t stride = size / h;
    int err = 0;
    if (stride == row) {
      err = write_all_fd(fd, data, row * h);
    } else {
      for (uint32_t y = 0; y < h && err == 0; ++y) err = write_all_fd(fd, data + y * stride, row);
    }
    if (err != 0) {
      std::snprintf(text, sizeof text, "Write to encoder failed after %llu frames (errno=%d)",
                    static_cast<unsigned long long>(frames_written), err);
      fail(-115, text);
      return;
    }
    ++frames_written;
  }
};

// One constant table serves all calls; the state of a call travels in the context pointer.
const braw_callback k_callback = {&CallbackState::read_complete, &CallbackState::process_complete};

bool register_callback(Session& s, CallbackState& cb, Failure& f) {
  cb.api = s.api;
  // The context is the address of the CallbackState base, the type the static callbacks cast back
  // to. Passing a derived pointer as void* would not guarantee the same address.
  if (braw_result hr = s.api->set_callback(s.codec, &k_callback, &cb); hr != 0) {
    f = {-13, "SetCallback failed", hr};
    return false;
  }
  return true;
}

// Reads and decodes one frame through the callback. read_job_text / submit_text carry the
// message forms of the two read-job failures (each ends in "(hr=0x%08X...)").
int decode_one(Session& s, CallbackState& cb, uint64_t frame, const std::string& create_text,
               const std::string& submit_text, char* message, size_t size) {
  // Both texts are used as printf formats and must hold exactly one %08X conversion, for hr.
  // Callers that add a frame number write %%08X in their own snprintf, so frame 42 arrives as
  // "(hr=0x%08X, frame=42)".
  char text[256];
  braw_job* job = nullptr;
  if (braw_result hr = s.api->create_read_job(s.clip, frame, &job); hr != 0 || !job) {
    std::snprintf(text, sizeof text, create_text.c_str(), static_cast<unsigned>(hr));
    copy_bridge_message(text, message, static_cast<long long>(size));
    return -14;
  }
  if (braw_result hr = s.api->submit_job(job); hr != 0) {
    // A job that was not accepted gets no callback, so it is released here; an accepted one
    // belongs to read_complete.
    s.api->release_job(job);
    std::snprintf(text, sizeof text, submit_text.c_str(), static_cast<unsigned>(hr));
    copy_bridge_message(text, message, static_cast<long long>(size));
    return -15;
  }
  // The failure is read straight after this, so the code relies on flush_jobs returning once the
  // read and the decode it started have finished. It also means one frame is in flight at a time,
  // which keeps the frames of a sequence in order.
  s.api->flush_jobs(s.codec);
  if (cb.failed()) return report(cb.failure, message, size);
  return 0;
}

struct ClipTiming {
  uint32_t width = 0;
  uint64_t frames = 0;
  float fps = 0;
};

// Getter results are not checked here. The fields start at zero, and check_timing turns a zero
// count or rate into an error.
ClipTiming timing_of(Session& s) {
  ClipTiming t;
  s.api->clip_width(s.clip, &t.width);
  s.api->clip_frame_count(s.clip, &t.frames);
  s.api->clip_frame_rate(s.clip, &t.fps);
  return t;
}

// -16 / -17 of the functions that need a frame count and a rate.
int check_timing(const ClipTiming& t, bool need_rate, char* message, size_t size) {
  if (t.frames == 0) {
    copy_bridge_message("Clip reports zero frames", message, static_cast<long long>(size));
    return -16;
  }
  // The negated comparison also refuses a NaN rate.
  if (need_rate && !(t.fps > 0)) {
    format_bridge_message(message, size, "Clip reports invalid frame rate (%.3f)", t.fps);
    return -17;
  }
  return 0;
}

// The message buffer is required too, because later failures are reported through it; the callers
// answer false with -1 and no text.
bool arguments_present(const char* a, const char* b, const void* c, const char* msg, size_t size) {
  return a && b && c && msg && size > 0;
}

}  // namespace

extern "C" {

int braw_read_metadata(const char* clip, const char* folder, BrawMetadataRecord* out) {
  if (!out) return -1;
  // Zeroing first means a value the SDK does not deliver reads as 0, or as an empty string, rather
  // than as leftover memory.
  std::memset(out, 0, sizeof *out);
  if (!clip || !folder) {
    copy_bridge_message("null argument", out->error_text, sizeof out->error_text);
    return -1;
  }
  Session s;
  Failure f;
  if (!open_session(clip, folder, s, f, "CreateBlackmagicRawFactoryInstanceFromPath returned null")) {
    copy_bridge_message(f.message(), out->error_text, sizeof out->error_text);
    return f.status;
  }
  s.api->clip_width(s.clip, &out->width);
  s.api->clip_height(s.clip, &out->height);
  s.api->clip_frame_rate(s.clip, &out->fps);
  s.api->clip_frame_count(s.clip, &out->frame_count);
  char tc[64] = "";
  // A timecode too long for the field is left out rather than cut, since a shortened one would
  // look valid. The copy includes the terminator.
  if (s.api->clip_timecode(s.clip, 0, tc, sizeof tc) == 0 && std::strlen(tc) < sizeof out->start_timecode)
    std::memcpy(out->start_timecode, tc, std::strlen(tc) + 1);
  braw_audio* audio = nullptr;
  // Missing audio is no error here; the audio fields stay 0.
  if (s.api->clip_audio(s.clip, &audio) == 0 && audio) {
    uint32_t v = 0;
    // v is reused, so it is stored only after its own query succeeded; otherwise the previous
    // answer would land in the wrong field.
    if (s.api->audio_channel_count(audio, &v) == 0) out->audio_channels = v;
    if (s.api->audio_sample_rate(audio, &v) == 0) out->audio_sample_rate = v;
    if (s.api->audio_bit_depth(audio, &v) == 0) out->audio_bit_depth = v;
    s.api->release_audio(audio);
  }
  return 0;
}

// Opening the clip is the whole test; the Session closes it again on return.
int braw_validate(const char* clip, const char* folder) {
  if (!clip || !folder) return -1;
  Session s;
  Failure f;
  return open_session(clip, folder, s, f) ? 0 : f.status;
}

int braw_extract_audio_wav(const char* clip, const char* folder, const char* wav_path,
                           char* message, size_t size) {
  if (!arguments_present(clip, folder, wav_path, message, size)) return -1;
  Session s;
  Failure f;
  if (!open_session(clip, folder, s, f)) return report(f, message, size);
  braw_audio* audio = nullptr;
  if (braw_result hr = s.api->clip_audio(s.clip, &audio); hr != 0 || !audio) {
    format_bridge_message(message, size,
                          "QueryInterface(IBlackmagicRawClipAudio) failed (hr=0x%08X) — clip may have no audio",
                          static_cast<unsigned>(hr));
    return -20;
  }
  // Declared after the Session and so destroyed before it, which releases the audio object while
  // the clip and api are still alive.
  struct AudioRelease {
    const braw_api* api;
    braw_audio* a;
    ~AudioRelease() { api->release_audio(a); }
  } release{s.api, audio};
  uint32_t bits = 0, channels = 0, rate = 0;
  uint64_t samples = 0;
  if (s.api->audio_bit_depth(audio, &bits) != 0 || s.api->audio_channel_count(audio, &channels) != 0 ||
      s.api->audio_sample_rate(audio, &rate) != 0 || s.api->audio_sample_count(audio, &samples) != 0) {
    copy_bridge_message("Audio param query failed", message, static_cast<long long>(size));
    return -21;
  }
  if (samples == 0 || channels == 0 || bits == 0 || rate == 0) {
    format_bridge_message(message, size, "Clip has no audio (samples=%llu, ch=%u, bd=%u, sr=%u)",
                          static_cast<unsigned long long>(samples), channels, bits, rate);
    return -22;
  }
  // Bytes of one sample across the channels: 2 channels at 24 bits give 6. Depths below 8 bits
  // give 0 and are refused below.
  const uint64_t block_align = static_cast<uint64_t>(channels) * (bits / 8);
  const uint64_t data_bytes = samples * block_align;
  // The limit lies 36 bytes under 2^32, so data_bytes fits the 32-bit size passed to wav_header.
  if (block_align == 0 || data_bytes >= 4294967260ull) {
    copy_bridge_message("Audio too large for WAV (>4GB data)", message, static_cast<long long>(size));
    return -23;
  }
  std::remove(wav_path);
  FILE* out = std::fopen(wav_path, "wb");
  if (!out) {
    copy_bridge_message("Failed to open output WAV for writing", message, static_cast<long long>(size));
    return -30;
  }
  // Closes and deletes the partial file, then hands the status back. It must not be used once out
  // has been closed, which is why the failed fclose at the end cleans up by itself.
  auto fail_file = [&](int status) {
    std::fclose(out);
    std::remove(wav_path);
    return status;
  };
  const std::string header = wav_header(static_cast<uint16_t>(channels), rate,
                                        static_cast<uint16_t>(bits), static_cast<uint32_t>(data_bytes));
  if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) {
    copy_bridge_message("Failed to write WAV header", message, static_cast<long long>(size));
    return fail_file(-31);
  }
  std::vector<uint8_t> buffer;
  // The exception is caught here so that it does not leave an extern "C" function and the open
  // file is still cleaned up. With 6 bytes per sample frame the buffer is 288000 bytes.
  try {
    buffer.resize(block_align * k_audio_chunk_frames);
  } catch (const std::bad_alloc&) {
    format_bridge_message(message, size, "Failed to allocate %u-byte sample buffer",
                          static_cast<unsigned>(block_align * k_audio_chunk_frames));
    return fail_file(-32);
  }
  for (uint64_t idx = 0; idx < samples;) {
    uint32_t frames_read = 0, bytes_read = 0;
    braw_result hr = s.api->audio_samples(audio, idx, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                          k_audio_chunk_frames, &frames_read, &bytes_read);
    if (hr != 0) {
      format_bridge_message(message, size, "GetAudioSamples failed at idx=%llu (hr=0x%08X)",
                            static_cast<unsigned long long>(idx), static_cast<unsigned>(hr));
      return fail_file(-33);
    }
    if (frames_read == 0) break;
    // Keeps the write inside the buffer whatever count the SDK reports.
    bytes_read = std::min<uint32_t>(bytes_read, static_cast<uint32_t>(buffer.size()));
    if (std::fwrite(buffer.data(), 1, bytes_read, out) != bytes_read) {
      format_bridge_message(message, size, "Short write at idx=%llu", static_cast<unsigned long long>(idx));
      return fail_file(-34);
    }
    // Advances by what was delivered, not by what was asked for, so a short read continues at the
    // right sample.
    idx += frames_read;
  }
  // Buffered bytes may reach the disk only now, so a full disk can first show up as a failed
  // close.
  if (std::fclose(out) != 0) {
    std::remove(wav_path);
    format_bridge_message(message, size, "Short write at idx=%llu", static_cast<unsigned long long>(samples));
    return -34;
  }
  return 0;
}

int braw_extract_thumbnail(const char* clip, const char* folder, const char* jpeg_path,
                           char* message, size_t size) {
  if (!arguments_present(clip, folder, jpeg_path, message, size)) return -1;
  Session s;
  Failure f;
  BrawJpegCallback cb;
  if (!open_session(clip, folder, s, f) || !register_callback(s, cb, f)) return report(f, message, size);
  cb.jpeg_path = jpeg_path;
  cb.scale = BRAW_SCALE_EIGHTH;
  ClipTiming t = timing_of(s);
  // Takes the middle frame, for example 50 of 101; a count of 0 gives frame 0.
  return decode_one(s, cb, t.frames / 2, "CreateJobReadFrame failed (hr=0x%08X)",
                    "ReadJob Submit failed (hr=0x%08X)", message, size);
}

int braw_extract_frame_jpeg(const char* clip, const char* folder, uint32_t requested_width,
                            const char* jpeg_path, char* message, size_t size, double time_secs) {
  if (!arguments_present(clip, folder, jpeg_path, message, size)) return -1;
  Session s;
  Failure f;
  BrawJpegCallback cb;
  if (!open_session(clip, folder, s, f) || !register_callback(s, cb, f)) return report(f, message, size);
  ClipTiming t = timing_of(s);
  if (int rc = check_timing(t, true, message, size)) return rc;
  cb.jpeg_path = jpeg_path;
  cb.scale = scale_code(pick_raw_decode_scale(t.width, requested_width));
  const uint64_t frame = frame_at_time(time_secs, t.fps, t.frames);
  char create_text[96];
  std::snprintf(create_text, sizeof create_text, "CreateJobReadFrame failed (hr=0x%%08X, frame=%llu)",
                static_cast<unsigned long long>(frame));
  return decode_one(s, cb, frame, create_text, "ReadJob Submit failed (hr=0x%08X)", message, size);
}

// Decodes frame 0 with fd left at -1 to learn the real output size instead of computing it from
// the scale. The scale is chosen as in braw_decode_sequence_rgba, so the same requested width
// plans for the same decode. The outputs are written on success only.
int braw_probe_decode_plan(const char* clip, const char* folder, uint32_t requested_width,
                           uint32_t* out_width, uint32_t* out_height, double* out_fps,
                           uint64_t* out_frame_count, char* message, size_t size) {
  if (!arguments_present(clip, folder, out_width, message, size) || !out_height || !out_fps ||
      !out_frame_count)
    return -1;
  Session s;
  Failure f;
  BrawSequenceCallback cb;
  if (!open_session(clip, folder, s, f) || !register_callback(s, cb, f)) return report(f, message, size);
  ClipTiming t = timing_of(s);
  if (int rc = check_timing(t, true, message, size)) return rc;
  cb.scale = scale_code(pick_raw_decode_scale(t.width, requested_width));
  if (int rc = decode_one(s, cb, 0, "CreateJobReadFrame failed (hr=0x%08X)",
                          "ReadJob Submit failed (hr=0x%08X)", message, size))
    return rc;
  // Catches a flush that ended without a reported failure and without on_image having run.
  if (cb.width == 0 || cb.height == 0) {
    copy_bridge_message("Probe decoded no frame (clip may be unreadable)", message, static_cast<long long>(size));
    return -18;
  }
  *out_width = cb.width;
  *out_height = cb.height;
  *out_fps = t.fps;
  *out_frame_count = t.frames;
  return 0;
}

int braw_decode_sequence_rgba(const char* clip, const char* folder, uint32_t requested_width,
                              uint64_t frame_limit, int fd, void* context, FrameProgressFn progress,
                              char* message, size_t size) {
  // The empty string fills the third slot, since this function has no path or pointer to check
  // there.
  if (!arguments_present(clip, folder, "", message, size)) return -1;
  Session s;
  Failure f;
  BrawSequenceCallback cb;
  if (!open_session(clip, folder, s, f) || !register_callback(s, cb, f)) return report(f, message, size);
  ClipTiming t = timing_of(s);
  // No rate is needed because frames are addressed by index.
  if (int rc = check_timing(t, false, message, size)) return rc;
  // A limit of 0 means the whole clip, and one above the count is cut to it: of 250 frames, limit
  // 100 gives 100, while 0 or 300 gives 250.
  const uint64_t n = frame_limit > 0 && frame_limit < t.frames ? frame_limit : t.frames;
  cb.scale = scale_code(pick_raw_decode_scale(t.width, requested_width));
  cb.fd = fd;
  for (uint64_t i = 0; i < n; ++i) {
    char create_text[128], submit_text[96];
    std::snprintf(create_text, sizeof create_text,
                  "CreateJobReadFrame failed (hr=0x%%08X, frame=%llu of %llu)",
                  static_cast<unsigned long long>(i), static_cast<unsigned long long>(n));
    std::snprintf(submit_text, sizeof submit_text, "ReadJob Submit failed (hr=0x%%08X, frame=%llu)",
                  static_cast<unsigned long long>(i));
    if (int rc = decode_one(s, cb, i, create_text, submit_text, message, size)) return rc;
    // Called after the frame has gone out, so on a cancel at frame 5 five frames have already been
    // written. A nonzero answer stops the run.
    if (progress && progress(context, i + 1, n) != 0) {
      format_bridge_message(message, size, "Cancelled at frame %llu of %llu",
                            static_cast<unsigned long long>(i + 1), static_cast<unsigned long long>(n));
      return -30;
    }
  }
  return 0;
}

}  // extern "C"
