/*
 * Declares the keys of the B-roll pairs and bins, all of them defaulted, so a missing key does not
 * fail a record. The title's key is "concept", which is a C++20 keyword and cannot be a member
 * name; hence the differing `concept_title`.
 */
#pragma once
// The JSON form of the B-roll pairing and wire records.
#include <string_view>
#include <tuple>

#include "records/broll_records.hpp"
#include "json/describe.hpp"

namespace tobrel::json {

template <> struct Describe<broll::BrollSuggestion> {
  using T = broll::BrollSuggestion;
  static constexpr std::string_view name = "BrollSuggestion";
  static constexpr auto fields = std::make_tuple(defaulted("concept", &T::concept_title), defaulted("path", &T::path),
                                                 defaulted("tier", &T::tier));
};

template <> struct Describe<broll::BrollDismissal> {
  using T = broll::BrollDismissal;
  static constexpr std::string_view name = "BrollDismissal";
  static constexpr auto fields = std::make_tuple(defaulted("concept", &T::concept_title), defaulted("path", &T::path));
};

// Same two keys as a dismissal; a suggestion's tier has no key here.
template <> struct Describe<broll::BrollWirePair> {
  using T = broll::BrollWirePair;
  static constexpr std::string_view name = "BrollWirePair";
  static constexpr auto fields = std::make_tuple(defaulted("concept", &T::concept_title), defaulted("path", &T::path));
};

// Uses the same four keys as the project's own BrollBin, but through a separate table, so changing
// a key there does not change it here.
template <> struct Describe<broll::BrollWireBin> {
  using T = broll::BrollWireBin;
  static constexpr std::string_view name = "BrollWireBin";
  static constexpr auto fields = std::make_tuple(defaulted("id", &T::id), defaulted("name", &T::name),
                                                 defaulted("named_by", &T::named_by), defaulted("other", &T::other));
};

}  // namespace tobrel::json
