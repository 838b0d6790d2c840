/*
 * Field tables that pair each record member with its wire key, so that one table describes the
 * record's JSON form.
 */
#pragma once
// The JSON form of BrollSuggestion and BrollDismissal.
#include <string_view>
#include <tuple>

#include "broll/broll_records.hpp"
#include "json/describe.hpp"

namespace tobrel::json {

template <> struct Describe<broll::BrollSuggestion> {
  using T = broll::BrollSuggestion;
  static constexpr std::string_view name = "BrollSuggestion";
  // The wire key and the member differ in name because "concept" is a keyword in C++20 and can't
  // name a member.
  static constexpr auto fields = std::make_tuple(defaulted("concept", &T::concept_title), defaulted("path", &T::path),
                                                 defaulted("tier", &T::tier));
};

template <> struct Describe<broll::BrollDismissal> {
  using T = broll::BrollDismissal;
  static constexpr std::string_view name = "BrollDismissal";
  static constexpr auto fields = std::make_tuple(defaulted("concept", &T::concept_title), defaulted("path", &T::path));
};

}  // namespace tobrel::json
