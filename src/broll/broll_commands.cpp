// Command rows of B-roll: sorting, pairing, classification by speech and the small services
// around them. Every body reads files, runs programs or may wait on the sorter, so they run on
// the blocking pool; a body that ends abnormally answers the command's own task sentence.
#include "broll/broll_utilities.hpp"
#include "broll/frame_sampling.hpp"
#include "broll/pair.hpp"
#include "broll/sorter.hpp"
#include "broll/speech_classify.hpp"
#include "broll/sort.hpp"
#include "broll/sort_records_json.hpp"
#include "common/guarded.hpp"
#include "lib/command_table.hpp"

namespace tobrel::broll {
namespace {

// Connects the B-roll command names to the functions that do the work. Each row of k_broll_rows
// pairs a name with a body function and, where the command takes arguments, with the struct that
// holds them; the Describe tables give the JSON names of those structs and of some results. A body
// hands its arguments on inside media::guarded, together with the sentence to show if the work
// breaks down. No state is kept here: the cache and the sorter are reached only through the
// functions called.
struct SortArgs {
  SortRequest request;
};
struct PairArgs {
  PairRequest request;
};
struct ClassifyArgs {
  std::vector<ClassifyInput> clips;
  // Absent and empty mean the same: classify_body passes an empty list for both.
  std::optional<std::vector<std::string>> known;
};
struct EmbedArgs {
  std::string path;
  std::optional<double> duration_secs;
};
struct ThumbnailArgs {
  std::string path;
  uint64_t n = 0;
  std::optional<bool> small;
};
// Shared by broll_paths_missing and broll_cache_has, so a change to its fields changes both
// commands.
struct PathsArgs {
  std::vector<std::string> paths;
};

}  // namespace
}  // namespace tobrel::broll

namespace tobrel::json {
template <> struct Describe<broll::SortArgs> {
  // The whole request sits under one "request" key, as it does for PairArgs, whereas the other
  // argument structs have their fields at the top level.
  static constexpr auto fields = std::make_tuple(required("request", &broll::SortArgs::request));
};
template <> struct Describe<broll::PairArgs> {
  static constexpr auto fields = std::make_tuple(required("request", &broll::PairArgs::request));
};
// Describes one element of the clips list in ClassifyArgs, not a command's arguments.
template <> struct Describe<broll::ClassifyInput> {
  using T = broll::ClassifyInput;
  static constexpr std::string_view name = "ClassifyInput";
  static constexpr auto fields = std::make_tuple(required("path", &T::path), optional("duration_secs", &T::duration_secs),
                                                 optional("audio_track_count", &T::audio_track_count));
};
template <> struct Describe<broll::ClassifyVerdict> {
  using T = broll::ClassifyVerdict;
  static constexpr std::string_view name = "ClassifyVerdict";
  // speech_fraction and duplicate_of are the two fields marked optional, so a reader of a verdict
  // must cope without them.
  static constexpr auto fields = std::make_tuple(
      required("path", &T::path), required("verdict", &T::verdict), optional("speech_fraction", &T::speech_fraction),
      required("has_audio", &T::has_audio), required("silent", &T::silent), required("analysed_secs", &T::analysed_secs),
      optional("duplicate_of", &T::duplicate_of));
};
template <> struct Describe<broll::EmbeddedClip> {
  using T = broll::EmbeddedClip;
  static constexpr std::string_view name = "EmbeddedClip";
  static constexpr auto fields =
      std::make_tuple(required("path", &T::path), required("frames", &T::frames), required("cached", &T::cached),
                      required("extract_secs", &T::extract_secs), required("embed_secs", &T::embed_secs));
};
template <> struct Describe<broll::ClassifyArgs> {
  using T = broll::ClassifyArgs;
  static constexpr auto fields = std::make_tuple(required("clips", &T::clips), optional("known", &T::known));
};
template <> struct Describe<broll::EmbedArgs> {
  using T = broll::EmbedArgs;
  // The JSON name is durationSecs here but duration_secs in ClassifyInput. Both are part of what
  // callers send, so making them alike would break one of them.
  static constexpr auto fields = std::make_tuple(required("path", &T::path), optional("durationSecs", &T::duration_secs));
};
template <> struct Describe<broll::ThumbnailArgs> {
  using T = broll::ThumbnailArgs;
  static constexpr auto fields =
      std::make_tuple(required("path", &T::path), required("n", &T::n), optional("small", &T::small));
};
template <> struct Describe<broll::PathsArgs> {
  static constexpr auto fields = std::make_tuple(required("paths", &broll::PathsArgs::paths));
};
}  // namespace tobrel::json

namespace tobrel::broll {
namespace {

Result<SortPlan> sort_body(const SortArgs& a) {
  // The {} in the sentence is the slot for guarded's detail, so a reworded sentence has to keep
  // it. The same holds for each body below.
  return media::guarded("Tobrel couldn't sort the B-roll ({}).", [&] { return sort_broll(a.request); });
}
Result<PairPlan> pair_body(const PairArgs& a) {
  return media::guarded("Tobrel couldn't suggest B-roll for the concepts ({}).", [&] { return pair_broll(a.request); });
}

Result<std::vector<ClassifyVerdict>> classify_body(const ClassifyArgs& a) {
  // The return type is spelled out so that what broll_classify returns becomes a Result inside the
  // lambda, which is the type classify_body has to return.
  return media::guarded("Tobrel couldn't check these clips for B-roll ({}).", [&]() -> Result<std::vector<ClassifyVerdict>> {
    return broll_classify(a.clips, a.known.value_or(std::vector<std::string>{}));
  });
}
Result<EmbeddedClip> embed_body(const EmbedArgs& a) {
  return media::guarded("Tobrel couldn't read this clip's picture ({}).",
                        [&] { return classify_broll_clip(a.path, a.duration_secs); });
}
Result<std::vector<std::string>> thumbnails_body(const ThumbnailArgs& a) {
  return media::guarded("Tobrel couldn't read this clip's frames ({}).", [&]() -> Result<std::vector<std::string>> {
    // A missing small counts as false; path and n go through as they came, with no range check on
    // n here.
    return broll_thumbnails(a.path, a.n, a.small.value_or(false));
  });
}
Result<std::vector<std::string>> paths_missing_body(const PathsArgs& a) {
  return media::guarded("Tobrel couldn't check the B-roll clips ({}).",
                        [&]() -> Result<std::vector<std::string>> { return broll_paths_missing(a.paths); });
}
// Each element has three states: true, false or no value. A caller must not read a missing value
// as false.
Result<std::vector<std::optional<bool>>> cache_has_body(const PathsArgs& a) {
  return media::guarded("Tobrel couldn't read the B-roll cache ({}).",
                        [&]() -> Result<std::vector<std::optional<bool>>> { return broll_cache_has(a.paths); });
}
Result<uint64_t> cache_clear_body() {
  return media::guarded("Tobrel couldn't clear the B-roll cache ({}).", []() -> Result<uint64_t> { return broll_cache_clear(); });
}
Result<void> server_stop_body() {
  return media::guarded("Tobrel couldn't stop the sorter ({}).", []() -> Result<void> {
    // No outcome is read from stop_sorter, so the body reports success as soon as it returns; a
    // failure can come only from the guard around it.
    stop_sorter();
    return {};
  });
}

using ipc::CommandKind;
using ipc::no_args;
using ipc::with_args;
// The body is a template argument, so each handler is fixed at compile time, and the struct named
// beside it must be the one the body takes. A new command needs its body, a row here and, if it
// has arguments, a struct with a Describe table. The names are what callers use, so renaming one
// breaks them.
const ipc::CommandRow k_broll_rows[] = {
    {"broll_sort", CommandKind::async_blocking, &with_args<SortArgs, sort_body>},
    {"broll_pair", CommandKind::async_blocking, &with_args<PairArgs, pair_body>},
    {"broll_classify", CommandKind::async_blocking, &with_args<ClassifyArgs, classify_body>},
    {"broll_embed_clip", CommandKind::async_blocking, &with_args<EmbedArgs, embed_body>},
    {"broll_thumbnails", CommandKind::async_blocking, &with_args<ThumbnailArgs, thumbnails_body>},
    {"broll_paths_missing", CommandKind::async_blocking, &with_args<PathsArgs, paths_missing_body>},
    {"broll_cache_has", CommandKind::async_blocking, &with_args<PathsArgs, cache_has_body>},
    {"broll_cache_clear", CommandKind::async_blocking, &no_args<cache_clear_body>},
    {"broll_server_stop", CommandKind::async_blocking, &no_args<server_stop_body>},
};

}  // namespace

// The span points at an array with static storage, so it stays valid for the life of the program
// and the caller owns nothing.
std::span<const ipc::CommandRow> broll_commands() { return k_broll_rows; }

}  // namespace tobrel::broll
