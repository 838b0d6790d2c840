// Commands of the camera-RAW layer: SDK validation of dropped clips, R3D identification and
// the reason a clip has no preview.
#include "commands/metadata/camera_raw.hpp"
#include "commands/metadata/path_args.hpp"
#include "lib/command_table.hpp"
#include "media/braw_bridge.hpp"
#include "media/red_bridge.hpp"

namespace tobrel::media {

namespace {

Result<bool> validate_braw(const PathArgs& a) {
  const std::string sdk = braw_sdk_libraries_dir();
  // The bridge takes C strings, which end at the first NUL, so a path holding one would be cut
  // short and name another file. Such a clip is answered as not valid before the bridge is called.
  if (has_nul(a.path) || has_nul(sdk)) return false;
  return braw_validate(a.path.c_str(), sdk.c_str()) == 0;
}

Result<bool> validate_r3d(const PathArgs& a) {
  const std::string sdk = r3d_sdk_libraries_dir();
  if (has_nul(a.path) || has_nul(sdk)) return false;
  // Only 0 counts as valid; other codes become a plain false, so the caller cannot tell a bad clip
  // from an SDK that did not work.
  return red_validate(a.path.c_str(), sdk.c_str()) == 0;
}

Result<int> identify_r3d(const PathArgs& a) { return identify_r3d_file(a.path); }

Result<PreviewAbsence> preview_absence(const PathArgs& a) { return preview_absence_reason(a.path); }

}  // namespace

}  // namespace tobrel::media

// Stands outside the media namespace, since a specialisation has to be declared in a namespace
// that encloses its template.
template <>
struct tobrel::json::Describe<tobrel::media::PreviewAbsence> {
  using T = tobrel::media::PreviewAbsence;
  static constexpr auto fields = std::make_tuple(json::required("kind", &T::kind), json::required("headline", &T::headline),
                                                 json::required("message", &T::message));
};

namespace tobrel::media {

std::span<const ipc::CommandRow> camera_raw_commands() {
  using ipc::CommandKind;
  using ipc::with_args;
  // Static because the returned span only points at the rows, which must outlive the call.
  static const ipc::CommandRow rows[] = {
      {"validate_braw", CommandKind::async_blocking, &with_args<PathArgs, validate_braw>},
      {"validate_r3d", CommandKind::async_blocking, &with_args<PathArgs, validate_r3d>},
      {"identify_r3d", CommandKind::async_blocking, &with_args<PathArgs, identify_r3d>},
      {"preview_absence_reason", CommandKind::async_blocking, &with_args<PathArgs, preview_absence>},
  };
  return rows;
}

}  // namespace tobrel::media
