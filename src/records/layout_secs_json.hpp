#pragma once
// The JSON form of LayoutSecs: an array of numbers in shortest round-trip form, a value that is
// not finite as null; null reads back as not-a-number. Include only in .cpp files.
#include <cmath>
#include <limits>
#include <optional>

#include "json/record.hpp"
#include "records/layout_secs.hpp"

namespace tobrel::json {

template <> struct Codec<transcription::LayoutSecs> {
  using T = transcription::LayoutSecs;
  template <class Src>
  static Result<T> read(Src& s) {
    auto values = TOBREL_TRY(json::read<std::vector<std::optional<double>>>(s));
    T out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(v.value_or(std::numeric_limits<double>::quiet_NaN()));
    return out;
  }
  static void write(Writer& w, const T& x) {
    w.begin_array();
    for (double v : x) w.f64(v, true);
    w.end_array();
  }
};

}  // namespace tobrel::json

namespace tobrel::transcription {

// The member `concat_layout_secs` of the object being written.
inline void write_concat_layout_secs(json::Writer& w, const LayoutSecs& secs) {
  w.key("concat_layout_secs");
  json::write(w, secs);
}

}  // namespace tobrel::transcription
