#pragma once
// The two judges of every FCPXML document a test writes: the published DTD through xmllint, and
// our own re-reader (tests/export/support/fcpxml_reread.py). The DTD stays beside the project, never in it.
#include <filesystem>
#include <string>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::test {

// Beside the checkout; a worktree one folder deeper falls back to the machine's shared copy, as the suites do.
inline std::filesystem::path fcpxml_dtd_path() {
  const auto beside = source_dir().parent_path() / "shared" / "ref" / "fcpxml" / "FCPXMLv1_10.dtd";
  if (std::filesystem::exists(beside)) return beside;
  const std::filesystem::path shared = "/work/shared/ref/fcpxml/FCPXMLv1_10.dtd";
  return std::filesystem::exists(shared) ? shared : beside;
}

// A document around the given resources and projects: header, library, one event.
inline std::string minimal_fcpxml(const std::string& resources, const std::string& projects) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n" + resources +
         "  <library>\n    <event name=\"Tests\">\n" + projects + "    </event>\n  </library>\n</fcpxml>\n";
}

// Empty when both judges pass the document at `file`; else what they said.
inline std::string judge_fcpxml_file(const std::filesystem::path& file) {
  const auto dtd = fcpxml_dtd_path();
  if (!std::filesystem::exists(dtd)) return "the FCPXML DTD is missing: " + dtd.string();
  std::string faults;
  const auto lint = process::run({.program = "xmllint", .args = {"--noout", "--dtdvalid", dtd.string(), file.string()}});
  if (!lint.ok()) faults += "xmllint: " + lint.describe() + "\n" + lint.err_text();
  const auto reread = process::run(
      {.program = "python3",
       .args = {(source_dir() / "tests" / "export" / "support" / "fcpxml_reread.py").string(), file.string()}});
  if (!reread.ok()) faults += "re-reader: " + reread.describe() + "\n" + reread.out_text() + reread.err_text();
  return faults;
}

inline std::string judge_fcpxml(const std::string& document, const std::filesystem::path& dir) {
  const auto file = dir / "judged.fcpxml";
  write_text(file, document);
  return judge_fcpxml_file(file);
}

}  // namespace tobrel::test
