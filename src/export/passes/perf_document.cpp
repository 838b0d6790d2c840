/*
 * Turns an acoustic emission into timed words by greedy decoding and keeps the result for the run.
 * A request goes first to the cache, then through the model check to the emission, and only then
 * to the decoder. Both languages share one decoder and differ in symbol table and delimiter index.
 */
#include "export/passes/perf_document.hpp"

#include <unicode/utf8.h>

#include "common/text.hpp"
#include "export/passes/perf_findall.hpp"

namespace tobrel::export_ {

std::optional<char32_t> ctc_token_char(bool spanish, uint32_t index) {
  auto table = spanish ? spanish_model_symbols() : english_model_symbols();
  if (index >= table.size()) return std::nullopt;
  std::string_view entry = table[index];
  int32_t i = 0, n = static_cast<int32_t>(entry.size());
  UChar32 c;
  U8_NEXT(entry.data(), i, n, c);
  // The entry must be used up by one code point, so multi-character symbols spell nothing.
  if (c < 0 || i != n) return std::nullopt;
  return static_cast<char32_t>(c);
}

std::vector<HeardWord> decode_heard_words(const CtcEmission& emission, bool spanish) {
  const double d = emission.frame_secs;
  const size_t F = emission.frames, V = emission.vocabulary;
  std::vector<HeardWord> out;
  if (!(d > 0) || V == 0 || F == 0 || emission.values.size() < F * V) return out;
  const size_t delimiter = spanish ? spanish_word_separator : english_word_separator;
  HeardWord word;
  std::optional<size_t> previous;
  size_t last = 0;
  auto close = [&] {
    if (word.text.empty()) return;
    word.end_secs = d * static_cast<double>(last + 1);
    out.push_back(std::move(word));
    word = HeardWord{};
  };
  for (size_t t = 0; t < F; ++t) {
    const double* row = emission.values.data() + t * V;
    size_t best = 0;
    for (size_t k = 1; k < V; ++k)
      if (row[k] > row[best]) best = k;
    // Index 0 is the blank in both tables. It forgets the previous symbol but does not close the
    // word: frames A, A, blank, A, delimiter spell "AA", running from frame 0 to the end of frame
    // 3.
    if (best == 0) {
      previous.reset();
      continue;
    }
    if (previous == best) {
      if (best != delimiter) last = t;
      continue;
    }
    if (best == delimiter) {
      close();
    } else if (auto c = ctc_token_char(spanish, static_cast<uint32_t>(best))) {
      if (word.text.empty()) word.start_secs = d * static_cast<double>(t);
      text::append_utf8(word.text, static_cast<uint32_t>(*c));
      last = t;
    }
    previous = best;
  }
  close();
  return out;
}

SharedEmission emission_if_live(AlignerState& state, const std::string& media_path, const std::string& file_name,
                                uint32_t channel, bool spanish) {
  if (!state.verified(spanish)) return nullptr;
  return get_line_emission(state, media_path, file_name, channel, spanish);
}

SharedHeardWords heard_words(AlignerState& state, const std::string& media_path, const std::string& file_name,
                             uint32_t channel, bool spanish) {
  if (!state.live) return nullptr;
  RollChannelKey key{media_path, channel, language_code(spanish)};
  if (auto it = state.heard_words.find(key); it != state.heard_words.end()) return it->second;
  // A failed emission is not cached, so a later call tries again. The counter rises only on a real
  // decode, not on a cache hit.
  auto emission = emission_if_live(state, media_path, file_name, channel, spanish);
  if (!emission) return nullptr;
  auto words = std::make_shared<const std::vector<HeardWord>>(decode_heard_words(*emission, spanish));
  ++state.heard_words_decoded;
  state.heard_words[key] = words;
  return words;
}

}  // namespace tobrel::export_
