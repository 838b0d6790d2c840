/*
 * Builds JSON text in out_ through paired begin and end calls, with key() before each value in an
 * object. Every value passes through before_value(), which may first hand the finished text to the
 * sink and, inside an array, adds the comma and line break; key() adds them inside an object.
 * stack_ holds the open containers with their entry counts and so decides commas, indentation and
 * the depth limit. value() walks a held value through these same calls, while raw_value() and
 * raw_text() carry ready-made JSON text inside a marked binary value.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "json/text_source.hpp"

namespace tobrel::json {

namespace {

// `sci` is the shortest scientific text of std::to_chars ("d.ddde-7"); lays it out the way
// ryu does: kk is the decimal exponent plus one (10^(kk-1) <= v < 10^kk).
void layout_scientific(std::string& out, const char* sci, const char* sci_end) {
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // Gathers the digits without the point: 1.2345e+02 gives 12345 with n = 5, exp10 = 2, kk = 3 and
  // k = -2. The shortest text of a double has at most 17 digits.
  char digits[32];
  int n = 0;
  while (p < sci_end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exp10 = 0;
  // from_chars takes a minus sign but no plus, so a plus is stepped over.
  if (p < sci_end) std::from_chars(p + 1 + (p[1] == '+'), sci_end, exp10);
  const int kk = exp10 + 1;
  const int k = kk - n;
  // A whole value: 1500 has digits 15, kk = 4 and k = 2, giving 1500.0.
  if (0 <= k && kk <= 16) {
    out.append(digits, n);
    out.append(static_cast<size_t>(k), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 16) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, n - kk);
  } else if (-5 < kk && kk <= 0) {
    // 0.00015 has digits 15 and kk = -3, so three zeros follow the point.
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, n);
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    char eb[8];
    // to_chars writes no plus and no leading zero: 1.5e-07 ends as 1.5e-7.
    auto r = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, r.ptr);
  }
}

// Works in the value's own type: 0.1f gives 0.1, where widening it to double first would give
// 0.10000000149011612. The value must be finite.
template <class F>
void append_float(std::string& out, F v) {
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout_scientific(out, buf, r.ptr);
}

constexpr char k_hex[] = "0123456789abcdef";
constexpr std::uint64_t k_raw_subtype = 0x4a;  // 'J'

// 0: plain; otherwise the escape letter ('u' for \u00XX).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  // Order matters: the letters below overwrite the 'u' given here to their control characters.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr auto k_escape = make_escape_table();

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v); }
void append_f32(std::string& out, float v) { append_float(out, v); }

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  // run marks the start of the bytes not copied yet; a plain stretch goes out in one append when
  // an escape or the end is met.
  const char* run = p;
  for (; p < end; ++p) {
    // Without the cast a UTF-8 byte above 0x7f would index the table negatively where char is
    // signed.
    const char e = k_escape[static_cast<unsigned char>(*p)];
    if (!e) continue;
    out.append(run, p);
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      out.append("00");
      out.push_back(k_hex[c >> 4]);
      out.push_back(k_hex[c & 15]);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

nlohmann::json raw_value(std::string_view compact_text) {
  // Copied as bytes: built from the characters one by one, an answer of 50 MB takes a tenth of a second.
  nlohmann::json::binary_t::container_type bytes(compact_text.size());
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!compact_text.empty()) std::memcpy(bytes.data(), compact_text.data(), compact_text.size());
  return nlohmann::json::binary(std::move(bytes), k_raw_subtype);
}

// The view points into v's own bytes, so v must outlive it unchanged.
std::optional<std::string_view> raw_text(const nlohmann::json& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& bytes = v.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != k_raw_subtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Writer::Writer(Layout layout) : layout_(layout) {
  out_.reserve(128);
  stack_.reserve(16);
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::stream_to(std::function<bool(std::string_view)> sink, size_t chunk) {
  sink_ = std::move(sink);
  chunk_ = chunk;
  out_.reserve(chunk + chunk / 4);
}

void Writer::before_value() {
  // The piece is dropped whether or not the sink took it. After a false answer sink_ is empty,
  // streaming() gives false, and later text gathers in out_.
  if (sink_ && out_.size() >= chunk_) {
    if (!sink_(out_)) sink_ = nullptr;
    out_.clear();
  }
  if (stack_.empty() || !stack_.back().array) return;  // after a key, or at the top
  Level& l = stack_.back();
  if (l.count++) out_.push_back(',');
  if (layout_ == Layout::pretty) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({false, 0});
}

void Writer::key(std::string_view k) {
  Level& l = stack_.back();
  if (l.count++) out_.push_back(',');
  if (layout_ == Layout::pretty) newline_indent();
  append_quoted(out_, k);
  out_.push_back(':');
  if (layout_ == Layout::pretty) out_.push_back(' ');
}

void Writer::end_object() {
  // The count is read before its level goes; popping first puts the closing brace at the parent's
  // indent.
  const bool any = stack_.back().count != 0;
  stack_.pop_back();
  if (any && layout_ == Layout::pretty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({true, 0});
}

void Writer::end_array() {
  const bool any = stack_.back().count != 0;
  stack_.pop_back();
  if (any && layout_ == Layout::pretty) newline_indent();
  out_.push_back(']');
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void Writer::integer_digits(std::string_view digits) {
  before_value();
  out_.append(digits);
}

void Writer::u64(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v, bool nullable) {
  before_value();
  if (std::isfinite(v)) append_f64(out_, v);
  else out_.append(nullable ? "null" : "0.0");
}

void Writer::f32(float v, bool nullable) {
  before_value();
  if (std::isfinite(v)) append_f32(out_, v);
  else out_.append(nullable ? "null" : "0.0");
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: null(); return;
    case T::boolean: boolean(v.get_ref<const bool&>()); return;
    case T::number_integer: i64(v.get_ref<const int64_t&>()); return;
    case T::number_unsigned: u64(v.get_ref<const uint64_t&>()); return;
    case T::number_float: f64(v.get_ref<const double&>(), true); return;
    case T::string: string(v.get_ref<const std::string&>()); return;
    case T::binary: {
      const auto text = raw_text(v);
      if (!text) {
        null();
      } else if (layout_ == Layout::compact) {
        before_value();
        out_.append(*text);
      } else {
        // The compact text is parsed and walked again to gain the indentation; text that does not
        // parse becomes null.
        TextSource s(*text);
        auto parsed = s.value();
        value(parsed ? *parsed : nlohmann::json());
      }
      return;
    }
    default: break;
  }
  // Scalars have returned above, so only a container meets the limit. Writing null in its place
  // keeps the text well formed, and the walk goes on.
  if (stack_.size() >= k_max_depth) {
    error_ = k_depth_text;
    null();
    return;
  }
  switch (v.type()) {
    case T::array:
      begin_array();
      for (const auto& e : v.get_ref<const nlohmann::json::array_t&>()) value(e);
      end_array();
      return;
    case T::object:
      // std::map orders std::string keys by their bytes (char_traits compares as unsigned).
      begin_object();
      for (const auto& [k, e] : v.get_ref<const nlohmann::json::object_t&>()) {
        key(k);
        value(e);
      }
      end_object();
      return;
    default: return;
  }
}

}  // namespace tobrel::json
