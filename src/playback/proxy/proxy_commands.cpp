// Command rows of the proxy pipeline: readiness per source, queueing, the queue's state and
// pause, the cache's size and clearing, and the set of sources the open project registered.
// Each handler takes the queue lock only for short reads and updates; stamps, existence checks,
// index reads and cache listings happen outside it.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <variant>

#include "commands/metadata/camera_raw.hpp"
#include "common/text_parse.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "paths/paths.hpp"
#include "playback/proxy/proxy_queue.hpp"

namespace tobrel::playback::proxy {
namespace {

// The four states for RAW sources are ready, preparing, needed and failed, all set in
// raw_source_status. not_needed is for files that play from their own data, and unsupported covers
// both paths without a recipe and MXF files this machine can't decode.
enum class Readiness : uint8_t { ready, preparing, needed, not_needed, failed, unsupported };

// Which optional fields are filled depends on the state: url with ready, percent with preparing,
// error with failed, reason with needed, not_needed and unsupported. fps and duration_secs come
// with ready, and only when the index has a matching entry.
struct ProxyStatusRow {
  std::string path;
  Readiness state = Readiness::needed;
  std::optional<std::string> url;
  std::optional<uint32_t> percent;
  std::optional<std::string> error;
  std::optional<std::string> reason;
  std::optional<double> fps;
  std::optional<double> duration_secs;
};

struct ProxyRefusal {
  std::string path;
  std::string reason;
};

// Each requested path ends up either in the count or in the refusals, so enqueued plus the number
// of refusals equals the number of paths given.
struct PrepareAnswer {
  uint64_t enqueued = 0;
  std::vector<ProxyRefusal> refusals;
};

struct QueuedJobView {
  std::string path;
  std::string kind;
  std::optional<uint32_t> percent;  // the running job's; null for waiting ones
};

// One entry of the failure map, sent as a [path, message] pair.
struct FailureView {
  std::string path;
  std::string message;
};

// A copy of the queue state taken under one lock, so its fields agree with one another even while
// the worker moves on.
struct QueueSnapshot {
  bool paused = false;
  std::optional<QueuedJobView> running;
  std::vector<QueuedJobView> queued;
  std::vector<FailureView> failed;
  // Also counts jobs that ended without making a proxy, such as one whose proxy already existed or
  // one cancelled by a clear. Failures are not counted.
  uint64_t completed = 0;
  // Goes up by one with each proxy_clear, which is how a running job learns that its work is no
  // longer wanted.
  uint64_t generation = 0;
};

struct ClearAnswer {
  uint64_t files_removed = 0;
  uint64_t bytes_removed = 0;
};

// files counts every cache file and proxies only those ending in ".mp4", so proxies is never above
// files. bytes is the sum over all files.
struct CacheSizeAnswer {
  uint64_t proxies = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// codecs, when given, runs parallel to paths: codecs[i] belongs to paths[i]. proxy_status refuses
// lists of different length.
struct StatusArgs {
  std::vector<std::string> paths;
  std::optional<std::vector<std::string>> codecs;
};
struct PrepareArgs {
  std::vector<std::string> paths;
  bool jump = false;
};
struct PauseArgs {
  bool paused = false;
};
struct SourcesArgs {
  std::vector<std::string> paths;
};

}  // namespace
}  // namespace tobrel::playback::proxy

namespace tobrel::json {
using namespace tobrel::playback::proxy;

// The names stand in the order of the enumerators, so a new Readiness value needs its name at the
// same position and a larger array size.
template <>
struct EnumNames<Readiness> {
  static constexpr std::array<std::string_view, 6> names{"ready",      "preparing", "needed",
                                                         "not_needed", "failed",    "unsupported"};
};
template <>
struct Describe<ProxyStatusRow> {
  using R = ProxyStatusRow;
  static constexpr std::string_view name = "ProxyStatusRow";
  static constexpr auto fields = std::make_tuple(
      required("path", &R::path), required("state", &R::state), optional("url", &R::url),
      optional("percent", &R::percent), optional("error", &R::error), optional("reason", &R::reason),
      optional("fps", &R::fps), optional("duration_secs", &R::duration_secs));
};
template <>
struct Describe<ProxyRefusal> {
  static constexpr std::string_view name = "ProxyRefusal";
  static constexpr auto fields =
      std::make_tuple(required("path", &ProxyRefusal::path), required("reason", &ProxyRefusal::reason));
};
template <>
struct Describe<PrepareAnswer> {
  static constexpr std::string_view name = "PrepareAnswer";
  static constexpr auto fields =
      std::make_tuple(required("enqueued", &PrepareAnswer::enqueued), required("refusals", &PrepareAnswer::refusals));
};
template <>
struct Describe<QueuedJobView> {
  static constexpr std::string_view name = "QueuedJobView";
  static constexpr auto fields = std::make_tuple(required("path", &QueuedJobView::path),
                                                 required("kind", &QueuedJobView::kind),
                                                 optional("percent", &QueuedJobView::percent));
};
// Written by hand because a failure travels as a two-element array, path first and message second,
// where a Describe would give named fields. Reading one back is an error.
template <>
struct Codec<FailureView> {
  template <class Src>
  static Result<FailureView> read(Src& s) {
    return s.error("a failure pair is only written");
  }
  static void write(Writer& w, const FailureView& f) {
    w.begin_array();
    w.string(f.path);
    w.string(f.message);
    w.end_array();
  }
};
template <>
struct Describe<QueueSnapshot> {
  using Q = QueueSnapshot;
  static constexpr std::string_view name = "QueueSnapshot";
  static constexpr auto fields = std::make_tuple(
      required("paused", &Q::paused), optional("running", &Q::running), required("queued", &Q::queued),
      required("failed", &Q::failed), required("completed", &Q::completed), required("generation", &Q::generation));
};
template <>
struct Describe<ClearAnswer> {
  static constexpr std::string_view name = "ClearAnswer";
  static constexpr auto fields = std::make_tuple(required("files_removed", &ClearAnswer::files_removed),
                                                 required("bytes_removed", &ClearAnswer::bytes_removed));
};
template <>
struct Describe<CacheSizeAnswer> {
  static constexpr std::string_view name = "CacheSizeAnswer";
  static constexpr auto fields =
      std::make_tuple(required("proxies", &CacheSizeAnswer::proxies), required("files", &CacheSizeAnswer::files),
                      required("bytes", &CacheSizeAnswer::bytes));
};
template <>
struct Describe<StatusArgs> {
  static constexpr auto fields =
      std::make_tuple(required("paths", &StatusArgs::paths), optional("codecs", &StatusArgs::codecs));
};
template <>
struct Describe<PrepareArgs> {
  static constexpr auto fields =
      std::make_tuple(required("paths", &PrepareArgs::paths), defaulted("jump", &PrepareArgs::jump));
};
template <>
struct Describe<PauseArgs> {
  static constexpr auto fields = std::make_tuple(required("paused", &PauseArgs::paused));
};
template <>
struct Describe<SourcesArgs> {
  static constexpr auto fields = std::make_tuple(required("paths", &SourcesArgs::paths));
};

}  // namespace tobrel::json

namespace tobrel::playback::proxy {
namespace {

constexpr std::string_view k_not_registered_text =
    "This file isn't registered with the playback pipeline — it isn't part of the open project, or the volume it "
    "lives on is offline.";
constexpr std::string_view k_already_queued_text = "Already in the preparation queue.";

// Canonical paths of the open project's RAW sources: only these may be queued.
struct RegisteredSources {
  std::mutex lock;
  std::set<std::string> paths;
};

// Allocated once and never freed, so the set and its mutex stay valid for any thread still running
// while the process exits.
RegisteredSources& registered_sources() {
  static auto* r = new RegisteredSources();
  return *r;
}

// Resolves links and relative parts so that different spellings of one file compare equal. The
// file must exist: a deleted file or an offline volume gives none.
std::optional<std::string> canonical_text(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical.string();
}

// The extension is lowered first, so "A001.MXF" matches as well as "a001.mxf".
bool is_mxf(const std::string& path) { return lower_ascii(fs::path(path).extension().string()) == ".mxf"; }

ProxyStatusRow row_of(const std::string& path, Readiness state) { return {.path = path, .state = state}; }

// The checks go from strongest to weakest: a proxy on disk wins over a recorded failure, and a
// failure over a running or waiting job. Only when none of these holds is the source reported as
// needed. The disk is checked before the queue lock is taken, so slow volumes don't hold up the
// worker's progress reports.
ProxyStatusRow raw_source_status(const std::string& path, std::optional<std::vector<IndexEntry>>& index) {
  auto existing = find_existing_proxy(path);
  if (!existing) {
    ProxyStatusRow row = row_of(path, Readiness::failed);
    row.error = existing.error();
    return row;
  }
  if (*existing) {
    ProxyStatusRow row = row_of(path, Readiness::ready);
    row.url = **existing;
    // The caller owns the index and passes the same one for every path, so a request for a hundred
    // ready sources reads the file once.
    if (!index) index = read_proxy_index();
    // run_job stores proxy_file_name(stamp) as the key, which is the proxy's file name without its
    // extension, so the stem finds the entry. With no entry the row is still ready, just without
    // fps and duration.
    const std::string key = fs::path(**existing).stem().string();
    auto entry = std::find_if(index->begin(), index->end(), [&](const IndexEntry& e) { return e.key == key; });
    if (entry != index->end()) {
      row.fps = entry->fps;
      // Length in seconds is frames over rate: 240 frames at 24 fps give 10. The guard keeps a
      // zero rate from the index from causing a division by zero.
      if (entry->fps > 0) row.duration_secs = static_cast<double>(entry->frames) / entry->fps;
    }
    return row;
  }
  auto q = lock_proxy_queue();
  if (auto failed = q->failed.find(path); failed != q->failed.end()) {
    ProxyStatusRow row = row_of(path, Readiness::failed);
    row.error = failed->second;
    return row;
  }
  if (q->running && q->running->path == path) {
    ProxyStatusRow row = row_of(path, Readiness::preparing);
    row.percent = std::min<uint32_t>(q->running->percent, 100);
    return row;
  }
  if (std::any_of(q->queue.begin(), q->queue.end(), [&](const ProxyJob& j) { return j.stamp.path == path; })) {
    ProxyStatusRow row = row_of(path, Readiness::preparing);
    row.percent = 0;
    return row;
  }
  ProxyStatusRow row = row_of(path, Readiness::needed);
  row.reason = "playback for this format arrives with proxies";
  return row;
}

// Starts from not_needed and turns to unsupported for an MXF file unless both the macOS version
// and the decoder probe allow it. The probe comes last in the condition, so it runs only for MXF
// files on a system that could support them.
ProxyStatusRow native_source_status(const std::string& path) {
  ProxyStatusRow row = row_of(path, Readiness::not_needed);
  row.reason = "plays from the original";
  if (is_mxf(path) && !(media::macos_supports_xocn() &&
                        std::holds_alternative<media::XocnDecoderPresent>(media::xocn_decoder_probe_result(path)))) {
    row.state = Readiness::unsupported;
    row.reason = media::xocn_guidance_text();
  }
  return row;
}

// Answers one row per path in the order given, duplicates included. A source that can't be read
// becomes a failed row, so one bad path doesn't spoil the whole answer; only mismatched list
// lengths fail the command.
Result<std::vector<ProxyStatusRow>> proxy_status(const StatusArgs& a) {
  if (a.codecs && a.codecs->size() != a.paths.size())
    return fail(fmt::format("proxy_status: {} paths but {} codecs — they must match one to one", a.paths.size(),
                            a.codecs->size()));
  std::optional<std::vector<IndexEntry>> index;  // read once, at the first ready source
  std::vector<ProxyStatusRow> rows;
  rows.reserve(a.paths.size());
  for (size_t i = 0; i < a.paths.size(); ++i) {
    const std::string& path = a.paths[i];
    const auto codec = a.codecs ? std::optional<std::string_view>((*a.codecs)[i]) : std::nullopt;
    const ProxyRecipe recipe = choose_proxy_recipe(path, codec);
    switch (recipe.verdict) {
      case ProxyRecipe::Verdict::raw_decode: rows.push_back(raw_source_status(path, index)); break;
      case ProxyRecipe::Verdict::plays_natively: rows.push_back(native_source_status(path)); break;
      case ProxyRecipe::Verdict::none: {
        ProxyStatusRow row = row_of(path, Readiness::unsupported);
        row.reason = recipe.reason;
        rows.push_back(std::move(row));
        break;
      }
    }
  }
  return rows;
}

// Answers the refusal text, or none when the path was queued (or moved up).
std::optional<std::string> prepare_one(const std::string& path, bool jump) {
  // No codec is passed here, so the choice rests on the path alone, unlike proxy_status, which may
  // have one.
  const ProxyRecipe recipe = choose_proxy_recipe(path, std::nullopt);
  if (recipe.verdict == ProxyRecipe::Verdict::plays_natively)
    return "This file already plays from its own file — no proxy is needed.";
  if (recipe.verdict == ProxyRecipe::Verdict::none) return recipe.reason;
  const auto canonical = canonical_text(path);
  {
    // The registry lock is confined to this block and released before the queue lock is taken, so
    // the two are never held together. The canonical path is compared, so a link to a registered
    // file is accepted too.
    auto& reg = registered_sources();
    std::lock_guard g(reg.lock);
    if (!canonical || !reg.paths.count(*canonical)) return std::string(k_not_registered_text);
  }
  auto existing = find_existing_proxy(path);
  // An error from the lookup falls through on purpose: source_stamp below meets the same
  // unreadable source and supplies the refusal text.
  if (existing && *existing) return "Playback is already prepared for this file.";
  auto stamp = source_stamp(path);
  if (!stamp) return stamp.error();

  auto q = lock_proxy_queue();
  // Asking again is the way to retry: the old failure is dropped, otherwise raw_source_status
  // would go on reporting it ahead of the new job.
  q->failed.erase(path);
  if (q->running && q->running->path == path) return std::string(k_already_queued_text);
  auto& queue = q->queue;
  auto found = std::find_if(queue.begin(), queue.end(), [&](const ProxyJob& j) { return j.stamp.path == path; });
  if (found == queue.end()) {
    // The stamp taken now travels with the job. The worker compares it with a fresh one to see
    // whether the file was still changing while it waited.
    ProxyJob job{std::move(*stamp), 0, recipe.kind};
    if (jump) queue.push_front(std::move(job));
    else queue.push_back(std::move(job));
    return std::nullopt;
  }
  const bool first = found == queue.begin();
  // An unchanged job counts as queued only if this call moves it up. Otherwise it is refused as
  // already queued, which covers a request without jump and a job that is first already.
  if (same_state(found->stamp, *stamp)) {
    if (!jump || first) return std::string(k_already_queued_text);
  } else {
    // The file changed since it was queued: the job follows it and its checks start over.
    found->stamp = std::move(*stamp);
    found->attempts = 0;
  }
  if (jump && !first) {
    // The job is moved out before the erase, because erasing from a deque and pushing to its front
    // invalidate the iterator found.
    ProxyJob job = std::move(*found);
    queue.erase(found);
    queue.push_front(std::move(job));
  }
  return std::nullopt;
}

// Refusals don't stop the batch; each path is judged by itself. The worker is started here on
// first use, and later calls find it running.
Result<PrepareAnswer> proxy_prepare(const PrepareArgs& a) {
  PrepareAnswer answer;
  for (const auto& path : a.paths) {
    if (auto refusal = prepare_one(path, a.jump)) answer.refusals.push_back({path, std::move(*refusal)});
    else ++answer.enqueued;
  }
  ensure_proxy_worker();
  return answer;
}

// Strings are copied while the lock is held, so the answer stays valid after the worker changes
// the queue.
Result<QueueSnapshot> proxy_queue_state() {
  auto q = lock_proxy_queue();
  QueueSnapshot snap{.paused = q->paused, .completed = q->completed, .generation = q->generation};
  if (q->running)
    snap.running = QueuedJobView{q->running->path, std::string(raw_kind_name(q->running->kind)), q->running->percent};
  for (const auto& job : q->queue)
    snap.queued.push_back({job.stamp.path, std::string(raw_kind_name(job.kind)), std::nullopt});
  for (const auto& [path, message] : q->failed) snap.failed.push_back({path, message});
  return snap;
}

Result<void> proxy_pause(const PauseArgs& a) {
  // The temporary lock lives until the end of this statement, which covers the assignment. The
  // worker reads the flag only when it picks its next job, so a job already running goes on to its
  // end.
  lock_proxy_queue()->paused = a.paused;
  return {};
}

// Calls fn(entry, size) for each cache file that exists in the cache folder (links followed).
template <class Fn>
void for_each_cache_file(Fn&& fn) {
  std::error_code ec;
  fs::directory_iterator it(paths::proxy_cache_dir(), ec);
  // A missing or unreadable folder sets ec at once and the loop ends without a call, so it counts
  // as an empty cache. Faults of a single file go to entry_ec and don't end the walk.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!fs::exists(it->path(), entry_ec) || !is_proxy_cache_file(it->path().filename().string())) continue;
    const auto size = fs::file_size(it->path(), entry_ec);
    // A file whose size can't be read is still passed on, with size 0, so it can be counted and
    // deleted.
    fn(it->path(), entry_ec ? uint64_t{0} : static_cast<uint64_t>(size));
  }
}

// The generation is raised before any file is deleted, and the order matters. A proxy committed
// before the raise is there for the listing to find; one committed later fails run_job's
// generation check and is removed there. The registered sources and the pause flag stay as they
// are.
Result<ClearAnswer> proxy_clear() {
  {
    auto q = lock_proxy_queue();
    q->queue.clear();
    q->failed.clear();
    ++q->generation;  // the running job is cancelled or its proxy thrown away
  }
  ClearAnswer answer;
  for_each_cache_file([&](const fs::path& file, uint64_t size) {
    std::error_code ec;
    // Only files really removed are counted: remove answers false for one that has vanished
    // meanwhile and sets ec for one it can't delete.
    if (fs::remove(file, ec) && !ec) {
      ++answer.files_removed;
      answer.bytes_removed += size;
    }
  });
  return answer;
}

Result<CacheSizeAnswer> proxy_cache_size() {
  CacheSizeAnswer answer;
  for_each_cache_file([&](const fs::path& file, uint64_t size) {
    ++answer.files;
    answer.bytes += size;
    if (file.filename().string().ends_with(".mp4")) ++answer.proxies;
  });
  return answer;
}

// Adds to the set and keeps what is there; proxy_clear_sources empties it. Missing files and those
// that aren't RAW are skipped without an error, so the answer may be lower than the number of
// paths. It counts accepted paths, so a file given twice adds two while the set holds it once.
Result<uint64_t> proxy_register_sources(const SourcesArgs& a) {
  uint64_t registered = 0;
  auto& reg = registered_sources();
  std::lock_guard g(reg.lock);
  for (const auto& path : a.paths) {
    const auto canonical = canonical_text(path);
    if (!canonical) continue;
    std::error_code ec;
    // The recipe is chosen from the canonical path, so for a link the target's name decides, not
    // the link's.
    if (!fs::exists(*canonical, ec) ||
        choose_proxy_recipe(*canonical, std::nullopt).verdict != ProxyRecipe::Verdict::raw_decode)
      continue;
    reg.paths.insert(*canonical);
    ++registered;
  }
  return registered;
}

// Affects only later proxy_prepare calls. Jobs already queued or running carry on, since the
// worker doesn't look at this set.
Result<void> proxy_clear_sources() {
  auto& reg = registered_sources();
  std::lock_guard g(reg.lock);
  reg.paths.clear();
  return {};
}

using ipc::CommandKind;
using ipc::no_args;
using ipc::with_args;
// Binds each command name to its handler; handlers that take arguments go through with_args with
// their argument struct. A new command needs a row here to be found through proxy_commands.
const ipc::CommandRow k_proxy_rows[] = {
    {"proxy_status", CommandKind::sync, &with_args<StatusArgs, proxy_status>},
    {"proxy_prepare", CommandKind::sync, &with_args<PrepareArgs, proxy_prepare>},
    {"proxy_queue_state", CommandKind::sync, &no_args<proxy_queue_state>},
    {"proxy_pause", CommandKind::sync, &with_args<PauseArgs, proxy_pause>},
    {"proxy_clear", CommandKind::sync, &no_args<proxy_clear>},
    {"proxy_cache_size", CommandKind::sync, &no_args<proxy_cache_size>},
    {"proxy_register_sources", CommandKind::sync, &with_args<SourcesArgs, proxy_register_sources>},
    {"proxy_clear_sources", CommandKind::sync, &no_args<proxy_clear_sources>},
};

}  // namespace

std::span<const ipc::CommandRow> proxy_commands() { return k_proxy_rows; }

}  // namespace tobrel::playback::proxy
