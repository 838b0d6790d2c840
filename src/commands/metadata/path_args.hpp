#pragma once
// The arguments of a media command that names one file or folder: {"path": "..."}.
#include <string>

#include "json/describe.hpp"

namespace tobrel::media {

struct PathArgs {
  std::string path;
};

}  // namespace tobrel::media

template <>
struct tobrel::json::Describe<tobrel::media::PathArgs> {
  static constexpr auto fields = std::make_tuple(required("path", &tobrel::media::PathArgs::path));
};
