// `export report REQUEST.json [--diagnostics-kept] [--tracks=N]`: the export report an export of
// the request writes, on standard output.
#include <cstdio>

#include "export_mode.hpp"
#include "export_request.hpp"

namespace tobrel::testhost {

int export_report(const std::vector<std::string>& args) {
  auto built = build_requested_export(args);
  if (!built) return 1;
  built->record.marker_count = built->marker_count;
  const std::string text = export_::export_report_text(built->record, built->broll ? &*built->broll : nullptr);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
