/*
 * Picks the export subcommand named by the first argument from a table and runs it with the
 * arguments after that name. Argument counts are checked here against the table, while the
 * spelling of options is left to the subcommand.
 */
#include "export_mode.hpp"

#include <cstdio>
#include <string_view>

namespace tobrel::testhost {

namespace {

struct ExportSubcommand {
  std::string_view name;
  std::string_view usage;  // the arguments after the name
  int (*run)(const std::vector<std::string>& args);
  size_t arg_count;
  size_t optional_args = 0;  // flags that may follow
};

// The counts must agree with the usage text and with what the function reads: edl needs 2 because
// it uses args.at(1).
constexpr ExportSubcommand k_subcommands[] = {
    {"prepare", "REQUEST.json", export_prepare, 1},
    {"fcpxml-parts", "REQUEST.json [--packed]", export_fcpxml_parts, 1, 1},
    {"findall", "REQUEST.json [--no-listening]", export_findall, 1, 1},
    {"routing", "REQUEST.json", export_routing, 1},
    {"stringouts", "REQUEST.json [--no-listening]", export_stringouts, 1, 1},
    {"edl", "REQUEST.json OUTDIR", export_edl, 2},
    {"curated", "REQUEST.json", export_curated, 1},
    {"fcpxml", "REQUEST.json [--resolve]", export_fcpxml, 1, 1},
    {"premiere", "REQUEST.json", export_premiere, 1},
    {"report", "REQUEST.json [--diagnostics-kept] [--tracks=N]", export_report, 1, 2},
    {"record", "REQUEST.json [--diagnostics-kept] [--tracks=N]", export_record, 1, 2},
};

int usage() {
  std::string text = "usage:";
  for (const auto& c : k_subcommands)
    text.append("\n  tobrel-testhost export ").append(c.name).append(" ").append(c.usage);
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int run_export_mode(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  for (const auto& c : k_subcommands) {
    if (args[0] != c.name) continue;
    // The subtraction cannot wrap, as empty args returned above. "edl R.json" has 1 argument of 2
    // and gets the usage; "fcpxml R.json --resolve" has 2, within 1 + 1.
    if (args.size() - 1 < c.arg_count || args.size() - 1 > c.arg_count + c.optional_args) return usage();
    return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return usage();
}

}  // namespace tobrel::testhost
