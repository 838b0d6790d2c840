#pragma once
// The declaration side of the record mapping: a record lists its members once, in written
// order, with wire names and presence rules; json/record.hpp derives the reader, both writers
// and every message from that one list. This header is light (no full JSON library), so
// a record's owner can declare its Describe<T> in a header that many files include.
//
//   template <> struct tobrel::json::Describe<LtcChannelRef> {
//     static constexpr std::string_view name = "LtcChannelRef";   // "struct LtcChannelRef"
//     static constexpr auto fields = std::make_tuple(
//         required("stream", &LtcChannelRef::stream),
//         required("channel", &LtcChannelRef::channel));
//   };
//
// Member options chain on the field: `.alias("camera_id")` (a second key read as this member;
// giving both is a duplicate), `.omit_when_empty()` (not written while none or empty) and
// `.lenient()` (a value that does not read yields what can be kept, never an error) and
// `.lenient_with_arrays()` (the same, where a list of records also keeps elements given as
// arrays of their members: the form the export request's B-roll lists may take).
// Enums travel as their wire strings through EnumNames<E>, names in declaration order.
#include <array>
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tobrel::json {

using Value = nlohmann::json;

enum class Presence {
  required,   // missing: "missing field `x`"
  optional,   // missing or null reads as none (std::optional) or the default; none is written as null
  defaulted,  // missing reads as the member's default value; null is refused
};

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  Presence presence;
  std::string_view alias_name{};
  bool omit_empty = false;
  bool is_lenient = false;
  bool lenient_arrays = false;

  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.alias_name = other;
    return f;
  }
  constexpr Field omit_when_empty() const {
    Field f = *this;
    f.omit_empty = true;
    return f;
  }
  constexpr Field lenient() const {
    Field f = *this;
    f.is_lenient = true;
    return f;
  }
  constexpr Field lenient_with_arrays() const {
    Field f = lenient();
    f.lenient_arrays = true;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> required(std::string_view name, M C::*m) { return {name, m, Presence::required}; }
template <class C, class M>
constexpr Field<C, M> optional(std::string_view name, M C::*m) { return {name, m, Presence::optional}; }
template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view name, M C::*m) { return {name, m, Presence::defaulted}; }

template <class T>
struct Describe;  // specialised once per record

// Wire names of an enum, in declaration order: `static constexpr std::array names{...}`.
template <class E>
struct EnumNames;

// A type with a reader and writers of its own (a record whose form the field list cannot say):
// `template <class Src> static Result<T> read(Src&)` and `static void write(Writer&, const T&)`.
template <class T>
struct Codec;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Describe<T>::fields)>> : std::true_type {};

template <class T, class = void>
struct is_enum_named : std::false_type {};
template <class T>
struct is_enum_named<T, std::void_t<decltype(EnumNames<T>::names)>> : std::true_type {};

template <class T, class = void>
struct has_codec : std::false_type {};
template <class T>
struct has_codec<T, std::void_t<decltype(&Codec<T>::write)>> : std::true_type {};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_string_map : std::false_type {};
template <class T> struct is_string_map<std::map<std::string, T>> : std::true_type {};

}  // namespace tobrel::json
