// Where on a roll each scripted line is spoken: the line spotted in overlapping pieces, and the
// pieces heard close together gathered into places.
#include <algorithm>

#include "common/text.hpp"
#include "export/passes/emission_cache.hpp"
#include "export/passes/perf_findall.hpp"
#include "export/passes/perf_verify.hpp"

namespace tobrel::export_ {
namespace {

// With a step of three, neighbouring full pieces share three words, so a slip in one part of a
// line spoils only the pieces that hold it.
constexpr size_t kPieceWords = 6;
constexpr size_t kPieceStep = 3;
constexpr double kJoinSecs = 2;
constexpr double kMinCoverage = 0.15;

// One hearing of one piece; the piece is its index in the order line_pieces gives.
struct PieceRun {
  double start = 0;
  double end = 0;
  size_t piece = 0;
  double median = 0;
};

// Holds one score for each run that joined, so the number of scores also serves to work out the
// coverage.
struct Place {
  double start = 0;
  double end = 0;
  size_t last_piece = 0;
  std::vector<double> scores;
};

}  // namespace

// Blank lines are dropped. Collapsing the whitespace first means a single space parts two words,
// so the split yields no empty words.
std::vector<LineEntry> line_word_entries(std::span<const std::pair<uint32_t, std::string>> lines) {
  std::vector<LineEntry> out;
  for (const auto& [number, line] : lines) {
    const std::string collapsed = text::collapse_whitespace(line);
    if (collapsed.empty()) continue;
    LineEntry entry{number, {}};
    std::string_view rest = collapsed;
    while (!rest.empty()) {
      const auto sp = rest.find(' ');
      entry.words.emplace_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Gives (first word, count) pairs, and none for fewer than two words. Ten words give (0,6), (3,6)
// and (6,4); the loop stops once a piece reaches the last word, so no shorter piece lies wholly
// inside the one before.
std::vector<std::pair<size_t, size_t>> line_pieces(size_t words) {
  std::vector<std::pair<size_t, size_t>> pieces;
  if (words < 2) return pieces;
  for (size_t at = 0; at < words; at += kPieceStep) {
    const size_t count = std::min(kPieceWords, words - at);
    if (count >= 2) pieces.emplace_back(at, count);
    if (at + count >= words) break;
  }
  return pieces;
}

std::vector<LineOccurrence> line_occurrences(const CtcEmission& emission, bool spanish,
                                             std::span<const LineEntry> lines) {
  std::vector<LineOccurrence> all;
  for (const auto& line : lines) {
    const auto spoken = spoken_words(line.words, spanish);
    const auto pieces = line_pieces(spoken.size());
    if (pieces.empty()) continue;
    std::vector<PieceRun> runs;
    for (size_t p = 0; p < pieces.size(); ++p) {
      std::span<const std::string> words(spoken.data() + pieces[p].first, pieces[p].second);
      for (const auto& r : spot_words_in_emission(emission, spanish, words))
        runs.push_back({r.start_secs, r.end_secs, p, r.median_score});
    }
    // Runs have to be gathered in time order, and at equal starts the earlier piece goes first so
    // that it does not look like a step back.
    std::stable_sort(runs.begin(), runs.end(), [](const PieceRun& a, const PieceRun& b) {
      return a.start != b.start ? a.start < b.start : a.piece < b.piece;
    });
    std::vector<Place> places;
    for (const auto& r : runs) {
      // A run joins the first place it fits: it starts at most 2 s after the place ends, and its
      // piece is not before the last one. Piece 0 heard after piece 2 therefore opens a new place,
      // as when the speaker starts the line again.
      auto joins = std::find_if(places.begin(), places.end(), [&](const Place& p) {
        return p.last_piece <= r.piece && r.start - p.end <= kJoinSecs && p.start - kJoinSecs <= r.start;
      });
      if (joins == places.end()) {
        places.push_back({r.start, r.end, r.piece, {r.median}});
        continue;
      }
      joins->end = std::max(joins->end, r.end);
      joins->last_piece = r.piece;
      joins->scores.push_back(r.median);
    }
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.start < b.start; });
    for (const auto& p : places) {
      // One run for a line of seven pieces gives 0.14 and is dropped, while two runs for four
      // pieces give 0.5.
      const double coverage = static_cast<double>(p.scores.size()) / static_cast<double>(pieces.size());
      if (coverage >= kMinCoverage) all.push_back({line.line_number, p.start, p.end, coverage, median_score(p.scores)});
    }
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const LineOccurrence& a, const LineOccurrence& b) { return a.start_secs < b.start_secs; });
  return all;
}

SharedOccurrences listen_for_line_cached(AlignerState& state, const std::string& media_path,
                                         const std::string& roll_label, uint32_t channel, bool spanish,
                                         std::span<const LineEntry> lines) {
  // The key holds the media, channel and language but not the lines, so callers sharing a state
  // must pass the same lines.
  const RollChannelKey key{media_path, channel, language_code(spanish)};
  if (auto it = state.occurrences.find(key); it != state.occurrences.end()) return it->second;
  std::optional<std::string> digest;
  std::optional<EmissionCacheKey> disk_key;
  // The disk is read or written only when the state is verified for the language. The digest of
  // the words ties a stored answer to the wording of the script.
  if (state.verified(spanish)) {
    if ((disk_key = emission_cache_key(media_path, channel, spanish))) {
      digest = line_words_digest(lines);
      if (auto cached = read_cached_occurrences(*disk_key, *digest)) {
        auto shared = std::make_shared<const std::vector<LineOccurrence>>(std::move(*cached));
        ++state.occurrences_from_disk;
        state.occurrences[key] = shared;
        return shared;
      }
    }
  }
  auto emission = get_line_emission(state, media_path, roll_label, channel, spanish);
  // A failure is not remembered, so a later call tries again.
  if (!emission) return nullptr;
  auto shared = std::make_shared<const std::vector<LineOccurrence>>(line_occurrences(*emission, spanish, lines));
  ++state.occurrences_computed;
  // The digest is set only after a disk key was found, so having one means the key can be used.
  if (digest) write_cached_occurrences(state, *disk_key, *digest, *shared);
  state.occurrences[key] = shared;
  return shared;
}

}  // namespace tobrel::export_
