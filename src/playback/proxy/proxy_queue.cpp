/*
 * Runs proxy jobs one at a time on a detached background thread: a RAW bridge decodes frames into
 * ffmpeg's standard input, and the finished file is renamed into the cache. The worker takes a job
 * from the shared queue and marks it running in one locked step; each way a job can end must reset
 * that mark, or no further job starts. All queue state sits behind one mutex, held briefly and
 * never during a decode. A generation number, raised when the cache is cleared, tells a running
 * job to stop or discard its result.
 */
#include "playback/proxy/proxy_queue.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <system_error>
#include <thread>

#include "commands/metadata/camera_raw.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/text_parse.hpp"
#include "media/braw_bridge.hpp"
#include "media/red_bridge.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::playback::proxy {
namespace {

constexpr std::string_view k_tag = "[VP-PROXY]";
// The bridge result that run_job treats as a cancelled decode and not as a failure.
constexpr int k_cancelled_code = -30;
// The worker polls, so a new job or the end of a pause is noticed after about this long at most
// when it is idle.
constexpr auto k_idle_sleep = std::chrono::milliseconds(200);

std::mutex& queue_mutex() {
  static auto* m = new std::mutex();  // outlives static destruction: the worker never stops
  return *m;
}

// Reached only through lock_proxy_queue, which pairs it with the mutex. It is never freed, for the
// same reason as the mutex.
ProxyQueueState& queue_state() {
  static auto* s = new ProxyQueueState();
  return *s;
}

std::atomic<bool>& worker_started() {
  static std::atomic<bool> started{false};
  return started;
}

// Tests shorten the stall limit through TOBREL_PROXY_STALL_LIMIT_MS.
std::chrono::milliseconds encode_stall_limit() {
  // An unset, empty, unreadable or zero value falls back to the built-in limit, so the limit can't
  // be switched off by accident.
  if (const char* v = std::getenv("TOBREL_PROXY_STALL_LIMIT_MS"); v && *v)
    if (auto ms = parse_int<uint32_t>(v); ms && *ms > 0) return std::chrono::milliseconds(*ms);
  return k_encode_stall_limit;
}

// Takes the queue lock itself, so the caller must not be holding it: the mutex is not recursive.
void complete_job() {
  auto q = lock_proxy_queue();
  q->running.reset();
  ++q->completed;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::string exit_text(const process::Output& out) {
  if (out.outcome == process::Outcome::signalled) return fmt::format("signal {}", out.signal);
  return fmt::format("exit status {}", out.exit_status);
}

// ffmpeg's standard error as the failure shows it: whole UTF-8 text trimmed, else nothing.
std::string encoder_message(const std::string& err) {
  if (process::utf8_valid_prefix(err) != err.size()) return {};
  return std::string(trim_blank(err));
}

struct DecodePlan {
  uint32_t width = 0;
  uint32_t height = 0;
  double fps = 0;
  uint64_t frames = 0;

  // Written as fps > 0 so that a NaN rate is rejected along with zero and negative ones.
  bool usable() const { return width != 0 && height != 0 && fps > 0 && frames != 0; }
};

// The bridges of one RAW kind, with the texts their failures carry.
struct RawBridge {
  RawKind kind;
  std::string sdk_folder;

  bool r3d() const { return kind == RawKind::r3d; }
  std::string_view name() const { return raw_kind_name(kind); }

  // Answers the bridge's code; the message fills on failure.
  int probe(const std::string& path, DecodePlan& plan, std::string& message) const {
    // Starts as an empty string, so a bridge that writes no text yields an empty message.
    char text[1024] = "";
    uint32_t divisor = 0;
    const int rc = r3d() ? red_probe_decode_plan(path.c_str(), sdk_folder.c_str(), k_requested_decode_width,
                                                 &plan.width, &plan.height, &plan.fps, &plan.frames, &divisor, text,
                                                 sizeof text)
                         : braw_probe_decode_plan(path.c_str(), sdk_folder.c_str(), k_requested_decode_width,
                                                  &plan.width, &plan.height, &plan.fps, &plan.frames, text, sizeof text);
    message = text;
    return rc;
  }

  // Asks for the same decode width as probe, so that the frames have the size the plan reported
  // and ffmpeg was told. R3D frames come as BGRA and BRAW frames as RGBA, and proxy_encode_args
  // must name the same order.
  int decode(const std::string& path, int fd, ProxyProgressContext& context, std::string& message) const {
    char text[1024] = "";
    const int rc = r3d() ? red_decode_sequence_bgra(path.c_str(), sdk_folder.c_str(), k_requested_decode_width, 0, fd,
                                                    &context, &proxy_decode_progress, text, sizeof text)
                         : braw_decode_sequence_rgba(path.c_str(), sdk_folder.c_str(), k_requested_decode_width, 0, fd,
                                                     &context, &proxy_decode_progress, text, sizeof text);
    message = text;
    return rc;
  }
};

// The job's body; an error is the job's failure text. Completion and requeueing are done here.
Result<void> run_job(const ProxyJob& job) {
  const std::string& path = job.stamp.path;
  const SourceStamp stamp = TOBREL_TRY(source_stamp(path));
  if (!same_state(stamp, job.stamp)) {
    // Still being written, most likely: look again on its next turn, a few times at most.
    auto q = lock_proxy_queue();
    q->running.reset();
    const uint32_t attempts = job.attempts + 1;
    if (attempts <= k_max_stability_attempts)
      q->queue.push_back({stamp, attempts, job.kind});
    else
      q->failed[path] = fmt::format("Source kept changing while queued ({} attempts) — still being written?",
                                    k_max_stability_attempts);
    return {};
  }
  const fs::path final_path = proxy_path_for(stamp);
  std::error_code ec;
  // The name depends on the source's state, so an existing file is already the right proxy and the
  // job ends as completed.
  if (fs::exists(final_path, ec)) {
    complete_job();
    return {};
  }
  uint64_t generation = 0;
  {
    auto q = lock_proxy_queue();
    generation = q->generation;
  }
  const auto started = std::chrono::steady_clock::now();

  const RawBridge bridge{job.kind, job.kind == RawKind::r3d ? media::r3d_sdk_libraries_dir()
                                                            : media::braw_sdk_libraries_dir()};
  // The bridges take C strings, which end at the first NUL, so such a path would be cut short and
  // could name another file.
  if (media::has_nul(path)) return fail(fmt::format("{} path contains null byte", bridge.name()));
  if (media::has_nul(bridge.sdk_folder)) return fail(fmt::format("{} libraries dir contains null byte", bridge.name()));
  DecodePlan plan;
  std::string message;
  if (const int rc = bridge.probe(path, plan, message); rc != 0)
    return fail(fmt::format("{} decode plan failed ({}): {}", bridge.name(), rc, message));
  if (!plan.usable())
    return fail(fmt::format("{} decode plan is unusable ({}x{} @ {:.3f} fps, {} frames)", bridge.name(), plan.width,
                            plan.height, plan.fps, plan.frames));
  if (auto dir = ensure_proxy_cache_dir(); !dir) return fail("Failed to create proxy cache dir: " + dir.error());

  const fs::path temp_path = proxy_temp_path_for(stamp);
  // Clears away what an interrupted earlier run may have left under the same name.
  remove_quietly(temp_path);
  const auto [out_width, out_height] = proxy_output_size(plan.width, plan.height);

  int decode_rc = 0;
  std::string decode_message;
  // Handed to the decoder by pointer, so it has to outlive process::run. It carries the generation
  // this job started under.
  ProxyProgressContext context{path, generation};
  const process::Output encoded = process::run({
      .program = paths::resolve_sidecar_path("ffmpeg"),
      .args = proxy_encode_args(job.kind, plan.width, plan.height, plan.fps, out_width, out_height, temp_path.string()),
      .stdin_writer = [&](int fd) { decode_rc = bridge.decode(path, fd, context, decode_message); },
      .stall_limit = encode_stall_limit(),
  });
  if (encoded.outcome == process::Outcome::could_not_start)
    return fail("Failed to start ffmpeg sidecar: " + encoded.start_error);
  if (encoded.outcome == process::Outcome::stalled) {
    remove_quietly(temp_path);
    return fail(fmt::format("ffmpeg sidecar did not exit: it took no input and did not exit for {} ms, so it was stopped",
                            encode_stall_limit().count()));
  }
  // Checked ahead of the general decode failure because the cancel code is nonzero too. A
  // cancelled job leaves no failure entry.
  if (decode_rc == k_cancelled_code) {
    remove_quietly(temp_path);
    complete_job();
    return {};
  }
  // Comes before the encoder's own status: a decode that breaks off can make ffmpeg fail as well,
  // and the decoder's text names the cause.
  if (decode_rc != 0) {
    remove_quietly(temp_path);
    return fail(fmt::format("{} decode failed: {}", bridge.name(), decode_message));
  }
  if (!encoded.ok()) {
    remove_quietly(temp_path);
    const std::string text = encoder_message(encoded.err);
    return fail(fmt::format("Proxy encode failed ({}){}", exit_text(encoded), text.empty() ? "" : ": " + text));
  }
  struct stat st {};
  if (::stat(temp_path.c_str(), &st) != 0 || st.st_size == 0) {
    remove_quietly(temp_path);
    return fail("Proxy encode produced an empty file");
  }
  // The final name appears only through this rename, so a lookup by name never finds a
  // half-written proxy.
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    const int err = errno;
    remove_quietly(temp_path);
    return fail("Failed to commit proxy: " + files::os_error_text(err));
  }
  const double encode_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  uint64_t now_generation = 0;
  {
    auto q = lock_proxy_queue();
    now_generation = q->generation;
  }
  if (now_generation != generation) {
    // Cleared while it was being made: the cache must not keep it.
    remove_quietly(final_path);
    complete_job();
    return {};
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  write_proxy_index({
      .key = proxy_file_name(stamp),
      .source_path = path,
      .source_size = stamp.size,
      .source_mtime_ns = stamp.mtime_ns,
      .proxy_file = final_path.string(),
      .proxy_bytes = static_cast<uint64_t>(st.st_size),
      .decoded_width = plan.width,
      .decoded_height = plan.height,
      .out_width = out_width,
      .out_height = out_height,
      .frames = plan.frames,
      .fps = plan.fps,
      .encode_secs = encode_secs,
      .recipe_version = k_recipe_version,
      .generated_unix = since_epoch.count() > 0
                            ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count())
                            : 0,
  });
  complete_job();
  return {};
}

}  // namespace

ProxyQueueLock lock_proxy_queue() { return ProxyQueueLock(queue_mutex(), queue_state()); }

void record_proxy_failure(const std::string& path, const std::string& message) {
  auto q = lock_proxy_queue();
  q->running.reset();
  q->failed[path] = message;
}

// Turns both returned errors and exceptions into a recorded failure, which also resets running. An
// exception leaving the thread would end the whole process.
void run_proxy_job(const ProxyJob& job) {
  Result<void> done;
  try {
    done = run_job(job);
  } catch (const std::exception& e) {
    done = fail(e.what());  // the worker must outlive any one job
  }
  if (!done) record_proxy_failure(job.stamp.path, done.error());
}

void proxy_worker_main() {
  for (;;) {
    std::optional<ProxyJob> job;
    {
      auto q = lock_proxy_queue();
      if (!q->paused && !q->running && !q->queue.empty()) {
        job = std::move(q->queue.front());
        q->queue.pop_front();
        // Set under the same lock as the pop, so no snapshot shows the job as neither waiting nor
        // running.
        q->running = RunningProxyJob{job->stamp.path, job->kind, 0};
      }
    }
    if (!job) {
      std::this_thread::sleep_for(k_idle_sleep);
      continue;
    }
    run_proxy_job(*job);
  }
}

void ensure_proxy_worker() {
  // The exchange lets only one of several simultaneous callers go on to start the thread.
  if (worker_started().exchange(true)) return;
  try {
    std::thread worker([] {
      ::pthread_setname_np(::pthread_self(), "vp-proxy-worker");
      proxy_worker_main();
    });
    worker.detach();
  } catch (const std::system_error& e) {
    worker_started().store(false);  // the next call tries again
    logf(k_tag, "worker thread failed to start: {}", e.what());
  }
}

// Called by the decoders as frames are done; a nonzero answer asks them to stop, which happens
// once the generation has changed.
int proxy_decode_progress(void* context, uint64_t frames_done, uint64_t frames_total) {
  if (!context) return 0;
  const auto& ctx = *static_cast<const ProxyProgressContext*>(context);
  uint32_t percent = 0;
  if (frames_total > 0) {
    // 150 of 300 frames scale to 15000 and give 50. Counts too large to multiply by 100 are pinned
    // to the maximum to avoid wrapping. The result stops at 99, because encoding and renaming may
    // still be under way after the last frame.
    const uint64_t scaled = frames_done > UINT64_MAX / 100 ? UINT64_MAX : frames_done * 100;
    percent = static_cast<uint32_t>(std::min<uint64_t>(scaled / frames_total, 99));
  }
  auto q = lock_proxy_queue();
  if (q->generation == ctx.generation && q->running && q->running->path == ctx.path) q->running->percent = percent;
  return q->generation != ctx.generation ? 1 : 0;
}

// Raw video has no header, so the pixel order, size and rate before "-i" must describe the piped
// bytes exactly; a wrong size would shift every frame. The options after it shape the output:
// yuv420p needs the even sides proxy_output_size gives, and faststart puts the index at the front
// of the file so playback can begin early.
std::vector<std::string> proxy_encode_args(RawKind kind, uint32_t decoded_width, uint32_t decoded_height, double fps,
                                           uint32_t out_width, uint32_t out_height, const std::string& temp_path) {
  // libx264 stands in for the hardware encoder; the preset is the one bench/proxy_encode.sh
  // found to keep the pipe within reach of a plain ffmpeg transcode.
  return {"-y",
          "-nostdin",
          "-nostats",
          "-loglevel",
          "error",
          "-f",
          "rawvideo",
          "-pix_fmt",
          kind == RawKind::r3d ? "bgra" : "rgba",
          "-s",
          fmt::format("{}x{}", decoded_width, decoded_height),
          "-r",
          fmt::format("{:.6f}", fps),
          "-i",
          "pipe:0",
          "-an",
          "-vf",
          fmt::format("scale={}:{}", out_width, out_height),
          "-c:v",
          "libx264",
          "-preset",
          "veryfast",
          "-b:v",
          std::string(k_proxy_bitrate),
          "-pix_fmt",
          "yuv420p",
          "-movflags",
          "+faststart",
          "-f",
          "mp4",
          "file:" + temp_path};  // never read as another protocol, whatever the folder is called
}

}  // namespace tobrel::playback::proxy
