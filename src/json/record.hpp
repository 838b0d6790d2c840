#pragma once
// Records map to and from JSON through one declaration each: a specialisation of Describe<T>
// listing the members in order with their wire names and presence rules. decode() and encode()
// are derived from it; nothing reads or writes a record by hand.
//
//   template <> struct tobrel::json::Describe<LtcChannelRef> {
//     static constexpr auto fields = std::make_tuple(
//         required("stream_index", &LtcChannelRef::stream_index),
//         defaulted("channel", &LtcChannelRef::channel));
//   };
//
// Include this header only in .cpp files: it pulls in the full JSON library.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/result.hpp"

namespace tobrel::json {

using Value = nlohmann::json;

enum class Presence {
  required,   // missing: "missing field `x`"
  optional,   // std::optional member: missing or null reads as none; none is written as null
  defaulted,  // missing reads as the member's default value
};

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  Presence presence;
};

template <class C, class M>
constexpr Field<C, M> required(std::string_view name, M C::*m) { return {name, m, Presence::required}; }
template <class C, class M>
constexpr Field<C, M> optional(std::string_view name, M C::*m) { return {name, m, Presence::optional}; }
template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view name, M C::*m) { return {name, m, Presence::defaulted}; }

template <class T>
struct Describe;  // specialised once per record

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Describe<T>::fields)>> : std::true_type {};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_string_map : std::false_type {};
template <class T> struct is_string_map<std::map<std::string, T>> : std::true_type {};

// "string \"abc\"", "integer `5`", "map" ... : how a mismatching value is named in messages.
std::string describe_value(const Value& v);

template <class T>
std::string expected_name() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_same_v<T, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, int32_t>) return "i32";
    else return "i64";
  } else if constexpr (std::is_floating_point_v<T>) return std::is_same_v<T, float> ? "f32" : "f64";
  else if constexpr (is_vector<T>::value) return "a sequence";
  else if constexpr (is_string_map<T>::value || is_record<T>::value) return "a map";
  else return "a value";
}

inline Error mismatch(const Value& v, const std::string& expected) {
  return fail("invalid type: " + describe_value(v) + ", expected " + expected);
}

template <class T>
Result<T> decode(const Value& v);
template <class T>
Value encode(const T& x);

namespace detail {

template <class T>
Result<T> decode_integer(const Value& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return fail("invalid value: integer `" + std::to_string(u) + "`, expected " + expected_name<T>());
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return fail("invalid value: integer `" + std::to_string(i) + "`, expected " + expected_name<T>());
      if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return fail("invalid value: integer `" + std::to_string(i) + "`, expected " + expected_name<T>());
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return fail("invalid value: integer `" + std::to_string(i) + "`, expected " + expected_name<T>());
    }
    return static_cast<T>(i);
  }
  return mismatch(v, expected_name<T>());
}

template <class C, class M>
Result<void> decode_field(const Value& obj, C& out, const Field<C, M>& f) {
  auto it = obj.find(f.name);
  if (it == obj.end() || (f.presence == Presence::optional && it->is_null())) {
    if (f.presence == Presence::required) return fail("missing field `" + std::string(f.name) + "`");
    return {};
  }
  auto r = decode<M>(*it);
  if (!r) return fail(std::move(r).error());
  out.*(f.member) = std::move(*r);
  return {};
}

}  // namespace detail

template <class T>
Result<T> decode(const Value& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return mismatch(v, expected_name<T>());
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    return detail::decode_integer<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return mismatch(v, expected_name<T>());
    return v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return mismatch(v, expected_name<T>());
    return v.get<std::string>();
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto r = decode<typename T::value_type>(v);
    if (!r) return fail(std::move(r).error());
    return T{std::move(*r)};
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return mismatch(v, expected_name<T>());
    T out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = decode<typename T::value_type>(e);
      if (!r) return fail(std::move(r).error());
      out.push_back(std::move(*r));
    }
    return out;
  } else if constexpr (is_string_map<T>::value) {
    if (!v.is_object()) return mismatch(v, expected_name<T>());
    T out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = decode<typename T::mapped_type>(it.value());
      if (!r) return fail(std::move(r).error());
      out.emplace(it.key(), std::move(*r));
    }
    return out;
  } else if constexpr (is_record<T>::value) {
    if (!v.is_object()) return mismatch(v, expected_name<T>());
    T out{};
    Result<void> status;
    std::apply([&](const auto&... f) {
      ((status ? (void)(status = detail::decode_field(v, out, f)) : (void)0), ...);
    }, Describe<T>::fields);
    if (!status) return fail(std::move(status).error());
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare a Describe<T>");
  }
}

template <class T>
Value encode(const T& x) {
  if constexpr (std::is_same_v<T, Value>) {
    return x;
  } else if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(x) ? Value(x) : Value(nullptr);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return Value(x);
  } else if constexpr (is_optional<T>::value) {
    return x ? encode(*x) : Value(nullptr);
  } else if constexpr (is_vector<T>::value) {
    Value out = Value::array();
    for (const auto& e : x) out.push_back(encode(e));
    return out;
  } else if constexpr (is_string_map<T>::value) {
    Value out = Value::object();
    for (const auto& [k, e] : x) out[k] = encode(e);
    return out;
  } else if constexpr (is_record<T>::value) {
    Value out = Value::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.name)] = encode(x.*(f.member))), ...); },
               Describe<T>::fields);
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare a Describe<T>");
  }
}

}  // namespace tobrel::json
