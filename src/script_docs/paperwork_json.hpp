#pragma once
// The JSON form of a delivery folder's import: keys in this order, records in their own forms.
#include <string_view>
#include <tuple>

#include "json/describe.hpp"
#include "script_docs/paperwork.hpp"
#include "records/script_records_json.hpp"

namespace tobrel::json {

template <> struct Describe<script_docs::PaperworkFolderImport> {
  using T = script_docs::PaperworkFolderImport;
  static constexpr std::string_view name = "PaperworkFolderImport";
  static constexpr auto fields = std::make_tuple(
      defaulted("folder_path", &T::folder_path),
      defaulted("scripts", &T::scripts),
      defaulted("runs", &T::runs),
      defaulted("log_entries", &T::log_entries),
      defaulted("manifest", &T::manifest),
      defaulted("warnings", &T::warnings));
};

}  // namespace tobrel::json
