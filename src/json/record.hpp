#pragma once
// Records map to and from JSON through one declaration each (json/describe.hpp): a
// specialisation of Describe<T> listing the members in order with their wire names and
// presence rules. Reading, both writers and every message are derived from it here; nothing
// reads or writes a record by hand.
//
//   json::decode<T>(value)        parsed value -> record (command arguments)
//   json::read_text<T>(text)      JSON text -> record, streamed, messages with their position
//   json::write_compact(x)        record -> compact text; json::write_pretty(x) -> indented
//   json::encode(x)               record -> parsed value
//
// Reading rules: keys match member names (and aliases) exactly; other keys are skipped with
// their values; a member given twice fails with "duplicate field `x`" (from text always, from a
// parsed value when a key and its alias both occur); a missing required member fails with
// "missing field `x`"; a value of the wrong kind with "invalid type: {}, expected {}"; an
// integer out of its width with "invalid value: {}, expected {}". A record may also be given
// as an array of its members in order, the members up to the last required one present.
//
// Include this header only in .cpp files: it pulls in the full JSON library.
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "json/describe.hpp"
#include "json/source.hpp"
#include "json/text_source.hpp"
#include "json/value_source.hpp"
#include "json/writer.hpp"

namespace tobrel::json {

// Strict parse of a whole JSON text into a value (held values, command arguments).
Result<Value> parse(std::string_view text);

template <class T>
std::string expected_name() {
  if constexpr (is_optional<T>::value) return expected_name<typename T::value_type>();
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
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
  else if constexpr (is_enum_named<T>::value) return "string or map";
  else if constexpr (is_record<T>::value) {
    if constexpr (requires { Describe<T>::name; }) return "struct " + std::string(Describe<T>::name);
    else return "a map";
  } else if constexpr (is_string_map<T>::value) return "a map";
  else return "a value";
}

inline Error mismatch(const Value& v, const std::string& expected) {
  return fail(invalid_type(describe_value(v), expected));
}

namespace detail {

template <class Tuple, class F, size_t... I>
constexpr void for_each_indexed(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<size_t, I>{}, std::get<I>(t)), ...);
}
template <class Tuple, class F>
constexpr void for_each_indexed(const Tuple& t, F&& f) {
  for_each_indexed(t, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

enum class Leniency { strict, objects, objects_or_arrays };

template <class F>
constexpr Leniency leniency_of(const F& f) {
  if (!f.is_lenient) return Leniency::strict;
  return f.lenient_arrays ? Leniency::objects_or_arrays : Leniency::objects;
}

template <class M, class Src>
Result<void> read_member_into(Src& s, M& out, Presence presence, Leniency lenient);

template <class T>
constexpr size_t fields_count() { return std::tuple_size_v<std::remove_cv_t<decltype(Describe<T>::fields)>>; }

// Positions a record's array form must hold: every member up to the last required one.
template <class T>
constexpr size_t positional_minimum() {
  size_t n = 0;
  for_each_indexed(Describe<T>::fields, [&](auto i, const auto& f) {
    if (f.presence == Presence::required) n = i + 1;
  });
  return n;
}

template <class T, class Src>
Result<T> read_integer(Src& s) {
  const Number n = TOBREL_TRY(s.number());
  auto out_of_range = [&] {
    return s.error("invalid value: " + describe_number(n) + ", expected " + expected_name<T>());
  };
  if (n.type == Number::Type::u64) {
    if (n.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return out_of_range();
    return static_cast<T>(n.u);
  }
  if (n.type == Number::Type::i64) {
    if constexpr (std::is_unsigned_v<T>) {
      return out_of_range();  // i64 numbers are negative
    } else {
      if (n.i < static_cast<int64_t>(std::numeric_limits<T>::min())) return out_of_range();
      return static_cast<T>(n.i);
    }
  }
  return s.error(invalid_type(describe_number(n), expected_name<T>()));
}

template <class E, class Src>
Result<E> read_enum(Src& s, Kind k) {
  constexpr auto& names = EnumNames<E>::names;
  auto variant_of = [&](std::string_view text) -> std::optional<E> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
  };
  auto unknown = [&](std::string_view text) {
    std::string m = "unknown variant `" + std::string(text) + "`, expected ";
    if (names.size() == 2) {
      m += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
      m += "one of ";
      for (size_t i = 0; i < names.size(); ++i) m += (i ? ", `" : "`") + std::string(names[i]) + "`";
    }
    return s.error(std::move(m));
  };
  if (k == Kind::string) {
    const std::string_view text = TOBREL_TRY(s.string());
    if (auto v = variant_of(text)) return *v;
    return unknown(text);
  }
  if (k == Kind::object) {
    // The variant as a map's single key whose value is null.
    std::optional<E> found;
    size_t keys = 0;
    JSON_CHECK(s.for_each_member([&](std::string_view key, auto& c) -> Result<void> {
      if (keys++) return c.error("invalid value: map, expected map with a single key");
      found = variant_of(key);
      if (!found) return unknown(key);
      const Kind vk = TOBREL_TRY(c.kind());
      if (vk != Kind::null) return c.unexpected("unit variant");
      return c.null();
    }));
    if (!found) return s.error("invalid value: map, expected map with a single key");
    return *found;
  }
  return s.unexpected(expected_name<E>());
}

template <class T, class Src>
Result<T> read_record_members(Src& s) {
  constexpr auto& fields = Describe<T>::fields;
  constexpr size_t n = fields_count<T>();
  T out{};
  std::array<bool, n> seen{};
  JSON_CHECK(s.for_each_member([&](std::string_view key, auto& c) -> Result<void> {
    Result<void> r;
    bool hit = false;
    for_each_indexed(fields, [&](auto i, const auto& f) {
      if (hit || (key != f.name && (f.alias_name.empty() || key != f.alias_name))) return;
      hit = true;
      if (seen[i]) {
        r = c.error("duplicate field `" + std::string(f.name) + "`");
        return;
      }
      seen[i] = true;
      r = read_member_into(c, out.*(f.member), f.presence, leniency_of(f));
    });
    if (!hit) return c.skip();
    return r;
  }));
  Result<void> missing;
  for_each_indexed(fields, [&](auto i, const auto& f) {
    if (missing && !seen[i] && f.presence == Presence::required)
      missing = s.error("missing field `" + std::string(f.name) + "`");
  });
  if (!missing) return fail(std::move(missing).error());
  return out;
}

template <class T, class Src>
Result<T> read_record_positional(Src& s) {
  constexpr auto& fields = Describe<T>::fields;
  constexpr size_t n = fields_count<T>();
  constexpr size_t minimum = positional_minimum<T>();
  T out{};
  size_t count = 0;
  JSON_CHECK(s.for_each_element([&](auto& c) -> Result<void> {
    const size_t at = count++;
    if (at >= n) return c.skip();
    Result<void> r;
    for_each_indexed(fields, [&](auto i, const auto& f) {
      if (i == at) r = read_member_into(c, out.*(f.member), f.presence, leniency_of(f));
    });
    return r;
  }));
  if (count > n) return s.error("invalid length " + std::to_string(count) + ", expected fewer elements in array");
  if (count < minimum) {
    std::string name = "a record";
    if constexpr (requires { Describe<T>::name; }) name = "struct " + std::string(Describe<T>::name);
    return s.error("invalid length " + std::to_string(count) + ", expected " + name + " with " +
                   std::to_string(n) + " elements");
  }
  return out;
}

// Lenient members never fail on content: a list keeps the elements that read (for a list of
// records, only objects count, and arrays too when `arrays` says so), anything that is no list
// is an empty list; an optional member that does not read is none. Malformed text still fails.
template <class M, class Src>
Result<M> read_lenient(Src& s, bool arrays = false) {
  if constexpr (is_vector<M>::value) {
    using E = typename M::value_type;
    M out;
    const Kind k = TOBREL_TRY(s.kind());
    if (k != Kind::array) {
      JSON_CHECK(s.skip());
      return out;
    }
    JSON_CHECK(s.for_each_element([&](auto& c) -> Result<void> {
      if constexpr (is_record<E>::value || has_codec<E>::value) {
        const Kind ek = TOBREL_TRY(c.kind());
        if (ek != Kind::object && !(arrays && ek == Kind::array)) return c.skip();
      }
      auto e = TOBREL_TRY(c.template attempt<E>());
      if (e) out.push_back(std::move(*e));
      return {};
    }));
    return out;
  } else if constexpr (is_optional<M>::value) {
    auto e = TOBREL_TRY(s.template attempt<typename M::value_type>());
    return M{std::move(e)};
  } else {
    auto e = TOBREL_TRY(s.template attempt<M>());
    if (!e) return M{};
    return std::move(*e);
  }
}

template <class M, class Src>
Result<void> read_member_into(Src& s, M& out, Presence presence, Leniency lenient) {
  if (lenient != Leniency::strict) {
    out = TOBREL_TRY(read_lenient<M>(s, lenient == Leniency::objects_or_arrays));
    return {};
  }
  if constexpr (!is_optional<M>::value) {
    if (presence == Presence::optional) {
      const Kind k = TOBREL_TRY(s.kind());
      if (k == Kind::null) return s.null();
    }
  }
  out = TOBREL_TRY(read<M>(s));
  return {};
}

}  // namespace detail

template <class T, class Src>
Result<T> read(Src& s) {
  if constexpr (has_codec<T>::value) {
    return Codec<T>::read(s);
  } else if constexpr (std::is_same_v<T, Value>) {
    if constexpr (requires { s.held(); }) return s.held();
    else return s.value();
  } else {
    const Kind k = TOBREL_TRY(s.kind());
    if constexpr (is_optional<T>::value) {
      if (k == Kind::null) {
        JSON_CHECK(s.null());
        return T{};
      }
      auto r = TOBREL_TRY(read<typename T::value_type>(s));
      return T{std::move(r)};
    } else if constexpr (std::is_same_v<T, bool>) {
      if (k != Kind::boolean) return s.unexpected(expected_name<T>());
      return s.boolean();
    } else if constexpr (std::is_integral_v<T>) {
      if (k != Kind::number) return s.unexpected(expected_name<T>());
      return detail::read_integer<T>(s);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (k != Kind::number) return s.unexpected(expected_name<T>());
      const Number n = TOBREL_TRY(s.number());
      const T x = n.type == Number::Type::u64   ? static_cast<T>(n.u)
                  : n.type == Number::Type::i64 ? static_cast<T>(n.i)
                                                : static_cast<T>(n.d);
      // A value without a finite form in its width would be written as null or 0.0 and come
      // back as something else: refuse it where it arrives.
      if (!std::isfinite(x))
        return s.error("invalid value: " + describe_number(n) + ", expected a finite " + expected_name<T>());
      return x;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (k != Kind::string) return s.unexpected(expected_name<T>());
      if constexpr (requires { s.take_string(); }) {
        return s.take_string();
      } else {
        auto v = TOBREL_TRY(s.string());
        return std::string(v);
      }
    } else if constexpr (is_enum_named<T>::value) {
      return detail::read_enum<T>(s, k);
    } else if constexpr (is_vector<T>::value) {
      if (k != Kind::array) return s.unexpected(expected_name<T>());
      T out;
      JSON_CHECK(s.for_each_element([&](auto& c) -> Result<void> {
        out.push_back(TOBREL_TRY(read<typename T::value_type>(c)));
        return {};
      }));
      return out;
    } else if constexpr (is_string_map<T>::value) {
      if (k != Kind::object) return s.unexpected(expected_name<T>());
      T out;
      JSON_CHECK(s.for_each_member([&](std::string_view key, auto& c) -> Result<void> {
        auto key_copy = std::string(key);
        out.insert_or_assign(std::move(key_copy), TOBREL_TRY(read<typename T::mapped_type>(c)));
        return {};
      }));
      return out;
    } else if constexpr (is_record<T>::value) {
      if (k == Kind::object) return detail::read_record_members<T>(s);
      if (k == Kind::array) return detail::read_record_positional<T>(s);
      return s.unexpected(expected_name<T>());
    } else {
      static_assert(sizeof(T) == 0, "no JSON form for this type: declare a Describe<T>");
    }
  }
}

namespace detail {

template <class M>
bool is_empty_member(const M& m) {
  if constexpr (is_optional<M>::value) return !m.has_value();
  else if constexpr (requires { m.empty(); }) return m.empty();
  else return false;
}

}  // namespace detail

template <class T>
void write(Writer& w, const T& x);

// A record's members without the braces, for a record embedded at the level of a wider one.
template <class T>
void write_members(Writer& w, const T& x) {
  detail::for_each_indexed(Describe<T>::fields, [&](auto, const auto& f) {
    const auto& m = x.*(f.member);
    if (f.omit_empty && detail::is_empty_member(m)) return;
    w.key(f.name);
    write(w, m);
  });
}

template <class T>
void write(Writer& w, const T& x) {
  if constexpr (has_codec<T>::value) {
    Codec<T>::write(w, x);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(x);
  } else if constexpr (is_optional<T>::value) {
    if (!x) {
      w.null();
    } else if constexpr (std::is_same_v<typename T::value_type, double>) {
      w.f64(*x, true);
    } else if constexpr (std::is_same_v<typename T::value_type, float>) {
      w.f32(*x, true);
    } else {
      write(w, *x);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(x);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.u64(x);
  } else if constexpr (std::is_integral_v<T>) {
    w.i64(x);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32(x);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.f64(static_cast<double>(x));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(x);
  } else if constexpr (is_enum_named<T>::value) {
    w.string(EnumNames<T>::names[static_cast<size_t>(x)]);
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& e : x) write(w, e);
    w.end_array();
  } else if constexpr (is_string_map<T>::value) {
    w.begin_object();
    for (const auto& [k, e] : x) {
      w.key(k);
      write(w, e);
    }
    w.end_object();
  } else if constexpr (is_record<T>::value) {
    w.begin_object();
    write_members(w, x);
    w.end_object();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare a Describe<T>");
  }
}

template <class T>
std::string write_compact(const T& x) {
  Writer w(Layout::compact);
  write(w, x);
  return w.take();
}

template <class T>
std::string write_pretty(const T& x) {
  Writer w(Layout::pretty);
  write(w, x);
  return w.take();
}

// The indented text in pieces of about `chunk` bytes, each handed to `sink` as it is made
// (false from the sink ends the handing; the caller keeps its own reason). Fails when the text
// could not be read back (nesting too deep); what went to the sink is then not the record.
template <class T>
Result<void> write_pretty_to(const T& x, const std::function<bool(std::string_view)>& sink, size_t chunk) {
  Writer w(Layout::pretty);
  w.stream_to(sink, chunk);
  write(w, x);
  if (!w.error().empty()) return fail(w.error());
  const std::string rest = w.take();
  if (w.streaming() && !rest.empty()) sink(rest);
  return {};
}

template <class T>
Result<T> decode(const Value& v) {
  ValueSource s(v);
  return read<T>(s);
}

// The same, moving strings and held values out of `v` instead of copying them: for a value
// read once and then dropped (a whole project handed to a save).
template <class T>
Result<T> decode_consuming(Value& v) {
  ValueSource s = ValueSource::consuming(v);
  return read<T>(s);
}

// The whole text is one JSON value holding a T; failures carry " at line L column C".
// `held_as_text` keeps the record's held values as their compact text (TextSource::held).
template <class T>
Result<T> read_text(std::string_view text, TextSource::Progress progress = nullptr, void* context = nullptr,
                    bool held_as_text = false) {
  TextSource s(text);
  if (progress) s.on_progress(progress, context);
  if (held_as_text) s.hold_values_as_text();
  auto r = read<T>(s);
  if (!r) return r;
  JSON_CHECK(s.finish());
  return r;
}

template <class T>
Value encode(const T& x) {
  if constexpr (std::is_same_v<T, Value>) {
    return x;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value(x);
  } else if constexpr (std::is_arithmetic_v<T>) {
    if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(x)) return Value(0.0);
    }
    return Value(x);
  } else {
    // One writer holds the rules (omissions, enums, non-finite numbers); its text is exact JSON.
    auto v = parse(write_compact(x));
    return v ? std::move(*v) : Value();
  }
}

}  // namespace tobrel::json
