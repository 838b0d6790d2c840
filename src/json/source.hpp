#pragma once
// What a record reader needs of its input. Two inputs implement it: TextSource reads JSON
// text as a stream (the project file, command arguments), ValueSource walks a parsed value.
// A reader asks kind(), then takes the scalar or walks the container with a callback that
// must consume each member's value (read it, or skip() it). error() words a failure at the
// input's current place; a text input adds " at line L column C".
#include <cstdint>
#include <string>

#include <string_view>

#include "common/result.hpp"

namespace tobrel::json {

// Arrays and objects nested deeper than this fail with k_depth_text, in every reader and writer:
// what could be written could always be read back.
constexpr size_t k_max_depth = 127;
inline constexpr const char* k_depth_text = "recursion limit exceeded";

enum class Kind : uint8_t { null, boolean, number, string, array, object };

struct Number {
  enum class Type : uint8_t { u64, i64, f64 } type;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0.0;
  // The number as it stood in the text (empty when read from a held value); valid until the
  // next read. Lets a member wider than 64 bits read its digits itself.
  std::string_view text{};
};

// "string \"abc\"", "integer `5`", "floating point `1.5`", "sequence", "map", "null", ...
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
std::string invalid_type(std::string_view unexpected, std::string_view expected);

}  // namespace tobrel::json

// Propagates the failure of a Result<void> (or any Result whose value is not needed).
#define JSON_CHECK(expr)                                                       \
  do {                                                                         \
    if (auto json_check_r_ = (expr); !json_check_r_)                           \
      return ::tobrel::fail(std::move(json_check_r_).error());                 \
  } while (0)
