/*
 * Binds the records of the B-roll sort and of pairing to the keys they carry in JSON. A Describe
 * lists its record's members as key and member pointer, marked required, defaulted or optional.
 * Nested records are reached through the member types, so a SortPlan is written by way of BinIn,
 * SortAssignment, SortMode and F32Values. The keys are the contract with the page: a C++ member
 * can be renamed freely, a key cannot.
 */
#pragma once
// The JSON form of the sort and pairing requests and answers. Include in .cpp files only.
#include <string_view>
#include <tuple>

#include "broll/pair.hpp"
#include "broll/sort.hpp"
#include "json/record.hpp"

namespace tobrel::json {

// Serves both directions: bins arrive in a SortRequest and go back in a SortPlan, so a changed key
// here alters the request and the answer together.
template <> struct Describe<broll::BinIn> {
  using T = broll::BinIn;
  static constexpr std::string_view name = "BinIn";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("name", &T::name),
                                                 defaulted("named_by", &T::named_by), defaulted("other", &T::other));
};

template <> struct Describe<broll::AssignIn> {
  using T = broll::AssignIn;
  static constexpr std::string_view name = "AssignIn";
  // A clip that has no bin yet carries an empty bin_id, which differs from a bin whose id is an
  // empty string.
  static constexpr auto fields = std::make_tuple(required("path", &T::path), optional("bin_id", &T::bin_id),
                                                 defaulted("decided_by", &T::decided_by));
};

template <> struct Describe<broll::SortRequest> {
  using T = broll::SortRequest;
  static constexpr std::string_view name = "SortRequest";
  // Only the clips must be given. Without sorted_at the text stays empty, which sort_broll takes
  // as a first, full sort.
  static constexpr auto fields = std::make_tuple(required("clips", &T::clips), defaulted("bins", &T::bins),
                                                 defaulted("mean", &T::mean), defaulted("sorted_at", &T::sorted_at));
};

template <> struct Describe<broll::SortAssignment> {
  using T = broll::SortAssignment;
  static constexpr std::string_view name = "SortAssignment";
  static constexpr auto fields = std::make_tuple(required("path", &T::path), required("bin_id", &T::bin_id));
};

template <> struct EnumNames<broll::SortMode> {
  // Nothing but position ties a name to its enumerator, so this list must keep the order of
  // SortMode: full, incremental, none.
  static constexpr std::array<std::string_view, 3> names{"full", "incremental", "none"};
};

// The mean picture needs its own number format, hence a type of its own with a hand-written codec.
// It has no read side: a request takes its mean as a plain vector of floats.
template <> struct Codec<broll::F32Values> {
  static void write(Writer& w, const broll::F32Values& x) {
    w.begin_array();
    for (float v : x.values) w.f32(v, true);
    w.end_array();
  }
};

template <> struct Describe<broll::SortPlan> {
  using T = broll::SortPlan;
  static constexpr std::string_view name = "SortPlan";
  static constexpr auto fields = std::make_tuple(
      required("bins", &T::bins), required("assignments", &T::assignments), required("mean", &T::mean),
      required("mode", &T::mode), required("placed", &T::placed), required("missing", &T::missing),
      required("model_sha", &T::model_sha), required("recipe", &T::recipe), required("k", &T::k));
};

template <> struct Describe<broll::ConceptIn> {
  using T = broll::ConceptIn;
  static constexpr std::string_view name = "ConceptIn";
  static constexpr auto fields = std::make_tuple(defaulted("title", &T::title), defaulted("text", &T::text));
};

template <> struct Describe<broll::PairRequest> {
  using T = broll::PairRequest;
  static constexpr std::string_view name = "PairRequest";
  static constexpr auto fields = std::make_tuple(defaulted("clips", &T::clips), defaulted("concepts", &T::concepts));
};

// Scores and margins of picks are finite: only finite scores pass.
template <> struct Describe<broll::BrollPick> {
  using T = broll::BrollPick;
  static constexpr std::string_view name = "BrollPick";
  // Two keys are shorter than their members: score goes out as "s" and specificity as "spec".
  static constexpr auto fields = std::make_tuple(required("path", &T::path), required("s", &T::score),
                                                 required("spec", &T::specificity), required("tier", &T::tier));
};

template <> struct Describe<broll::ConceptPicks> {
  using T = broll::ConceptPicks;
  static constexpr std::string_view name = "ConceptPicks";
  static constexpr auto fields = std::make_tuple(required("title", &T::title), required("picks", &T::picks));
};

template <> struct Describe<broll::PairPlan> {
  using T = broll::PairPlan;
  static constexpr std::string_view name = "PairPlan";
  static constexpr auto fields = std::make_tuple(required("concepts", &T::concepts), required("missing", &T::missing),
                                                 required("model_sha", &T::model_sha), required("recipe", &T::recipe));
};

}  // namespace tobrel::json
