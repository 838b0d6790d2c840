// Auditioning every channel of a roll for the scene's lines, and the recorder's track names.
#include <cmath>

#include <fmt/format.h>

#include "commands/metadata/audio_tracks.hpp"
#include "process/ffprobe_run.hpp"
#include "common/score_ties.hpp"
#include "common/text_parse.hpp"
#include "export/passes/emission_cache.hpp"
#include "export/passes/perf_findall.hpp"
#include "export/passes/perf_verify.hpp"

namespace tobrel::export_ {
namespace {

constexpr double kSilentRms = 0.0001;
constexpr size_t kAuditionWords = 6;
constexpr double kMeanLead = 0.15;

// No samples gives 0.0, which is below kSilentRms, so an empty channel counts as silent. The sum
// is kept in double to hold precision over a long roll.
double rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Scores a channel by its best run for each line. A line counts as found above -1, but the mean
// covers every line with a run, found or not. Best scores of -0.5 and -1.5 plus a third line
// without runs give one line found and a mean of -1.0. No line with a run gives no result, which
// differs from zero lines found.
std::optional<HeardLines> listen_for_lines(const CtcEmission& emission, bool spanish,
                                           std::span<const LineEntry> lines) {
  uint64_t found = 0;
  double sum = 0;
  size_t scored = 0;
  for (const auto& line : lines) {
    auto spoken = spoken_words(line.words, spanish);
    // The opening words are enough to tell channels apart, and a line of fewer than two words is
    // skipped as too weak a sign.
    if (spoken.size() > kAuditionWords) spoken.resize(kAuditionWords);
    if (spoken.size() < 2) continue;
    auto runs = spot_words_in_emission(emission, spanish, spoken);
    if (runs.empty()) continue;
    double best = runs.front().median_score;
    for (const auto& r : runs) best = std::max(best, r.median_score);
    ++scored;
    sum += best;
    if (best > -1) ++found;
  }
  if (scored == 0) return std::nullopt;
  return HeardLines{found, sum / static_cast<double>(scored)};
}

const ChannelAudition* row_of(std::span<const ChannelAudition> rows, uint32_t channel) {
  for (const auto& r : rows)
    if (r.channel == channel) return &r;
  return nullptr;
}

}  // namespace

std::vector<std::string> channel_count_probe_args() {
  return {"-select_streams", "a:0", "-show_entries", "stream=channels", "-of", "default=noprint_wrappers=1:nokey=1"};
}

// Takes the first line made up of digits only, so blank lines and text around the number are
// passed over: a blank line followed by "2" gives 2.
std::optional<uint32_t> parse_channel_count(std::string_view out) {
  while (!out.empty()) {
    auto nl = out.find('\n');
    auto line = trim_blank(out.substr(0, nl));
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos)
      if (auto n = parse_int<uint32_t>(line)) return n;
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

// Favours the incumbent: another channel must find more lines, or as many with a mean better by
// kMeanLead. Against an incumbent with 3 lines at -0.80, 3 lines at -0.70 are not enough, 3 at
// -0.60 are, and 4 win at any mean. If the incumbent heard nothing, any channel with a result is a
// candidate.
uint32_t choose_audition_channel(std::span<const ChannelAudition> rows, uint32_t incumbent) {
  const ChannelAudition* inc = row_of(rows, incumbent);
  const HeardLines* base = inc && inc->heard ? &*inc->heard : nullptr;
  const ChannelAudition* best = nullptr;
  for (const auto& r : rows) {
    if (r.channel == incumbent || !r.heard) continue;
    const auto& h = *r.heard;
    const bool candidate = !base || h.lines_found > base->lines_found ||
                           (h.lines_found == base->lines_found && h.mean_score >= base->mean_score + kMeanLead);
    if (!candidate) continue;
    // An equal mean (up to the model's rounding) keeps the earlier channel.
    if (!best || h.lines_found > best->heard->lines_found ||
        (h.lines_found == best->heard->lines_found &&
         scores::clearly_above(h.mean_score, best->heard->mean_score, scores::k_log_prob_tolerance)))
      best = &r;
  }
  return best ? best->channel : incumbent;
}

// Listens to each channel in turn, from the emission cache where possible, then picks one by
// choose_audition_channel. The early returns keep the incumbent and leave the rows empty, so a
// failed probe or a mono roll changes nothing.
RollAudition audition_roll_channels(AlignerState& state, const std::string& media_path, uint32_t incumbent,
                                    bool spanish, std::span<const LineEntry> lines) {
  RollAudition result;
  result.chosen_channel = incumbent;
  result.incumbent_channel = incumbent;
  if (!state.verified(spanish)) return result;
  ++state.auditions_run;
  auto probe = media::run_ffprobe(channel_count_probe_args(), media_path);
  if (!probe.ok()) return result;
  auto count = parse_channel_count(probe.out_text());
  if (!count || *count < 2) return result;

  std::vector<SharedEmission> emissions(*count);
  std::vector<std::optional<EmissionCacheKey>> keys(*count);  // each taken before its channel is heard
  for (uint32_t c = 0; c < *count; ++c) {
    // A channel whose audio cannot be extracted keeps this row as it is, neither heard nor silent,
    // so the rows still cover each channel.
    ChannelAudition row{c, std::nullopt, std::nullopt, false};
    if (auto samples = extract_channel_pcm(media_path, c)) {
      if (rms(*samples) < kSilentRms) {
        row.silent = true;
      } else {
        std::optional<CtcEmission> emission;
        keys[c] = emission_cache_key(media_path, c, spanish);
        if (keys[c]) emission = read_cached_emission(*keys[c]);
        if (!emission) {
          state.roll_label = media_path;
          emission = chunked_emission(state, *samples, spanish);
        }
        // Frees the samples once the emission exists, so that the audio of only one channel is
        // held at a time.
        samples.reset();
        if (emission) {
          emissions[c] = std::make_shared<const CtcEmission>(std::move(*emission));
          row.heard = listen_for_lines(*emissions[c], spanish, lines);
        }
      }
    }
    result.rows.push_back(std::move(row));
  }
  // Writing waits until the whole roll has been heard. A channel without a key took part in the
  // choice but is not stored.
  for (uint32_t c = 0; c < *count; ++c)
    if (emissions[c] && keys[c]) write_cached_emission(state, *keys[c], *emissions[c]);

  result.channel_count = *count;
  result.chosen_channel = choose_audition_channel(result.rows, incumbent);
  if (const auto* r = row_of(result.rows, result.chosen_channel)) result.chosen = r->heard;
  if (const auto* r = row_of(result.rows, incumbent)) result.incumbent = r->heard;
  // Only the chosen channel's emission stays in the shared state; the others are released on
  // return. The bounds check is needed because the incumbent may lie outside the probed count.
  if (result.chosen_channel < *count && emissions[result.chosen_channel])
    state.emissions[{media_path, result.chosen_channel, language_code(spanish)}] = emissions[result.chosen_channel];

  // Names are needed only to explain a move, so the tag is not read when the incumbent stays.
  if (result.chosen_channel != incumbent) {
    auto names = read_comment_tag(media_path, *count);
    result.chosen_label = channel_label(names, result.chosen_channel);
    result.incumbent_label = channel_label(names, incumbent);
    for (auto& row : result.rows) row.label = channel_label(names, row.channel);
  }
  return result;
}

// The key holds path and language, not the incumbent or the lines, so the first result for a roll
// stands for later calls with other lines. A result that fell back to the incumbent after a
// failure is kept in the same way.
SharedRollAudition roll_audition_cached(AlignerState& state, const std::string& media_path, uint32_t incumbent,
                                        bool spanish, std::span<const LineEntry> lines) {
  std::pair<std::string, std::string> key{media_path, language_code(spanish)};
  if (auto it = state.auditions.find(key); it != state.auditions.end()) return it->second;
  auto made = std::make_shared<const RollAudition>(audition_roll_channels(state, media_path, incumbent, spanish, lines));
  state.auditions[key] = made;
  return made;
}

std::vector<std::string> comment_tag_names(std::string_view comment, uint32_t channel_count) {
  auto entries = media::track_names_from_description(comment);
  std::vector<std::string> names;
  // Gives exactly channel_count names: surplus entries are dropped and gaps filled, so index 2
  // without an entry becomes "Ch3".
  for (uint32_t i = 0; i < channel_count; ++i)
    names.push_back(i < entries.size() ? entries[i] : fmt::format("Ch{}", i + 1));
  return names;
}

std::vector<std::string> read_comment_tag(const std::string& media_path, uint32_t channel_count) {
  return comment_tag_names(media::read_description(media_path).value_or(""), channel_count);
}

std::optional<std::string> channel_label(std::span<const std::string> names, uint32_t channel) {
  if (channel >= names.size()) return std::nullopt;
  const auto& name = names[channel];
  // The filler from comment_tag_names says no more than the number, so it counts as no label. The
  // two formats must stay the same.
  if (name.empty() || name == fmt::format("Ch{}", channel + 1)) return std::nullopt;
  return name;
}

}  // namespace tobrel::export_
