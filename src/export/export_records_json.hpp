/*
 * Describes two export records to the JSON layer by pairing each key with a member. Since the keys
 * are all defaulted, a stored document that lacks some of them still decodes.
 */
#pragma once
// The JSON form of PausePolicy and DocScriptRef: every member defaulted.
#include <string_view>
#include <tuple>

#include "export/export_records.hpp"
#include "json/describe.hpp"

namespace tobrel::json {

template <> struct Describe<export_::PausePolicy> {
  using T = export_::PausePolicy;
  static constexpr std::string_view name = "PausePolicy";
  // The fallback values are the record's own initialisers: an empty object gives a policy that
  // cuts by default, with 5.0 and 3.0 seconds.
  static constexpr auto fields = std::make_tuple(defaulted("cut_by_default", &T::cut_by_default),
                                                 defaulted("review_over_secs", &T::review_over_secs),
                                                 defaulted("min_secs", &T::min_secs));
};

template <> struct Describe<export_::DocScriptRef> {
  using T = export_::DocScriptRef;
  static constexpr std::string_view name = "DocScriptRef";
  static constexpr auto fields = std::make_tuple(defaulted("script_id", &T::script_id),
                                                 defaulted("lines_found", &T::lines_found),
                                                 defaulted("anchor_tokens", &T::anchor_tokens));
};

}  // namespace tobrel::json
