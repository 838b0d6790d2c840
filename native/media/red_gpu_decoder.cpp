// GPU sequence decoding of R3D clips: a small circular set of asynchronous decompression jobs
// stays in flight while the previous frame is debayered on the GPU queue, converted to BGRA and
// written, in frame order.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/red_bridge.hpp"
#include "media/red_sdk_state.hpp"

namespace {

using namespace tobrel::media;

// Created on the first GPU request and kept for the life of the process; a failed creation is
// remembered and not retried.
struct GpuContext {
  // Each handle is made from the one before it, so creation stops at the first failure and the
  // later fields stay null.
  red_gpu_device* device = nullptr;
  red_gpu_queue* queue = nullptr;
  red_debayer* debayer = nullptr;
  // Becomes true only after the debayer passed its compatibility check; until then reason holds
  // the text the caller reports.
  bool usable = false;
  std::string reason;
};

// The lock is held through creation, so callers arriving together wait for one attempt and share
// its result. Once created is set and the lock released, ctx is not written again, which is why
// callers can read the returned reference without locking.
const GpuContext& red_metal_context(const red_api* api) {
  static std::mutex mu;
  static GpuContext ctx;
  static bool created = false;
  std::lock_guard lock(mu);
  if (created) return ctx;
  created = true;
  ctx.device = api->gpu_create_device();
  if (!ctx.device) {
    ctx.reason = "no Metal device";
    return ctx;
  }
  ctx.queue = api->gpu_create_queue(ctx.device);
  if (!ctx.queue) {
    ctx.reason = "no Metal command queue";
    return ctx;
  }
  red_debayer* debayer = api->debayer_create(ctx.device);
  int32_t err = 0;
  // A debayer that could not be created counts as status -1 with err 0, so both failures share the
  // report below.
  int32_t status = debayer ? api->debayer_check_compatibility(debayer, ctx.queue, &err) : -1;
  if (status != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "REDMetal::checkCompatibility status=%d err=%d", status, err);
    ctx.reason = text;
    if (debayer) api->debayer_destroy(debayer);
    return ctx;
  }
  ctx.debayer = debayer;
  ctx.usable = true;
  return ctx;
}

// One place in the circular set, reused by every window-th frame. The decoding thread alone
// touches in_flight, while done and status are also written by the completion callback and so are
// guarded by Shared::mu.
struct Slot {
  red_decompress_job job{};
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer{nullptr, &std::free};
  bool in_flight = false;
  bool done = false;
  int32_t status = 0;
};

struct Shared {
  std::mutex mu;
  std::condition_variable cv;
};

// What a job's done_context points at. It must stay at the same address while the job runs, so the
// vectors of slots and completions are sized once and never grown.
struct Completion {
  Shared* shared;
  Slot* slot;
};

// Runs on the SDK's threads. Status and done change under one lock, so a waiter that sees done
// also sees the status belonging to it.
void on_decompressed(void* context, int32_t status) {
  auto* c = static_cast<Completion*>(context);
  {
    std::lock_guard lock(c->shared->mu);
    c->slot->status = status;
    c->slot->done = true;
  }
  c->shared->cv.notify_all();
}

// Takes little-endian 16-bit R, G, B and keeps each high byte, truncating rather than rounding: a
// red of 0x12FF is stored as FF 12 and becomes 0x12.
void convert_rgb48_to_bgra8(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 6, out += 4) {
    out[0] = in[5];  // high byte of blue
    out[1] = in[3];
    out[2] = in[1];
    out[3] = 255;
  }
}

}  // namespace

// Returns 0 when all n frames are written, -40 when the GPU path fails before any frame is out,
// -20 when it fails later, -31 on a write error and -30 on cancellation. The caller can tell from
// frames_written whether the output is still untouched.
extern "C" int red_metal_decode_sequence(const red_api* api, red_clip* clip, uint32_t mode,
                                         uint32_t out_width, uint32_t out_height, uint64_t n,
                                         int fd, void* context, FrameProgressFn progress,
                                         uint64_t* frames_written, char* message, size_t size) {
  if (!frames_written || !clip || !message || !api) return -40;
  *frames_written = 0;
  if (out_width == 0 || out_height == 0 || n == 0) {
    format_bridge_message(message, size, "GPU decode asked for %ux%u × %llu frames", out_width,
                          out_height, static_cast<unsigned long long>(n));
    return -40;
  }
  // Presence alone counts: the variable set to an empty value also refuses the GPU path.
  if (std::getenv("TOBREL_RED_GPU_FAIL")) {
    copy_bridge_message("TOBREL_RED_GPU_FAIL set — GPU path refused for testing", message,
                        static_cast<long long>(size));
    return -40;
  }
  const GpuContext& gpu = red_metal_context(api);
  if (!gpu.usable) {
    format_bridge_message(message, size, "Metal unavailable: %s",
                          gpu.reason.empty() ? "unknown" : gpu.reason.c_str());
    return -40;
  }
  if (int32_t st = api->gpu_decode_supported_for_clip(clip); st != 0) {
    format_bridge_message(message, size, "clip not supported for GPU decode (status=%d)", st);
    return -40;
  }
  if (api->clip_default_color_version(clip) == 1) {
    copy_bridge_message("clip is ColorVersion1, which REDMetal does not accept", message,
                        static_cast<long long>(size));
    return -40;
  }
  // Only clip and mode are filled in for the size query, and the answer is used for every slot and
  // frame.
  red_decompress_job probe{};
  probe.clip = clip;
  probe.mode = mode;
  const size_t slot_bytes = api->gpu_size_buffer_needed(&probe);
  if (slot_bytes == 0) {
    copy_bridge_message("GpuDecoder::GetSizeBufferNeeded returned 0", message, static_cast<long long>(size));
    return -40;
  }

  const int window = red_metal_decode_window();
  std::vector<Slot> slots(static_cast<size_t>(window));
  std::vector<Completion> completions(slots.size());
  Shared shared;
  for (int i = 0; i < window; ++i) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes become 128.
    slots[i].buffer.reset(static_cast<uint8_t*>(std::aligned_alloc(64, (slot_bytes + 63) / 64 * 64)));
    if (!slots[i].buffer) {
      format_bridge_message(message, size, "failed to allocate %zu-byte shared MTLBuffer (slot %d of %d)",
                            slot_bytes, i, window);
      return -40;
    }
    completions[i] = {&shared, &slots[i]};
  }
  const size_t pixels = static_cast<size_t>(out_width) * out_height;
  std::vector<uint8_t> bgra;
  try {
    bgra.resize(pixels * 4);
  } catch (const std::bad_alloc&) {
    format_bridge_message(message, size, "failed to allocate %zu-byte BGRA conversion buffer", pixels * 4);
    return -40;
  }
  red_gpu_decoder* decoder = api->gpu_open();
  std::vector<uint8_t> rgb48;

  // Frame f goes to slot f modulo the window, so with two slots frame 5 uses slot 1. The slot's
  // previous frame must already be debayered, because its buffer is overwritten.
  auto submit = [&](uint64_t f) -> int32_t {
    Slot& s = slots[f % slots.size()];
    {
      // Reset before the job is handed over, since the callback may run before gpu_decode returns
      // and its done would otherwise be erased.
      std::lock_guard lock(shared.mu);
      s.done = false;
      s.status = 0;
    }
    s.job = {};
    s.job.clip = clip;
    s.job.mode = mode;
    s.job.frame = f;
    s.job.buffer = s.buffer.get();
    s.job.buffer_size = slot_bytes;
    s.job.abort_requested = 0;
    s.job.done = &on_decompressed;
    s.job.done_context = &completions[f % slots.size()];
    int32_t st = api->gpu_decode(decoder, &s.job);
    // Set only for an accepted job, so finish never waits on one that was refused.
    if (st == 0) s.in_flight = true;
    return st;
  };
  // Every slot still in flight is asked to stop and waited for before the decoder closes.
  auto finish = [&](int rc) {
    for (Slot& s : slots) {
      if (!s.in_flight) continue;
      s.job.abort_requested = 1;
      std::unique_lock lock(shared.mu);
      shared.cv.wait(lock, [&] { return s.done; });
      s.in_flight = false;
    }
    api->gpu_close(decoder);
    return rc;
  };
  // After the first written frame the output cannot be restarted without repeating frames, so the
  // code changes to -20.
  auto gpu_failure = [&](int rc_before_first) { return *frames_written > 0 ? -20 : rc_before_first; };

  // A clip shorter than the window fills only as many slots as it has frames.
  const uint64_t primed = std::min<uint64_t>(static_cast<uint64_t>(window), n);
  for (uint64_t f = 0; f < primed; ++f) {
    if (int32_t st = submit(f); st != 0) {
      format_bridge_message(message, size, "DecodeForGpuSdk refused frame %llu (status=%d)",
                            static_cast<unsigned long long>(f), st);
      return finish(-40);
    }
  }
  for (uint64_t j = 0; j < n; ++j) {
    Slot& s = slots[j % slots.size()];
    int32_t status;
    {
      std::unique_lock lock(shared.mu);
      // Waits for frame j's own slot even if later frames are ready, which keeps the output in
      // order.
      shared.cv.wait(lock, [&] { return s.done; });
      s.in_flight = false;
      status = s.status;
    }
    if (status != 0) {
      format_bridge_message(message, size, "GPU decompress failed (status=%d) at frame %llu of %llu",
                            status, static_cast<unsigned long long>(j), static_cast<unsigned long long>(n));
      return finish(gpu_failure(-40));
    }
    red_debayer_job* job = api->debayer_create_job(gpu.debayer, s.buffer.get(), slot_bytes, mode,
                                                   RED_PIXEL_RGB_16BIT_INTERLEAVED, clip);
    if (!job) {
      copy_bridge_message("createDebayerJob returned NULL", message, static_cast<long long>(size));
      return finish(gpu_failure(-40));
    }
    if (j == 0) {
      // Checked once, as mode and clip stay the same. The conversion reads six bytes per pixel, so
      // 1920x1080 needs exactly 12441600.
      const size_t got = api->debayer_job_result_frame_size(job), want = pixels * 6;
      if (got != want) {
        api->debayer_release_job(gpu.debayer, job);
        format_bridge_message(message, size, "ResultFrameSize %zu != expected %zu for %ux%u RGB48", got,
                              want, out_width, out_height);
        return finish(-40);
      }
      try {
        rgb48.resize(want);
      } catch (const std::bad_alloc&) {
        api->debayer_release_job(gpu.debayer, job);
        format_bridge_message(message, size, "failed to allocate %zu-byte output MTLBuffer", want);
        return finish(-40);
      }
    }
    int32_t err = 0;
    int32_t st = api->debayer_process(gpu.debayer, gpu.queue, job, rgb48.data(), rgb48.size(), &err);
    // Released before the status is looked at, so success and failure both give the job back.
    api->debayer_release_job(gpu.debayer, job);
    if (st != 0) {
      format_bridge_message(message, size, "REDMetal::process failed (status=%d, err=%d) at frame %llu of %llu",
                            st, err, static_cast<unsigned long long>(j), static_cast<unsigned long long>(n));
      return finish(gpu_failure(-40));
    }
    // The pixels are now in rgb48, so this slot can take the frame one window ahead and decompress
    // it during the conversion and write. With n = 5 and two slots, j = 2 submits frame 4 and j =
    // 3 submits nothing.
    if (j + slots.size() < n) {
      const uint64_t next = j + slots.size();
      if (int32_t rst = submit(next); rst != 0) {
        format_bridge_message(message, size, "DecodeForGpuSdk refused frame %llu (status=%d)",
                              static_cast<unsigned long long>(next), rst);
        return finish(gpu_failure(-40));
      }
    }
    convert_rgb48_to_bgra8(rgb48.data(), bgra.data(), pixels);
    if (int e = write_all_fd(fd, bgra.data(), bgra.size())) {
      format_bridge_message(message, size, "Write to encoder failed at frame %llu of %llu (errno=%d)",
                            static_cast<unsigned long long>(j), static_cast<unsigned long long>(n), e);
      return finish(-31);
    }
    // Counted before progress is asked, so a cancelled run still includes the frame just written.
    ++*frames_written;
    if (progress && progress(context, j + 1, n) != 0) {
      format_bridge_message(message, size, "Cancelled at frame %llu of %llu",
                            static_cast<unsigned long long>(j + 1), static_cast<unsigned long long>(n));
      return finish(-30);
    }
  }
  return finish(0);
}
