#include "export/run/track_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fmt/format.h>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "process/ffprobe_run.hpp"
#include "common/file_names.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "common/unique_fd.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/passes/perf_verify.hpp"
#include "export/passes/scripted_shared.hpp"
#include "export/stringouts/text_order.hpp"
#include "export/passes/timecode_passes.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t k_track_sample_rate = 48000;
constexpr size_t k_channels_at_once = 4;
constexpr std::string_view k_markers_suffix = "_markers.edl";

bool is_extractable(const ExportFile& f) { return f.is_bwf && f.audio_track_count >= 2; }

bool is_plain_file(const fs::directory_entry& e) {
  std::error_code ec;
  return e.symlink_status(ec).type() == fs::file_type::regular;
}

// The entries of a folder; none when it cannot be listed.
std::vector<fs::directory_entry> listing(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

// Something other than a folder (or a link to one) stands at `p`.
bool in_the_way(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !fs::is_directory(p, ec);
}

std::string cause_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The track's first sample at its own rate, counted from the exact start (a time reference at
// another sample rate rescaled once); 0 without a start.
uint64_t start_sample(const ExportFile& file, const ExportGroup& group) {
  const auto start = file_media_start(file, group_label_rate(group));
  if (!start) return 0;
  return static_cast<uint64_t>(
      std::max<int64_t>(0, timebase::count_at(start->day, timebase::samples_per_sec(k_track_sample_rate))));
}

}  // namespace

SourceFiles::SourceFiles(const std::vector<ExportGroup>& groups) {
  for (const auto& g : groups)
    for (const auto& f : g.files)
      if (!f.path.empty()) add(f.path);
}

void SourceFiles::add(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    ids_.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
}

bool SourceFiles::holds(const fs::path& p) const {
  struct stat st {};
  return !ids_.empty() && ::lstat(p.c_str(), &st) == 0 && holds_file(st);
}

bool SourceFiles::holds_file(const struct stat& st) const {
  return ids_.contains({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
}

std::string track_folder_name(std::string_view name) {
  constexpr std::string_view removed = "\"*/:<>?\\|";
  std::string kept;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || removed.find(c) != std::string_view::npos) continue;
    kept.push_back(c);
  }
  std::string out = text::collapse_whitespace(kept);
  if (out.empty() || out == "." || out == "..") return "Unnamed";
  return files::fit_file_name(out, "");
}

std::vector<std::string> distinct_channel_labels(std::vector<std::string> labels) {
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i].empty()) labels[i] = fmt::format("Ch{}", i + 1);
  auto repeated = [&] {
    std::vector<size_t> at;
    for (size_t i = 0; i < labels.size(); ++i)
      if (occurs_more_than_once(labels, i)) at.push_back(i);
    return at;
  };
  for (size_t i : repeated()) labels[i] = fmt::format("{}{}", labels[i], i + 1);
  for (size_t round = 0; round < labels.size(); ++round) {
    auto again = repeated();
    if (again.empty()) break;
    for (size_t i : again) labels[i] = fmt::format("{}_{}", labels[i], i + 1);
  }
  return labels;
}

std::vector<std::string> track_extraction_args(const std::string& source, uint32_t channel, uint64_t start_sample,
                                               const std::string& track_path) {
  return {"-y",
          "-i",
          media::ffmpeg_input_url(source),
          "-af",
          fmt::format("pan=mono|c0=c{}", channel - 1),
          "-ar",
          "48000",
          "-c:a",
          "pcm_s24le",
          "-write_bext",
          "1",
          "-map_metadata",
          "0",
          "-metadata",
          fmt::format("time_reference={}", start_sample),
          media::ffmpeg_input_url(track_path)};
}

void remove_previous_export(const fs::path& export_dir, const std::set<fs::path>& keep, const SourceFiles& sources,
                            std::vector<std::string>& notes) {
  // The export folder itself may be a link (the editor's choice of where it lies); below it no
  // link is gone through: each folder is opened from the one above it, never by its path.
  const files::UniqueFd top{::open(export_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!top.open()) return;
  const auto linked = [&](const fs::path& p) {
    notes.push_back(fmt::format("{} is a link, so the previous export's files through it were left as they are", p.string()));
  };
  // The folder `name` of `at` (whose path is `path`), or a note when a link stands there.
  const auto folder = [&](int at, const fs::path& path, const char* name) {
    files::UniqueFd fd{files::open_folder_at(at, name)};
    struct stat st {};
    if (!fd.open() && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) linked(path / name);
    return fd;
  };
  // Removes the stale files of one folder that end with `suffix` (any case when `any_case`).
  const auto clear = [&](int at, const fs::path& path, std::string_view suffix, bool any_case) {
    for (const auto& e : files::folder_entries_at(at)) {
      const std::string name = any_case ? lower_ascii(e.name) : e.name;
      if (!name.ends_with(suffix)) continue;
      const fs::path p = path / e.name;
      if (S_ISLNK(e.st.st_mode)) {
        if (!keep.contains(p)) linked(p);
        continue;
      }
      if (!S_ISREG(e.st.st_mode) || keep.contains(p) || sources.holds_file(e.st)) continue;
      if (::unlinkat(at, e.name.c_str(), 0) != 0 && errno != ENOENT)
        notes.push_back(fmt::format("Could not remove the previous export's {}: {}", p.string(), cause_text(errno)));
    }
  };
  // Removes the folder `name` of `at` when nothing is left in it.
  const auto remove_if_empty = [&](int at, const fs::path& path, const char* name) {
    const files::UniqueFd fd{files::open_folder_at(at, name)};
    if (!fd.open() || !files::folder_entries_at(fd.get()).empty()) return;
    if (::unlinkat(at, name, AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTEMPTY)
      notes.push_back(fmt::format("Could not remove the previous export's {}: {}", (path / name).string(), cause_text(errno)));
  };

  const fs::path resolve = export_dir / "DaVinciResolve";
  if (const auto r = folder(top.get(), export_dir, "DaVinciResolve"); r.open())
    if (const auto m = folder(r.get(), resolve, "markers"); m.open()) clear(m.get(), resolve / "markers", k_markers_suffix, false);

  const std::string root_name(k_track_folder_root);
  const fs::path root = export_dir / root_name;
  const auto tracks = folder(top.get(), export_dir, root_name.c_str());
  if (!tracks.open()) return;
  for (const auto& sub : files::folder_entries_at(tracks.get())) {
    if (S_ISLNK(sub.st.st_mode)) {
      linked(root / sub.name);
      continue;
    }
    if (!S_ISDIR(sub.st.st_mode)) continue;
    if (const auto fd = folder(tracks.get(), root, sub.name.c_str()); fd.open()) clear(fd.get(), root / sub.name, ".wav", true);
    remove_if_empty(tracks.get(), root, sub.name.c_str());
  }
  remove_if_empty(top.get(), export_dir, root_name.c_str());
}

ExtractedTrackMap extract_bwf_tracks(const std::vector<ExportGroup>& groups, const fs::path& export_dir,
                                     const ProgressSink& progress, std::vector<std::string>& notes,
                                     const fs::path& staging) {
  ExtractedTrackMap tracks;
  uint64_t n = 0, i = 0;
  for (const auto& g : groups)
    for (const auto& f : g.files) n += is_extractable(f);
  const std::string ffmpeg = paths::resolve_sidecar_path("ffmpeg");
  const SourceFiles sources(groups);
  // Two sources with one stem, or two subjects with one name, would write one file twice.
  std::map<fs::path, std::set<std::string>> names_in_folder;

  for (const auto& group : groups) {
    if (std::none_of(group.files.begin(), group.files.end(), is_extractable)) continue;
    const std::string subject = name_or_unnamed(group.subject_name);
    const fs::path rel = fs::path(k_track_folder_root) / track_folder_name(group.subject_name);
    const fs::path folder = export_dir / rel;
    const fs::path written_folder = staging.empty() ? folder : staging / rel;
    std::error_code ec;
    // The folder the tracks will stand in must be one, or be free to become one.
    if (in_the_way(folder.parent_path()) || in_the_way(folder)) ec = std::make_error_code(std::errc::not_a_directory);
    else fs::create_directories(written_folder, ec);
    if (ec || !fs::is_directory(written_folder)) {
      if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
      notes.push_back(fmt::format("Failed to create audio tracks dir for {}: {}: {}", subject, folder.string(), ec.message()));
      continue;
    }
    // What stays in the folder (a link, a file that is no track) is never written through; the
    // previous export's own tracks are replaced.
    auto [at, fresh] = names_in_folder.try_emplace(folder);
    auto& used = at->second;
    if (fresh)
      for (const auto& e : listing(folder))
        if (std::string name = e.path().filename().string(); name.ends_with(".wav") && (staging.empty() || !is_plain_file(e)))
          used.insert(name.substr(0, name.size() - 4));
    const uint32_t transcription = group.transcription_track.value_or(1);

    for (const auto& file : group.files) {
      if (!is_extractable(file)) continue;
      emit_export_progress(progress, "bwf", "Extracting BWF channels", subject, ++i, n);
      // ffmpeg has no time limit here: a FIFO or device in a roll's place would hold the export.
      if (auto regular = files::check_not_special_file(file.path); !regular) {
        notes.push_back(fmt::format("Could not read {} ({}): {}", file.filename, subject, regular.error()));
        continue;
      }
      const std::string stem = media_file_stem(file.filename);
      const auto labels = distinct_channel_labels(read_comment_tag(file.path, file.audio_track_count));
      const uint64_t sample = start_sample(file, group);
      std::vector<BwfTrack> extracted;
      struct Channel {
        std::string track_path, written_path;
        process::Output out;
      };
      std::vector<Channel> channels;
      for (uint32_t c = 1; c <= file.audio_track_count; ++c) {
        // Room for ".wav" and a number that tells repeats apart.
        const std::string wanted =
            files::fit_file_name(track_folder_name(c == transcription ? fmt::format("{}_{}_TX", stem, labels[c - 1])
                                                                      : fmt::format("{}_{}", stem, labels[c - 1])),
                                 "", files::k_name_max_bytes - 12);
        // What stands under the track's name may be a recording the export reads (by that name or
        // another, as on a disk that ignores case): the track goes beside it.
        std::string name = unique_name(wanted, used);
        while (sources.holds(folder / (name + ".wav"))) name = unique_name(wanted, used);
        channels.push_back({(folder / (name + ".wav")).string(), (written_folder / (name + ".wav")).string(), {}});
      }
      // Each channel is its own ffmpeg over the same source: a long roll's channels are read side
      // by side instead of one after another.
      for (size_t from = 0; from < channels.size(); from += k_channels_at_once) {
        std::vector<std::thread> running;
        for (size_t k = from; k < std::min(channels.size(), from + k_channels_at_once); ++k)
          running.emplace_back([&, k] {
            process::Invocation job;
            job.program = ffmpeg;
            job.args = track_extraction_args(file.path, static_cast<uint32_t>(k + 1), sample, channels[k].written_path);
            channels[k].out = process::run(job);
          });
        for (auto& t : running) t.join();
      }
      for (uint32_t c = 1; c <= file.audio_track_count; ++c) {
        const Channel& ch = channels[c - 1];
        if (ch.out.outcome == process::Outcome::could_not_start) {
          notes.push_back(
              fmt::format("Could not run FFmpeg for ch{} of {} ({}): {}", c, file.filename, subject, ch.out.start_error));
        } else if (!ch.out.ok()) {
          notes.push_back(fmt::format("FFmpeg failed extracting ch{} from {} ({})", c, file.filename, subject));
        } else {
          extracted.push_back({ch.track_path, labels[c - 1], c, c == transcription,
                               staging.empty() ? std::string() : ch.written_path});
        }
      }
      if (!extracted.empty()) tracks[{group.id, file.path}] = std::move(extracted);
    }
  }
  return tracks;
}

}  // namespace tobrel::export_
