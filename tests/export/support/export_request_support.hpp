/*
 * Decodes the JSON arguments of an export command into typed records for tests. A caller names one
 * of the argument structs to decode_args, which passes the command name and the JSON to ipc::args;
 * the Describe specialisations tie each JSON key to its member. Those stand in tobrel::json, which
 * is why the test namespace closes and opens again around them.
 */
#pragma once
// The export request as the page sends it, decoded argument by argument the way a command
// does (each refusal names its key), for the tests of the export records and rules.
#include <optional>
#include <string>
#include <vector>

#include "export/records/export_request_records_json.hpp"
#include "lib/ipc.hpp"

namespace tobrel::export_::test {

struct ExportRequestArgs {
  std::vector<ExportGroup> groups;
  std::vector<ExportCard> cards;
  // Optional, so that an order not given stays distinct from an empty one.
  std::optional<std::vector<std::string>> cardOrder;
  std::vector<SubjectOrderEntry> subjectOrder;
  std::vector<ExcludedSegment> excludedSegments;
  std::vector<std::string> briefQuestions;
  std::vector<std::string> thematicAnchors;
  std::string exportDir;
  std::string projectName;
  uint32_t handlesFrames = 0;
  std::optional<SectionFlags> sectionFlags;
  bool includeNonPrimaryAudio = false;
  std::string projectMode;
  std::optional<PausePolicy> pausePolicy;
  std::vector<ScriptRecord> scripts;
  std::optional<BrollExportWire> broll;
};

struct AuditionArgs {
  std::vector<GroupAuditionRequest> groups;
};

}  // namespace tobrel::export_::test

namespace tobrel::json {

// Keys are spelled apart from the member pointers, so a new or renamed member needs its entry
// changed here too.
template <> struct Describe<export_::test::ExportRequestArgs> {
  using T = export_::test::ExportRequestArgs;
  static constexpr auto fields = std::make_tuple(
      defaulted("groups", &T::groups), defaulted("cards", &T::cards), optional("cardOrder", &T::cardOrder),
      defaulted("subjectOrder", &T::subjectOrder), defaulted("excludedSegments", &T::excludedSegments),
      defaulted("briefQuestions", &T::briefQuestions), defaulted("thematicAnchors", &T::thematicAnchors),
      defaulted("exportDir", &T::exportDir), defaulted("projectName", &T::projectName),
      defaulted("handlesFrames", &T::handlesFrames), optional("sectionFlags", &T::sectionFlags),
      defaulted("includeNonPrimaryAudio", &T::includeNonPrimaryAudio), defaulted("projectMode", &T::projectMode),
      optional("pausePolicy", &T::pausePolicy), defaulted("scripts", &T::scripts), optional("broll", &T::broll));
};

template <> struct Describe<export_::test::AuditionArgs> {
  using T = export_::test::AuditionArgs;
  static constexpr auto fields = std::make_tuple(defaulted("groups", &T::groups));
};

}  // namespace tobrel::json

namespace tobrel::export_::test {

// `Args` cannot be deduced from the parameters, so callers spell it out, as in
// decode_args<AuditionArgs>(command, json), and it needs a Describe specialisation.
template <class Args>
Result<Args> decode_args(const char* command, const ipc::Json& args) {
  return ipc::args<Args>(ipc::CommandCall{command, args});
}

}  // namespace tobrel::export_::test
