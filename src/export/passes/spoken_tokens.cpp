// Heard words: the tokens listening compares, the script vocabulary and roll word records.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <random>
#include <utility>

#include "common/siphash.hpp"
#include "common/text.hpp"
#include "export/passes/perf_findall.hpp"
#include "transcription/words.hpp"

namespace tobrel::export_ {
namespace {

// The written forms must be in lower case with a straight apostrophe, and each spoken form must be
// two words with one space, because finish_word looks them up lowered and splits at the first
// space.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kContractions = {{
    {"can't", "can not"},     {"doesn't", "does not"}, {"don't", "do not"},     {"he's", "he is"},
    {"i'm", "i am"},          {"isn't", "is not"},     {"it's", "it is"},       {"let's", "let us"},
    {"she's", "she is"},      {"that's", "that is"},   {"there's", "there is"}, {"they're", "they are"},
    {"we'll", "we will"},     {"we're", "we are"},     {"we've", "we have"},    {"what's", "what is"},
    {"who's", "who is"},      {"won't", "will not"},   {"you'll", "you will"},  {"you're", "you are"},
}};

bool word_char(UChar32 c) {
  // The apostrophe belongs to a word so that contractions arrive whole; a hyphen or an underscore
  // ends one.
  if (c == '\'') return true;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

void push_key(std::vector<std::string>& out, std::string_view piece) {
  auto key = transcription::normalize_token(piece);
  if (!key.empty()) out.push_back(std::move(key));
}

// Leaves word empty on each way out, so the caller can go on filling it. "Don't" gives "do" and
// "not".
void finish_word(std::vector<std::string>& out, std::string& word) {
  if (word.empty()) return;
  const auto lower = text::lower_unicode(word);
  word.clear();
  for (const auto& [written, spoken] : kContractions) {
    if (lower != written) continue;
    const auto space = spoken.find(' ');
    push_key(out, spoken.substr(0, space));
    push_key(out, spoken.substr(space + 1));
    return;
  }
  push_key(out, lower);
}

std::pair<uint64_t, uint64_t> run_key() {
  // Drawn once, on first use, and kept until the process ends. A key that changed in between would
  // make stored tokens impossible to find again.
  static const auto key = [] {
    std::random_device rd;
    auto draw = [&rd] { return (static_cast<uint64_t>(rd()) << 32) | rd(); };
    const uint64_t k0 = draw();
    return std::pair{k0, draw()};
  }();
  return key;
}

}  // namespace

std::vector<std::string> spoken_tokens(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // Moves i past one character and gives a negative c for bytes that are not valid UTF-8, which
    // end the current word like a separator.
    U8_NEXT(s.data(), i, n, c);
    // Curly single quotes become the straight one, as the contraction table needs.
    if (c == 0x2018 || c == 0x2019) c = '\'';
    if (c >= 0 && word_char(c)) text::append_utf8(word, static_cast<uint32_t>(c));
    else finish_word(out, word);
  }
  // The last word may have no separator after it.
  finish_word(out, word);
  return out;
}

std::vector<std::string> spoken_tokens_of_all(std::span<const std::string> texts) {
  std::vector<std::string> out;
  // Texts are split one by one, so no word runs from one into the next.
  for (const auto& t : texts)
    for (auto& tok : spoken_tokens(t)) out.push_back(std::move(tok));
  return out;
}

size_t VocabularyHash::operator()(std::string_view s) const {
  // The key differs from run to run, so these hashes must not be stored or compared between runs.
  const auto [k0, k1] = run_key();
  return static_cast<size_t>(siphash(s, k0, k1, 1, 3));
}

void add_to_vocabulary(ScriptVocabulary& vocabulary, std::string_view token) {
  // The same normalising as in push_key lets heard tokens match. Contractions are not split here,
  // so the caller has to pass single tokens.
  auto key = transcription::normalize_token(token);
  if (!key.empty()) vocabulary.insert(std::move(key));
}

std::vector<std::string> first_tokens(std::span<const std::string> tokens, size_t n) {
  const auto take = std::min(n, tokens.size());
  return {tokens.begin(), tokens.begin() + static_cast<ptrdiff_t>(take)};
}

std::vector<std::string> last_tokens(std::span<const std::string> tokens, size_t n) {
  const auto take = std::min(n, tokens.size());
  return {tokens.end() - static_cast<ptrdiff_t>(take), tokens.end()};
}

size_t letter_count(std::span<const std::string> texts) {
  size_t count = 0;
  // Counts code points, spaces and punctuation included.
  for (const auto& t : texts) count += text::code_point_count(t);
  return count;
}

std::vector<RollWordRecord> roll_word_records(std::span<const transcription::TranscriptWord> words,
                                              double roll_start_secs) {
  std::vector<RollWordRecord> out;
  for (size_t i = 0; i < words.size(); ++i) {
    RollWordRecord r;
    r.tokens = spoken_tokens(words[i].text);
    // A word without tokens gets no record, but the pause tests below still see it as a neighbour,
    // because they look at words and not at out.
    if (r.tokens.empty()) continue;
    r.text = words[i].text;
    r.start_secs = words[i].start_secs - roll_start_secs;
    r.end_secs = words[i].end_secs - roll_start_secs;
    r.pause_before = i == 0 || r.start_secs - (words[i - 1].end_secs - roll_start_secs) >= word_pause_secs;
    r.pause_after =
        i + 1 == words.size() || (words[i + 1].start_secs - roll_start_secs) - r.end_secs >= word_pause_secs;
    // The anchor is at most one second of the word. A word at 5-8 is anchored at 7-8 after a pause
    // and at 5-6 otherwise.
    if (r.end_secs - r.start_secs <= 1.0) {
      r.anchor_start = r.start_secs;
      r.anchor_end = r.end_secs;
    } else if (r.pause_before) {
      r.anchor_start = r.end_secs - 1.0;
      r.anchor_end = r.end_secs;
    } else {
      r.anchor_start = r.start_secs;
      r.anchor_end = r.start_secs + 1.0;
    }
    out.push_back(std::move(r));
  }
  return out;
}

bool word_within(const transcription::TranscriptWord& word, double start_secs, double end_secs) {
  // The small tolerance accepts times that differ from the limits only by rounding.
  return word.start_secs >= start_secs - 1e-6 && word.end_secs <= end_secs + 1e-6;
}

bool word_centre_within(const RollWordRecord& record, double start_secs, double end_secs) {
  // Takes the middle of the anchor, not of the word: 7.5 for a word at 5-8 after a pause. Both
  // limits are inclusive, so a centre on the border of two adjoining spans lies in both.
  const double mid = (record.anchor_start + record.anchor_end) / 2;
  return mid >= start_secs && mid <= end_secs;
}

}  // namespace tobrel::export_
