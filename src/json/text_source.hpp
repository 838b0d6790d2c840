#pragma once
// Strict streaming reader of JSON text (RFC 8259). Records are filled straight from the text
// through the Source interface (json/source.hpp); held values are built as nlohmann values.
// Positions follow one rule: the line counted from 1, the column as the bytes of that line
// read up to and including the byte where the failure was found. Nesting deeper than 127
// arrays and objects fails with "recursion limit exceeded".
#include <deque>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/source.hpp"

namespace tobrel::json {

template <class T, class Src>
Result<T> read(Src& s);

class TextSource {
 public:
  static constexpr bool from_text = true;
  explicit TextSource(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Told now and then, between the elements of a list, how far the reading has got: the text
  // before that point is not read again (its lines are counted first, for a failure's position).
  using Progress = void (*)(void* context, const char* read_up_to);
  void on_progress(Progress f, void* context) {
    progress_ = f;
    progress_context_ = context;
    progress_mark_ = p_;
    counted_upto_ = begin_;
    counted_line_start_ = begin_;
  }

  Result<Kind> kind();
  Result<void> null();
  Result<bool> boolean();
  Result<Number> number();
  // Valid until the next call that reads a string.
  Result<std::string_view> string();
  Result<void> skip();
  Result<nlohmann::json> value();
  // A held value as a record member takes it: parsed, or after hold_values_as_text() its compact
  // text as the writer would give it (json::raw_value), for a document read only to be written
  // again. The text and its failures are those of value().
  Result<nlohmann::json> held();
  void hold_values_as_text() { held_as_text_ = true; }
  // Consumes the value; "invalid type: {what was there}, expected {expected}".
  Error unexpected(std::string_view expected);
  Error error(std::string message) const { return error_at(p_, std::move(message)); }

  // Walks an object (kind() said object): f(key, *this) for each member.
  template <class F>
  Result<void> for_each_member(F&& f) {
    JSON_CHECK(enter());
    ++p_;
    bool first = true;
    for (;;) {
      JSON_CHECK(member_start(first, '}', "EOF while parsing an object", "expected `,` or `}`"));
      if (at_close_) break;
      if (*p_ != '"') {
        if (*p_ == '}') return peek_error("trailing comma");
        return peek_error("key must be a string");
      }
      ++p_;
      auto key = TOBREL_TRY(parse_string());
      skip_ws();
      pending_colon_ = true;
      JSON_CHECK(f(key, *this));
      first = false;
    }
    ++depth_left_;
    return {};
  }

  // Walks an array (kind() said array): f(*this) for each element.
  template <class F>
  Result<void> for_each_element(F&& f) {
    JSON_CHECK(enter());
    ++p_;
    bool first = true;
    for (;;) {
      JSON_CHECK(member_start(first, ']', "EOF while parsing a list", "expected `,` or `]`"));
      if (at_close_) break;
      if (!first && *p_ == ']') return peek_error("trailing comma");
      JSON_CHECK(f(*this));
      first = false;
      if (progress_ && p_ - progress_mark_ >= k_progress_step) {
        progress_mark_ = p_;
        count_lines_before(p_);
        progress_(progress_context_, p_);
      }
    }
    ++depth_left_;
    return {};
  }

  // Reads a T if the value holds one, else consumes it and gives none; only malformed text fails.
  template <class T>
  Result<std::optional<T>> attempt() {
    JSON_CHECK(kind());
    const char* start = p_;
    JSON_CHECK(skip());
    TextSource sub(std::string_view(start, static_cast<size_t>(p_ - start)));
    sub.held_as_text_ = held_as_text_;
    auto r = read<T>(sub);
    if (!r) return std::optional<T>{};
    return std::optional<T>{std::move(*r)};
  }

  // After the top-level value only white space may follow.
  Result<void> finish();

 private:
  Error error_at(const char* at, std::string message) const;
  Error peek_error(std::string message) const { return error_at(p_ < end_ ? p_ + 1 : end_, std::move(message)); }
  // White space between tokens.
  static const char* skip_blank(const char* p, const char* end);
  void skip_ws() { p_ = skip_blank(p_, end_); }
  Result<void> enter();
  void count_lines_before(const char* at);
  Result<void> member_start(bool first, char close, const char* eof_text, const char* sep_text);
  Result<std::string_view> parse_string();
  Result<Number> parse_number();
  // A number's grammar, then its value: a held value written as it stood skips the second.
  struct NumberText {
    const char* start;
    const char* int_end;
    bool negative;
    bool is_float;
  };
  Result<NumberText> scan_number();
  Result<Number> convert_number(const NumberText& t);
  static bool written_as_is(const NumberText& t, const char* end);
  void append_string(std::string& out, std::string_view s) const;
  bool in_text(std::string_view s) const { return s.data() >= begin_ && s.data() <= end_; }
  Result<void> parse_ident(const char* rest);
  Result<void> skip_string();
  Result<void> value_into(nlohmann::json& out);
  Result<void> held_into(std::string& out, size_t level);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_left_ = static_cast<int>(k_max_depth) + 1;
  bool pending_colon_ = false;
  bool at_close_ = false;
  std::string scratch_;
  // Held values as text: the text being made, and per open object its members (keys unescaped,
  // for the writer's key order) and a copy of its text while the members are put in that order.
  bool held_as_text_ = false;
  std::string held_text_;
  struct HeldMember {
    size_t key_at, key_size, text_at, text_end;
  };
  struct HeldObject {
    std::vector<HeldMember> members;
    std::vector<uint32_t> order;
    std::string keys;
    std::string copy;
  };
  std::deque<HeldObject> held_objects_;  // by nesting level; a deque keeps open levels in place
  static constexpr ptrdiff_t k_progress_step = 1 << 20;
  Progress progress_ = nullptr;
  void* progress_context_ = nullptr;
  const char* progress_mark_ = nullptr;
  // Lines before counted_upto_, the text that progress may have handed back.
  const char* counted_upto_ = nullptr;
  size_t counted_lines_ = 0;
  const char* counted_line_start_ = nullptr;
};

}  // namespace tobrel::json
