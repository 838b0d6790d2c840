/*
 * Reads JSON text in one forward pass over a byte range, checking grammar and UTF-8 on the way and
 * wording failures with line and column. kind() passes blanks, takes the colon owed after a key
 * and names the next value by its first byte, which it leaves in place; the matching reader then
 * steps over that byte. Strings come back as views into the text or into the shared scratch_
 * buffer, so callers copy what must outlast the next string. On these readers rest skip(), which
 * checks and drops a value, value(), which builds a tree, and held(), which may write compact
 * sorted text instead.
 */
#include "json/text_source.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/text.hpp"

#include "json/writer.hpp"

namespace tobrel::json {

// Indented text is mostly runs of spaces after a line break: a run is passed sixteen bytes at a
// time.
const char* TextSource::skip_blank(const char* p, const char* end) {
  // Each round passes line breaks and tabs, then one run of spaces, so mixed blanks take several
  // rounds. The only exits are the end of input and a byte that is no blank.
  for (;;) {
    while (p < end && (*p == '\n' || *p == '\r' || *p == '\t')) ++p;
    if (p == end || *p != ' ') return p;
#ifdef __SSE2__
    const __m128i spaces = _mm_set1_epi8(' ');
    // A load reads sixteen bytes whatever they hold, so it needs that many left before end; the
    // plain loop below takes a shorter rest.
    while (end - p >= 16) {
      const auto m = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spaces)));
      // One bit is set per byte that is a space, so the lowest clear bit marks the first other
      // byte. With four leading spaces m ends in binary 01111, ctz(~m) is 4 and p moves by 4.
      if (m != 0xFFFF) {
        p += __builtin_ctz(~m);
        break;
      }
      p += 16;
    }
#endif
    while (p < end && *p == ' ') ++p;
  }
}

// Saves the newline count and the start of the current line up to `at`, so that error_at() can
// resume there. Calls must move forward: an earlier `at` would pull counted_upto_ back while the
// line count stayed.
void TextSource::count_lines_before(const char* at) {
  for (const char* q = counted_upto_; q < at; ++q) {
    q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(at - q)));
    if (!q) break;
    ++counted_lines_;
    counted_line_start_ = q + 1;
  }
  counted_upto_ = at;
}

Error TextSource::error_at(const char* at, std::string message) const {
  size_t line = 1;
  const char* line_start = begin_;
  const char* from = begin_;
  // The saved count covers everything before counted_upto_, so it serves only positions from there
  // on; an earlier one is counted from the start of the text.
  if (counted_upto_ && at >= counted_upto_) {
    line += counted_lines_;
    line_start = counted_line_start_;
    from = counted_upto_;
  }
  for (const char* q = from; q < at; ++q) {
    // memchr jumps to the next newline, and the loop's ++q then steps past it; no newline left
    // ends the count.
    q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(at - q)));
    if (!q) break;
    ++line;
    line_start = q + 1;
  }
  message += " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
  return fail(std::move(message));
}

Result<Kind> TextSource::kind() {
  // The colon after a key is taken here rather than by the key reader, so a member's value must be
  // approached through kind(). Clearing the flag lets a second kind() call on the same value give
  // the same answer.
  if (pending_colon_) {
    skip_ws();
    if (p_ == end_) return peek_error("EOF while parsing an object");
    if (*p_ != ':') return peek_error("expected `:`");
    ++p_;
    pending_colon_ = false;
  }
  skip_ws();
  if (p_ == end_) return peek_error("EOF while parsing a value");
  // One byte decides the kind, so "nope" is reported as null here and fails later in
  // parse_ident().
  switch (*p_) {
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    case '"': return Kind::string;
    case '[': return Kind::array;
    case '{': return Kind::object;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Kind::number;
    default: return peek_error("expected value");
  }
}

// Matches the letters after the first one. Each byte is consumed before it is compared, so on a
// mismatch p_ stands just past the wrong byte. What follows the word is not looked at: in "nullx"
// the x is left for the next read.
Result<void> TextSource::parse_ident(const char* rest) {
  for (; *rest; ++rest) {
    if (p_ == end_) return error("EOF while parsing a value");
    if (*p_++ != *rest) return error("expected ident");
  }
  return {};
}

// Needs kind() to have returned null: the first byte is passed without a check.
Result<void> TextSource::null() {
  ++p_;
  return parse_ident("ull");
}

Result<bool> TextSource::boolean() {
  // Anything but 't' is taken for the start of "false", which holds because kind() admits only 't'
  // and 'f' as boolean.
  if (*p_++ == 't') {
    JSON_CHECK(parse_ident("rue"));
    return true;
  }
  JSON_CHECK(parse_ident("alse"));
  return false;
}

Result<Number> TextSource::number() { return parse_number(); }

Result<Number> TextSource::parse_number() {
  const NumberText t = TOBREL_TRY(scan_number());
  return convert_number(t);
}

// Checks the grammar and marks the parts without computing a value, so held_into() can copy a
// number unconverted. On success p_ stands at the end of the number, and convert_number() and
// written_as_is() take that as its end.
Result<TextSource::NumberText> TextSource::scan_number() {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return error("EOF while parsing a value");
  if (*p_ == '0') {
    ++p_;
    // A leading zero must stand alone in the integer part: "0" and "0.5" pass, "01" fails.
    if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return peek_error("invalid number");
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  } else {
    return error("invalid number");
  }
  // Marks where the integer digits stop. For "-12.5e3" the integer digits are "12", and the
  // fraction and exponent follow from here.
  const char* int_end = p_;
  bool is_float = false;
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    if (p_ == end_) return error("EOF while parsing a value");
    if (*p_ < '0' || *p_ > '9') return peek_error("invalid number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    // An exponent makes the number floating point even when its value is whole: "1e2" becomes
    // 100.0, not the integer 100.
    is_float = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return error("EOF while parsing a value");
    if (*p_ < '0' || *p_ > '9') return peek_error("invalid number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  return NumberText{start, int_end, negative, is_float};
}

// Must run before p_ moves on from where scan_number() left it, since p_ closes both n.text and
// the range parsed as a double. Integers are tried as u64, then i64; one that fits neither falls
// through to f64, so 18446744073709551616 is read as a double.
Result<Number> TextSource::convert_number(const NumberText& t) {
  const char* start = t.start;
  const char* int_end = t.int_end;
  const bool negative = t.negative;
  const bool is_float = t.is_float;
  Number n{};
  n.text = std::string_view(start, static_cast<size_t>(p_ - start));
  if (!is_float) {
    const char* digits = start + negative;
    uint64_t u = 0;
    auto r = std::from_chars(digits, int_end, u);
    if (r.ec == std::errc{}) {
      if (!negative) {
        n.type = Number::Type::u64;
        n.u = u;
        return n;
      }
      // "-0" and magnitudes beyond i64 become floating point, as the grammar's integers do
      // in every JSON library that keeps i64 and u64 apart.
      if (u != 0 && u <= uint64_t{1} << 63) {
        n.type = Number::Type::i64;
        // Negating in unsigned arithmetic also covers the lowest i64: for -9223372036854775808, u
        // is 2^63 and 0 - u is 2^63 again, which converts to that minimum. Negating a signed value
        // would overflow there.
        n.i = static_cast<int64_t>(0 - u);
        return n;
      }
    }
  }
  n.type = Number::Type::f64;
  auto r = std::from_chars(start, p_, n.d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; strtod tells them apart.
    std::string copy(start, p_);
    errno = 0;
    // strtod needs a terminated string, hence the copy. It gives infinity for 1e400, which the
    // check below refuses, and zero for 1e-400, which is accepted.
    n.d = std::strtod(copy.c_str(), nullptr);
  }
  if (!std::isfinite(n.d)) return error("number out of range");
  return n;
}

namespace {

using text::append_utf8;

// Length of the well-formed UTF-8 sequence at p, or 0.
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  // Meant for bytes from 0x80 up; an ASCII byte gives 0 as well. Lead bytes 0xC0, 0xC1 and 0xF5
  // upwards can start no valid sequence and fall to the last branch.
  const unsigned char c = *p;
  size_t n;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
  else return 0;
  // Must come before the loop, which would otherwise read past the end on a sequence cut short.
  if (static_cast<size_t>(end - p) < n) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
  uint32_t cp = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Refuses code points written longer than needed, those beyond Unicode's range, and surrogates,
  // which UTF-8 may not carry.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// p_ is just past the opening quote.
Result<std::string_view> TextSource::parse_string() {
  // run marks the first byte not yet copied to scratch_. Without an escape nothing is copied and
  // the result is a view into the text; after the first escape the pieces gather in scratch_, and
  // the view lasts only until another string with an escape is read.
  const char* run = p_;
  bool copied = false;
  for (;;) {
    // Fast scan over plain ASCII.
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
    if (p_ == end_) return error("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      std::string_view s;
      if (copied) {
        // Adds the plain bytes since the last escape. For a\nb, "a" and the line break are already
        // in scratch_ and "b" is added here.
        scratch_.append(run, p_);
        s = scratch_;
      } else {
        s = std::string_view(run, static_cast<size_t>(p_ - run));
      }
      ++p_;
      return s;
    }
    if (c >= 0x80) {
      const size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_),
                                   reinterpret_cast<const unsigned char*>(end_));
      if (!n) {
        ++p_;
        return error("invalid unicode code point");
      }
      // The whole sequence is passed in one step and stays part of the current run, so it is
      // copied, if at all, together with its neighbours.
      p_ += n;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A backslash escape.
    if (!copied) {
      // Cleared at the first escape, not on entry, so reading a plain string leaves an earlier
      // view into scratch_ intact.
      scratch_.clear();
      copied = true;
    }
    scratch_.append(run, p_);
    ++p_;
    if (p_ == end_) return error("EOF while parsing a string");
    const char e = *p_++;
    switch (e) {
      case '"': scratch_.push_back('"'); break;
      case '\\': scratch_.push_back('\\'); break;
      case '/': scratch_.push_back('/'); break;
      case 'b': scratch_.push_back('\b'); break;
      case 'f': scratch_.push_back('\f'); break;
      case 'n': scratch_.push_back('\n'); break;
      case 'r': scratch_.push_back('\r'); break;
      case 't': scratch_.push_back('\t'); break;
      case 'u': {
        // Reads four hex digits and leaves p_ after them; both halves of a surrogate pair go
        // through it.
        auto hex4 = [&]() -> Result<uint32_t> {
          uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return error("EOF while parsing a string");
            const int h = text::hex_digit_value(*p_++);
            if (h < 0) return error("invalid escape");
            v = (v << 4) | static_cast<uint32_t>(h);
          }
          return v;
        };
        uint32_t cp = TOBREL_TRY(hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            if (p_ == end_) return error("EOF while parsing a string");
            return error("unexpected end of hex escape");
          }
          p_ += 2;
          const uint32_t lo = TOBREL_TRY(hex4());
          if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default: return error("invalid escape");
    }
    run = p_;
  }
}

Result<std::string_view> TextSource::string() {
  ++p_;
  return parse_string();
}

Result<void> TextSource::enter() {
  // The count drops before the test, so the container that brings it to zero is refused: with 2
  // left, one more level opens and the next fails.
  if (--depth_left_ == 0) return peek_error(k_depth_text);
  return {};
}

// Moves to the next member or past the closing bracket, and tells the two apart through at_close_,
// which the caller must check after success. When a member follows, p_ is left on its first byte.
Result<void> TextSource::member_start(bool first, char close, const char* eof_text, const char* sep_text) {
  at_close_ = false;
  skip_ws();
  if (p_ == end_) return peek_error(eof_text);
  if (*p_ == close) {
    ++p_;
    at_close_ = true;
    return {};
  }
  // The first member has no separator before it. A comma there is not consumed, so in "[,1]"
  // kind() meets it and fails with "expected value".
  if (first) return {};
  if (*p_ != ',') return peek_error(sep_text);
  ++p_;
  // A closing bracket after the comma is not taken as the end: for "[1,]" at_close_ stays false
  // and kind() then refuses the bracket as a value.
  skip_ws();
  if (p_ == end_) return peek_error("EOF while parsing a value");
  return {};
}

Result<void> TextSource::skip_string() {
  ++p_;
  // Validation is the same as reading; the scratch copy only happens on escapes.
  JSON_CHECK(parse_string());
  return {};
}

// Runs the same readers as a real read, so malformed content fails even when its value is
// unwanted. Keys and strings with escapes still go through scratch_, which overwrites an earlier
// view into it.
Result<void> TextSource::skip() {
  const Kind k = TOBREL_TRY(kind());
  switch (k) {
    case Kind::null: return null();
    case Kind::boolean: {
      JSON_CHECK(boolean());
      return {};
    }
    case Kind::number: {
      JSON_CHECK(parse_number());
      return {};
    }
    case Kind::string: return skip_string();
    case Kind::array: return for_each_element([](TextSource& s) { return s.skip(); });
    case Kind::object:
      return for_each_member([](std::string_view, TextSource& s) { return s.skip(); });
  }
  return {};
}

Result<void> TextSource::value_into(nlohmann::json& out) {
  const Kind k = TOBREL_TRY(kind());
  switch (k) {
    case Kind::null:
      JSON_CHECK(null());
      out = nullptr;
      return {};
    case Kind::boolean: out = TOBREL_TRY(boolean()); return {};
    case Kind::number: {
      const Number n = TOBREL_TRY(parse_number());
      if (n.type == Number::Type::u64) out = n.u;
      else if (n.type == Number::Type::i64) out = n.i;
      else out = n.d;
      return {};
    }
    case Kind::string: {
      ++p_;
      // Copied at once, because the view may point into scratch_.
      out = std::string(TOBREL_TRY(parse_string()));
      return {};
    }
    case Kind::array: {
      out = nlohmann::json::array();
      auto& arr = out.get_ref<nlohmann::json::array_t&>();
      return for_each_element([&](TextSource& s) -> Result<void> {
        // The slot is made first and filled in place, which spares a move of each nested tree. The
        // recursion adds only to containers inside that slot, so the reference to it holds.
        arr.emplace_back();
        return s.value_into(arr.back());
      });
    }
    case Kind::object: {
      out = nlohmann::json::object();
      auto& obj = out.get_ref<nlohmann::json::object_t&>();
      // A key given twice inside a held value keeps its last value.
      return for_each_member([&](std::string_view key, TextSource& s) -> Result<void> {
        // The key is copied into the object before the value is read; a string in the value could
        // overwrite scratch_, where the key may lie.
        auto [it, inserted] = obj.try_emplace(std::string(key));
        if (!inserted) it->second = nullptr;
        return s.value_into(it->second);
      });
    }
  }
  return {};
}

// True when the writer would give a number's text as it stands: an integer within 64 bits, or
// a positional fraction of at most 15 significant digits (such a text is the shortest that reads
// back to its value) within the writer's positional range, without a trailing zero.
bool TextSource::written_as_is(const NumberText& t, const char* end) {
  const char* digits = t.start + t.negative;
  const auto int_digits = t.int_end - digits;
  if (!t.is_float) {
    // Digit counts stand in for a range check: 18 digits stay below 2^63 and 19 below 2^64. Longer
    // integers are converted instead, and so is "-0", which is read as a double.
    if (t.negative) return int_digits <= 18 && *digits != '0';
    return int_digits <= 19;
  }
  if (*t.int_end != '.') return false;
  const char* frac = t.int_end + 1;
  for (const char* q = frac; q < end; ++q)
    if (*q < '0' || *q > '9') return false;  // an exponent
  const auto frac_digits = end - frac;
  if (frac_digits == 1 && *frac == '0') {
    if (int_digits == 1 && *digits == '0') return true;  // 0.0 and -0.0
    const char* last = t.int_end;
    while (last[-1] == '0') --last;
    return last - digits <= 15;
  }
  // "1.50" would be written as 1.5, so it cannot be copied.
  if (end[-1] == '0') return false;
  if (int_digits == 1 && *digits == '0') {
    // Zeros after the point are not significant. 0.00012 has three of them and two significant
    // digits, so it passes; 0.000001 has five and is converted. The scan ends because the last
    // digit was just found to be nonzero.
    const char* q = frac;
    while (*q == '0') ++q;
    return q - frac <= 4 && end - q <= 15;
  }
  return int_digits + frac_digits <= 15;
}

// A string read from the text without escapes holds nothing the writer escapes.
void TextSource::append_string(std::string& out, std::string_view s) const {
  if (!in_text(s)) {
    append_quoted(out, s);
    return;
  }
  // A view into the text starts right after its opening quote and stops before the closing one, so
  // one byte more on each side is in range: abc is copied as five bytes.
  out.append(s.data() - 1, s.size() + 2);  // with its quotes, as it stands in the text
}

// Appends the value as compact text, without blanks. level counts the containers around it, arrays
// included, so objects open at the same time use different entries of held_objects_, while later
// ones at that level reuse the buffers.
Result<void> TextSource::held_into(std::string& out, size_t level) {
  const Kind k = TOBREL_TRY(kind());
  switch (k) {
    case Kind::null:
      JSON_CHECK(null());
      out.append("null");
      return {};
    case Kind::boolean: out.append(TOBREL_TRY(boolean()) ? "true" : "false"); return {};
    case Kind::number: {
      const NumberText t = TOBREL_TRY(scan_number());
      if (written_as_is(t, p_)) {
        out.append(t.start, p_);
        return {};
      }
      const Number n = TOBREL_TRY(convert_number(t));
      if (n.type == Number::Type::f64) {
        append_f64(out, n.d);  // finite: the reader refuses the others
        return {};
      }
      char buf[24];
      auto r = n.type == Number::Type::u64 ? std::to_chars(buf, buf + sizeof buf, n.u) : std::to_chars(buf, buf + sizeof buf, n.i);
      out.append(buf, r.ptr);
      return {};
    }
    case Kind::string: {
      ++p_;
      append_string(out, TOBREL_TRY(parse_string()));
      return {};
    }
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      JSON_CHECK(for_each_element([&](TextSource& s) -> Result<void> {
        if (!first) out.push_back(',');
        first = false;
        return s.held_into(out, level + 1);
      }));
      out.push_back(']');
      return {};
    }
    case Kind::object: break;
  }
  // Members are written as they come; when their keys did not come in ascending byte order, once
  // each, they are put in that order afterwards, a key given twice keeping its last value: the
  // text of the parsed value.
  if (held_objects_.size() <= level) held_objects_.resize(level + 1);
  // Nested objects may resize held_objects_ while o is in use, so that container must keep
  // references to its elements valid when it grows.
  HeldObject& o = held_objects_[level];
  o.members.clear();
  o.keys.clear();
  const size_t open_at = out.size();
  out.push_back('{');
  bool ordered = true;
  JSON_CHECK(for_each_member([&](std::string_view key, TextSource& s) -> Result<void> {
    if (!o.members.empty()) {
      out.push_back(',');
      const HeldMember& last = o.members.back();
      // Keys are found by offset because o.keys may reallocate as it grows. An equal key also
      // fails the strict comparison, so duplicates lead to the rewrite below.
      if (ordered && !(std::string_view(o.keys).substr(last.key_at, last.key_size) < key)) ordered = false;
    }
    // Taken after the comma is written, so a member's span covers key, colon and value but no
    // separator, and members can be put in another order.
    HeldMember m{o.keys.size(), key.size(), out.size(), 0};
    // Saved before the value is read, since key may be a view into scratch_.
    o.keys.append(key);
    append_string(out, key);
    out.push_back(':');
    JSON_CHECK(s.held_into(out, level + 1));
    m.text_end = out.size();
    o.members.push_back(m);
    return {};
  }));
  out.push_back('}');
  if (ordered) return {};
  auto key_of = [&](uint32_t i) { return std::string_view(o.keys).substr(o.members[i].key_at, o.members[i].key_size); };
  o.order.resize(o.members.size());
  for (uint32_t i = 0; i < o.order.size(); ++i) o.order[i] = i;
  // Stability keeps equal keys in the order they came, which lets the loop below take the last of
  // them as the one to keep.
  std::stable_sort(o.order.begin(), o.order.end(), [&](uint32_t a, uint32_t b) { return key_of(a) < key_of(b); });
  // The members are written back over their own range, so they must be copied out first. Spans
  // count from the start of out, hence the subtraction of open_at below.
  o.copy.assign(out, open_at, std::string::npos);
  out.resize(open_at + 1);
  bool first = true;
  for (size_t j = 0; j < o.order.size(); ++j) {
    // For {"b":1,"a":2,"b":3} the order is 1, 0, 2; entry 0 is passed over because the next key is
    // also b, leaving {"a":2,"b":3}.
    if (j + 1 < o.order.size() && key_of(o.order[j]) == key_of(o.order[j + 1])) continue;
    const HeldMember& m = o.members[o.order[j]];
    if (!first) out.push_back(',');
    first = false;
    out.append(o.copy, m.text_at - open_at, m.text_end - m.text_at);
  }
  out.push_back('}');
  return {};
}

Result<nlohmann::json> TextSource::held() {
  if (!held_as_text_) return value();
  held_text_.clear();
  JSON_CHECK(held_into(held_text_, 0));
  return raw_value(held_text_);
}

Result<nlohmann::json> TextSource::value() {
  nlohmann::json out;
  JSON_CHECK(value_into(out));
  return out;
}

// Consumes a scalar to quote it in the message, but only looks at the bracket of a container. A
// value that is itself malformed gives its own parse error instead of a type mismatch.
Error TextSource::unexpected(std::string_view expected) {
  auto k = kind();
  if (!k) return Error(std::move(k).error());
  std::string what;
  switch (*k) {
    case Kind::null: {
      if (auto r = null(); !r) return Error(std::move(r).error());
      what = "null";
      break;
    }
    case Kind::boolean: {
      auto b = boolean();
      if (!b) return Error(std::move(b).error());
      what = *b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::number: {
      auto n = parse_number();
      if (!n) return Error(std::move(n).error());
      what = describe_number(*n);
      break;
    }
    case Kind::string: {
      auto s = string();
      if (!s) return Error(std::move(s).error());
      what = describe_string(*s);
      break;
    }
    case Kind::array: what = "sequence"; break;
    case Kind::object: what = "map"; break;
  }
  return error(invalid_type(what, expected));
}

// To be called after the top value has been read: only blanks may remain, so "1 2" fails.
Result<void> TextSource::finish() {
  skip_ws();
  if (p_ != end_) return peek_error("trailing characters");
  return {};
}

std::string describe_number(const Number& n) {
  switch (n.type) {
    case Number::Type::u64: return "integer `" + std::to_string(n.u) + "`";
    case Number::Type::i64: return "integer `" + std::to_string(n.i) + "`";
    case Number::Type::f64: break;
  }
  // convert_number() refuses values that are not finite, so these two cases serve a Number that
  // was filled in some other way.
  if (std::isnan(n.d)) return "floating point `NaN`";
  if (std::isinf(n.d)) return n.d < 0 ? "floating point `-inf`" : "floating point `inf`";
  return "floating point `" + format_f64(n.d) + "`";
}

// The string as a debug literal: quoted, with quotes, backslashes and control characters escaped.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid type: ";
  m.append(unexpected);
  m.append(", expected ");
  m.append(expected);
  return m;
}

}  // namespace tobrel::json
