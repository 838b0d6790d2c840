/*
 * Decides which transcript words are speech and which tokens close a sentence, reading UTF-8
 * through ICU. The sentence questions all rest on token_ends_sentence, which weighs one token
 * against the text after it; its callers differ in how they choose that following text. The search
 * for the next spoken word uses a SpokenWordIndex when one on this thread holds the group's
 * transcript and otherwise scans the words, with the same answer. Each index links to the one made
 * before it on its thread, so indexes must be destroyed in reverse order on the thread that made
 * them.
 */
#include "transcription/sentence_rules.hpp"

#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace tobrel::export_ {
namespace {

// Never end a sentence; compared exactly. "May" is a month and a word, so it is not here.
constexpr std::array<std::string_view, 40> kSentenceAbbreviations = {
    "St",   "Dr",   "Mr",  "Mrs", "Ms",  "Prof", "Sr",  "Jr",   "No",    "vs",
    "etc",  "approx", "dept", "est", "govt", "Corp", "Inc", "Ltd", "Ave", "Blvd",
    "Rd",   "Sq",   "Ft",  "Mt",  "Apt", "Ste",  "Bldg", "Assoc", "Mgmt", "Jan",
    "Feb",  "Mar",  "Apr", "Jun", "Jul", "Aug",  "Sep", "Oct",  "Nov",   "Dec"};

// "uh" is matched as u followed by any number of h, so it is not listed here.
constexpr std::array<std::string_view, 27> kSentenceOpeners = {
    "um",    "er",     "ah",      "eh",    "like",   "well",  "so",     "and",   "but",
    "or",    "okay",   "ok",      "yeah",  "yes",    "no",    "right",  "basically",
    "actually", "i mean", "you know", "sort of", "kind of", "bueno", "pues", "entonces",
    "o sea", "es que"};

// The four ranges are the printable ASCII characters other than space, digits and letters, so "$"
// and "+" count as punctuation. A dash or ellipsis outside ASCII does not, and a timed word made
// of one passes as spoken.
bool is_ascii_punctuation(UChar32 c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// The straight quotes stand in both sets because they look the same on either side; only the curly
// ones tell opening from closing.
bool is_closing_quote(UChar32 c) { return c == 0x22 || c == 0x27 || c == 0x2019 || c == 0x201D; }
bool is_opening_quote(UChar32 c) { return c == 0x22 || c == 0x27 || c == 0x2018 || c == 0x201C; }

// Code points of UTF-8 text; invalid bytes read as U+FFFD.
std::vector<UChar32> code_points(std::string_view s) {
  // U8_NEXT moves i past at least one byte even when the bytes are invalid, so the loop ends. Its
  // offsets are int32_t, which bounds the text at 2 GiB.
  std::vector<UChar32> out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

// The straight apostrophe is a word character so that "don't" counts as one word; a hyphen is not,
// so "well-known" counts as two.
bool is_word_char(UChar32 c) { return u_isalpha(c) || u_isdigit(c) || c == 0x27; }

// Counts the steps from a non-word character into a word one: "so, don't go" gives 3, and
// punctuation alone gives 0.
size_t count_words(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (UChar32 c : code_points(text)) {
    const bool w = is_word_char(c);
    if (w && !in_word) ++words;
    in_word = w;
  }
  return words;
}

bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The opener must stand as a whole word: "umbrellas" does not begin with "um".
bool opener_ends_at(std::string_view text, size_t at) { return at >= text.size() || !is_ascii_word_char(text[at]); }

// Expects text already lower-cased, trimmed and with single spaces, as is_clean_sentence_window
// prepares it: openers are compared byte for byte, and "you know" holds exactly one space.
bool begins_with_opener(std::string_view text) {
  if (!text.empty() && text[0] == 'u' && text.size() > 1 && text[1] == 'h') {
    // For "uhhh no" this stops at 4, on the space, and the opener matches. For "uhm" it stops at
    // 2, on a word character, and the list below decides.
    size_t at = 1;
    while (at < text.size() && text[at] == 'h') ++at;
    if (opener_ends_at(text, at)) return true;
  }
  return std::any_of(kSentenceOpeners.begin(), kSentenceOpeners.end(), [&](std::string_view opener) {
    return text.starts_with(opener) && opener_ends_at(text, opener.size());
  });
}

}  // namespace

// The pieces are views into s, so its text must outlive them. An invalid byte is not white space
// and stays inside its piece.
std::vector<std::string_view> white_space_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  int32_t piece_start = -1;
  while (i < n) {
    // The offset before decoding is where a white space character begins, so a piece is cut just
    // before it however many bytes it takes.
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    const bool space = c >= 0 && text::is_unicode_white_space(c);
    if (space && piece_start >= 0) {
      out.push_back(s.substr(static_cast<size_t>(piece_start), static_cast<size_t>(at - piece_start)));
      piece_start = -1;
    } else if (!space && piece_start < 0) {
      piece_start = at;
    }
  }
  if (piece_start >= 0) out.push_back(s.substr(static_cast<size_t>(piece_start)));
  return out;
}

// An opening "<" or "[" is enough, closed or not, while round brackets must enclose the whole
// text: "(a) b (c)" fails because its inner part holds brackets.
bool is_bracketed_annotation(std::string_view raw) {
  const std::string_view text = text::trim_unicode_view(raw);
  if (text.empty()) return false;
  if (text.front() == '<' || text.front() == '[') return true;
  if (text.size() >= 3 && text.front() == '(' && text.back() == ')') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    return inner.find_first_of("()") == std::string_view::npos;
  }
  return false;
}

bool is_spoken_word(const transcription::TranscriptWord& word) {
  // ASCII text is judged byte by byte: this runs for every word of a transcript, many times over
  // in an export, and gives what the Unicode reading below gives.
  const std::string_view raw = word.text;
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // These are the ASCII members of Unicode white space; a different set here would make the two
    // readings disagree.
    auto blank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
    size_t b = 0, e = raw.size();
    while (b < e && blank(raw[b])) ++b;
    while (e > b && blank(raw[e - 1])) --e;
    const std::string_view text = raw.substr(b, e - b);
    if (text.empty() || is_bracketed_annotation(text)) return false;
    // One character that is not punctuation suffices. The strict comparison rejects a word of zero
    // length and, since comparisons with NaN are false, one with an undefined time.
    return std::any_of(text.begin(), text.end(), [](char c) { return !is_ascii_punctuation(c); }) &&
           word.start_secs < word.end_secs;
  }
  const std::string_view text = text::trim_unicode_view(raw);
  if (text.empty() || is_bracketed_annotation(text)) return false;
  for (UChar32 c : code_points(text)) {
    if (!is_ascii_punctuation(c)) return word.start_secs < word.end_secs;
  }
  return false;
}

std::optional<double> has_spoken_word_after(const ExportGroup& group, double secs) {
  if (!group.transcript) return std::nullopt;
  if (const SpokenWords* index = spoken_words(group)) {
    // starts is sorted, so the first entry not below secs is the earliest match.
    const auto it = std::lower_bound(index->starts.begin(), index->starts.end(), secs);
    return it == index->starts.end() ? std::nullopt : std::optional<double>(*it);
  }
  // Without an index the whole transcript is read, since nothing here assumes that lines or words
  // come in time order.
  std::optional<double> earliest;
  for (const auto& line : group.transcript->lines) {
    for (const auto& word : line.words) {
      if (word.start_secs >= secs && is_spoken_word(word) && (!earliest || word.start_secs < *earliest)) {
        earliest = word.start_secs;
      }
    }
  }
  return earliest;
}

namespace {
// The innermost index of this thread. Another thread has its own pointer and does not see this
// one's indexes.
thread_local SpokenWordIndex* t_spoken_index = nullptr;
}  // namespace

// Entries are keyed by the address of each group's transcript, so those transcripts must stay in
// place as well as unchanged while the index lives.
SpokenWordIndex::SpokenWordIndex(const std::vector<ExportGroup>& groups) : outer_(t_spoken_index) {
  for (const auto& g : groups) {
    if (!g.transcript) continue;
    SpokenWords words;
    std::vector<WordAt> by_start;
    const auto& lines = g.transcript->lines;
    for (size_t l = 0; l < lines.size(); ++l) {
      // One row for each line and one flag for each word, spoken or not, so that spoken[l][w] uses
      // the transcript's own positions. The reference holds only until the next emplace_back.
      auto& flags = words.spoken.emplace_back();
      for (size_t i = 0; i < lines[l].words.size(); ++i) {
        const auto& w = lines[l].words[i];
        flags.push_back(is_spoken_word(w) ? 1 : 0);
        if (!flags.back()) continue;
        words.starts.push_back(w.start_secs);
        words.ends.push_back(w.end_secs);
        by_start.push_back({w.start_secs, static_cast<uint32_t>(l), static_cast<uint32_t>(i)});
      }
    }
    // Starts and ends are sorted apart, so the same position in both need not mean the same word.
    std::sort(words.starts.begin(), words.starts.end());
    std::sort(words.ends.begin(), words.ends.end());
    // The stable sort keeps transcript order among equal starts.
    std::stable_sort(by_start.begin(), by_start.end(), [](const WordAt& a, const WordAt& b) { return a.secs < b.secs; });
    for (const auto& at : by_start) {
      // Carries a running maximum: words at 0-5, 1-2 and 3-6 give latest ends 5, 5 and 6, the
      // second still naming the first word.
      WordAt latest{lines[at.line].words[at.word].end_secs, at.line, at.word};
      if (!words.latest_end_so_far.empty()) {
        const WordAt& before = words.latest_end_so_far.back();
        // Ties go to the earlier word, as a walk through the transcript would keep the first.
        if (latest.secs < before.secs || (latest.secs == before.secs && std::pair(before.line, before.word) <
                                                                             std::pair(latest.line, latest.word)))
          latest = before;
      }
      words.starts_in_order.push_back(at.secs);
      words.latest_end_so_far.push_back(latest);
    }
    entries_.emplace_back(&*g.transcript, std::move(words));
  }
  // Set last, so an exception while building leaves the thread's pointer at the outer index.
  t_spoken_index = this;
}

SpokenWordIndex::~SpokenWordIndex() { t_spoken_index = outer_; }

// Looks from the innermost index outward and compares addresses, not contents. The pointer is
// valid only while the index that owns the entry lives; it is not const, so callers can fill the
// fields worked out on demand.
SpokenWords* spoken_words(const ExportGroup& group) {
  if (!group.transcript) return nullptr;
  for (SpokenWordIndex* index = t_spoken_index; index; index = index->outer_)
    for (auto& [transcript, words] : index->entries_)
      if (transcript == &*group.transcript) return &words;
  return nullptr;
}

// Needs ".", "!" or "?" at the end, with at most one closing quote after it, and then asks whether
// the next text looks like the start of a sentence.
bool token_ends_sentence(std::string_view raw, std::optional<std::string_view> next) {
  const std::string_view token = text::trim_unicode_view(raw);
  if (token.empty()) return false;
  std::vector<UChar32> chars = code_points(token);
  if (is_closing_quote(chars.back())) chars.pop_back();
  if (chars.empty()) return false;
  const UChar32 last = chars.back();
  if (last != '.' && last != '!' && last != '?') return false;
  // Only dots are stripped before the lookup: "Dr." and "etc..." reduce to listed words and do not
  // end, while "No!" keeps its mark, matches nothing and can end.
  std::string_view rest = token;
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  if (std::find(kSentenceAbbreviations.begin(), kSentenceAbbreviations.end(), rest) != kSentenceAbbreviations.end()) {
    return false;
  }
  if (!next) return true;
  const std::string_view following = text::trim_unicode_view(*next);
  if (following.empty()) return true;
  const std::vector<UChar32> next_chars = code_points(following);
  size_t at = 0;
  // Past an opening quote the next character decides; a quote standing alone gives no sign of a
  // new sentence.
  if (is_opening_quote(next_chars[0])) {
    at = 1;
    if (next_chars.size() < 2) return false;
  }
  const UChar32 decider = next_chars[at];
  // An ASCII capital ends the sentence, and other ASCII such as a digit or small letter does not.
  // Beyond ASCII, ICU decides: "É" ends it, "é" does not.
  if (decider >= 'A' && decider <= 'Z') return true;
  if (decider < 0x80) return false;
  return u_isupper(decider);
}

// A token may hold several pieces; its last piece is judged against the first piece of the next
// token. The final token has no next, so its own punctuation decides.
bool word_ends_sentence(const std::vector<TimedToken>& tokens, size_t index) {
  if (index >= tokens.size()) return false;
  const auto pieces = white_space_pieces(tokens[index].text);
  if (pieces.empty()) return false;
  std::optional<std::string_view> next;
  if (index + 1 < tokens.size()) {
    const auto next_pieces = white_space_pieces(tokens[index + 1].text);
    // A following token of white space alone reads as an empty next token, which ends.
    next = next_pieces.empty() ? std::string_view{} : next_pieces.front();
  }
  return token_ends_sentence(pieces.back(), next);
}

// Both comparisons are strict, so for a window from 2 to 5 a token at 1-2 or 5-6 lies outside. No
// overlapping token at all makes the window unclean.
bool is_clean_sentence_window(const std::vector<TimedToken>& tokens, double start, double end) {
  size_t first = tokens.size();
  size_t last = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].start < end && tokens[i].end > start) {
      if (first == tokens.size()) first = i;
      last = i;
    }
  }
  if (first == tokens.size()) return false;
  // The window must open right after a sentence end; the very first token needs nothing before it.
  if (first > 0 && !word_ends_sentence(tokens, first - 1)) return false;
  if (!word_ends_sentence(tokens, last)) return false;
  std::string joined;
  for (size_t i = first; i <= last; ++i) {
    // Overlap is tested again because tokens between first and last need not overlap the window
    // themselves.
    if (tokens[i].start < end && tokens[i].end > start) {
      if (!joined.empty()) joined += ' ';
      joined += tokens[i].text;
    }
  }
  const std::string window = text::collapse_whitespace(text::lower_unicode(text::trim_unicode(joined)));
  if (!begins_with_opener(window)) return true;
  return count_words(window) > 3;
}

// Empty items and annotations are dropped before neighbours are paired, so in "left." "[laughs]"
// "Then" the first is judged against "Then".
std::vector<size_t> sentence_end_indices(const std::vector<std::pair<std::string, double>>& items) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string_view text = text::trim_unicode_view(items[i].first);
    if (!text.empty() && !is_bracketed_annotation(text)) kept.push_back(i);
  }
  std::vector<size_t> ends;
  for (size_t k = 0; k < kept.size(); ++k) {
    std::optional<std::string_view> next;
    if (k + 1 < kept.size()) next = items[kept[k + 1]].first;
    const auto& item = items[kept[k]];
    // An item whose end time is zero or less is not reported, though it still serves as the next
    // text of the one before. The position stored is the one in items, not in kept.
    if (token_ends_sentence(item.first, next) && item.second > 0) ends.push_back(kept[k]);
  }
  return ends;
}

// Makes one item for each word, so the returned positions index line.words directly. Times come in
// word order, not sorted.
std::vector<double> line_sentence_end_times(const transcription::TranscriptLine& line) {
  std::vector<std::pair<std::string, double>> items;
  items.reserve(line.words.size());
  for (const auto& word : line.words) items.emplace_back(word.text, word.end_secs);
  std::vector<double> times;
  for (size_t i : sentence_end_indices(items)) times.push_back(line.words[i].end_secs);
  return times;
}

}  // namespace tobrel::export_
