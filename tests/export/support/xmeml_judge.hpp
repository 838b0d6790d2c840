#pragma once
// The judge of every xmeml document a test assembles: our re-reader (tests/export/support/xmeml_reread.py),
// which also asks xmllint whether the document is well-formed.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::test {

// The writer's text against tests/ref/xmeml/{name}.xml; TOBREL_UPDATE_REF rewrites the file.
inline void expect_xmeml_golden(const std::string& name, const std::string& text) {
  const auto ref = source_dir() / "tests/ref/xmeml" / (name + ".xml");
  if (std::getenv("TOBREL_UPDATE_REF")) write_text(ref, text);
  EXPECT_EQ(text, read_text(ref)) << name;
}

// A document around the given sequences: header, one project, one bin.
inline std::string minimal_xmeml(const std::string& sequences) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n  <project>\n"
         "    <name>Tests</name>\n    <children>\n      <bin>\n        <name>Tests</name>\n        <children>\n" +
         sequences + "        </children>\n      </bin>\n    </children>\n  </project>\n</xmeml>\n";
}

// Empty when the re-reader passes the document; else what it said. `offsets` (file id -> seconds
// from its timecode to its group's clock) switches on the check that every moment is in sync.
inline std::string judge_xmeml(const std::string& document, const std::filesystem::path& dir,
                               const std::map<std::string, double>& offsets = {}) {
  const auto file = dir / "judged.xml";
  write_text(file, document);
  std::vector<std::string> args{(source_dir() / "tests" / "export" / "support" / "xmeml_reread.py").string(), file.string()};
  if (!offsets.empty()) {
    write_text(dir / "offsets.json", nlohmann::json(offsets).dump());
    args.push_back((dir / "offsets.json").string());
  }
  const auto run = process::run({.program = "python3", .args = args});
  return run.ok() ? std::string() : "re-reader: " + run.describe() + "\n" + run.out_text() + run.err_text();
}

}  // namespace tobrel::test
