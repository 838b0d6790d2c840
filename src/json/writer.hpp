#pragma once
// The one JSON text writer: the compact form (no white space) and the indented form of the
// project file (two spaces per level, "key": value, empty containers as [] and {}).
// Numbers: integers in decimal; floating-point values in the shortest text that reads back
// to the same value, a whole value with ".0", positional from 1e-5 up to 1e16 and exponent
// notation ("1e16", "1.5e-7") outside. Strings: only '"', '\\' and control characters are
// escaped; everything else goes out as its UTF-8 bytes.
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/source.hpp"

namespace tobrel::json {

enum class Layout { compact, pretty };

// Appends the shortest round-trip text of a finite value (ryu's layout rules).
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
std::string format_f64(double v);
// Appends `s` as a JSON string, quotes included.
void append_quoted(std::string& out, std::string_view s);

// A value already written as compact JSON text (a command's answer, a held value of a document
// read only to be written again): the writer puts its text out as it stands.
nlohmann::json raw_value(std::string_view compact_text);
// The text of such a value; none for any other value.
std::optional<std::string_view> raw_text(const nlohmann::json& v);

class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool b);
  void u64(uint64_t v);
  void i64(int64_t v);
  // An unsigned integer given as its decimal digits, for values wider than 64 bits.
  void integer_digits(std::string_view digits);
  // A non-finite value has no JSON form: nullable members write it as null, the others as 0.0,
  // so that nothing written here is refused by our own reader.
  void f64(double v, bool nullable = false);
  void f32(float v, bool nullable = false);
  void string(std::string_view s);
  // A held JSON value: object keys in ascending byte order, integers kept as integers; a raw
  // value as its text (in the indented layout, laid out anew). Nesting past k_max_depth is
  // written as null and sets error(): our reader could not read it back.
  void value(const nlohmann::json& v);
  // Empty, or why the text is not what was asked for.
  const std::string& error() const { return error_; }

  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

  // Hands the text written so far to `sink` whenever it passes `chunk` bytes (between values),
  // so a large document goes out in pieces; take() then gives what is left. A sink that answers
  // false is not called again.
  void stream_to(std::function<bool(std::string_view)> sink, size_t chunk);
  bool streaming() const { return static_cast<bool>(sink_); }

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool array;
    uint32_t count;
  };
  Layout layout_;
  std::string out_;
  std::vector<Level> stack_;
  std::function<bool(std::string_view)> sink_;
  size_t chunk_ = 0;
  std::string error_;
};

}  // namespace tobrel::json
