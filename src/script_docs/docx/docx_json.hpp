#pragma once
// The JSON form of what import_script_document answers: keys in this order, scripts in the
// ScriptRecord form.
#include <string_view>
#include <tuple>

#include "json/describe.hpp"
#include "script_docs/docx/docx.hpp"
#include "records/script_records_json.hpp"

namespace tobrel::json {

template <> struct Describe<script_docs::ScriptDocumentImport> {
  using T = script_docs::ScriptDocumentImport;
  static constexpr std::string_view name = "ScriptDocumentImport";
  static constexpr auto fields = std::make_tuple(
      defaulted("scripts", &T::scripts),
      defaulted("document_path", &T::document_path),
      defaulted("readout", &T::readout),
      defaulted("warnings", &T::warnings));
};

}  // namespace tobrel::json
