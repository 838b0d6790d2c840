// `export record REQUEST.json [--diagnostics-kept] [--tracks=N]`: the full export record an
// export of the request seals into its diagnostics, on standard output.
#include <cstdio>

#include "export/reports/full_export_record.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"

namespace tobrel::testhost {

int export_record(const std::vector<std::string>& args) {
  auto built = build_requested_export(args);
  if (!built) return 1;
  const std::string text = export_::write_full_export_record(built->record);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
