#pragma once
// What every export subcommand does before its pass: read the request file into its record, and
// prepare the groups' media as an export does (timecodes corrected, timecodeless clips mapped,
// BWF tracks extracted into a scratch folder, audio routed onto assets).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/records/export_request_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/records/export_request_records_json.hpp"
#include "export/run/export_run.hpp"
#include "json/record.hpp"
#include "records/script_records_json.hpp"

namespace tobrel::testhost {

// The request, or none after printing why it could not be read.
template <class Request>
std::optional<Request> read_export_request(const std::string& path) {
  auto text = files::read_file(path);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return std::nullopt;
  }
  auto request = json::read_text<Request>(*text);
  if (!request) {
    std::fprintf(stderr, "%s\n", request.error().c_str());
    return std::nullopt;
  }
  return std::move(*request);
}

// The members of an export request the subcommands read, under the request's own names; the
// rest are skipped.
struct ExportRequestFile {
  std::vector<export_::ExportGroup> groups;
  std::vector<export_::ExportCard> cards;
  std::optional<std::vector<std::string>> cardOrder;
  std::vector<export_::SubjectOrderEntry> subjectOrder;
  std::vector<export_::ExcludedSegment> excludedSegments;
  std::optional<int64_t> handlesFrames;
  std::optional<std::string> projectMode;
  std::string projectName;
  std::vector<std::string> briefQuestions;
  std::vector<std::string> thematicAnchors;
  std::optional<export_::SectionFlags> sectionFlags;
  std::optional<bool> includeNonPrimaryAudio;
  std::vector<export_::ScriptRecord> scripts;
  std::optional<export_::BrollExportWire> broll;
};

struct PreparedMedia {
  double rate = 0.0;  // the groups' video rate
  std::filesystem::path scratch;
  std::vector<std::string> notes;  // the extraction's and the routing's
  export_::ExtractedTrackMap tracks;
  export_::ExportTimelineState state;
};

// None after printing why the scratch folder could not be made. `scratch_prefix` names the
// folder under the temporary directory.
std::optional<PreparedMedia> prepare_export_media(std::vector<export_::ExportGroup>& groups,
                                                  std::vector<export_::ExportCard>& cards,
                                                  std::string_view scratch_prefix);

// `export report` and `export record`: the export the request asks for, built by the run up to
// writing, with its tracks extracted into a scratch folder removed again. Options after the
// request: --diagnostics-kept and --tracks=N (the extracted tracks the report counts); the
// request's own "messages" follow the run's. None after printing why.
std::optional<export_::BuiltExport> build_requested_export(const std::vector<std::string>& args);

}  // namespace tobrel::testhost

namespace tobrel::json {

template <> struct Describe<testhost::ExportRequestFile> {
  using T = testhost::ExportRequestFile;
  static constexpr std::string_view name = "ExportRequestFile";
  static constexpr auto fields = std::make_tuple(
      defaulted("groups", &T::groups), defaulted("cards", &T::cards), optional("cardOrder", &T::cardOrder),
      defaulted("subjectOrder", &T::subjectOrder), defaulted("excludedSegments", &T::excludedSegments),
      optional("handlesFrames", &T::handlesFrames), optional("projectMode", &T::projectMode),
      defaulted("projectName", &T::projectName),
      defaulted("briefQuestions", &T::briefQuestions), defaulted("thematicAnchors", &T::thematicAnchors),
      optional("sectionFlags", &T::sectionFlags), optional("includeNonPrimaryAudio", &T::includeNonPrimaryAudio),
      defaulted("scripts", &T::scripts), optional("broll", &T::broll));
};

}  // namespace tobrel::json

namespace tobrel::testhost {

// Reading a request instantiates the reader of the whole record tree, which takes minutes to
// compile: it is instantiated once, in export_request.cpp, for every subcommand that reads one.
extern template std::optional<ExportRequestFile> read_export_request<ExportRequestFile>(const std::string& path);

}  // namespace tobrel::testhost
