#pragma once
// `tobrel-testhost export <subcommand> ARGS…`: the export passes run one at a time on a request
// file, for the tests that drive them with real media. Each subcommand is one file and one row
// of the table in export_mode.cpp; it prints its result as JSON on standard output, the passes'
// log lines go to standard error, and a failure prints its text there and answers 1.
#include <string>
#include <vector>

namespace tobrel::testhost {

// `args` are the words after "export".
int run_export_mode(const std::vector<std::string>& args);

// The subcommands; `args` are the words after the subcommand's name.
int export_prepare(const std::vector<std::string>& args);
int export_fcpxml_parts(const std::vector<std::string>& args);
int export_findall(const std::vector<std::string>& args);
int export_routing(const std::vector<std::string>& args);
int export_stringouts(const std::vector<std::string>& args);
int export_edl(const std::vector<std::string>& args);
int export_curated(const std::vector<std::string>& args);
int export_fcpxml(const std::vector<std::string>& args);
int export_premiere(const std::vector<std::string>& args);
int export_report(const std::vector<std::string>& args);
int export_record(const std::vector<std::string>& args);

}  // namespace tobrel::testhost
