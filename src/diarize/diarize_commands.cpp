// crosscheck_diarization: the speaker check on the blocking pool. The check itself never fails;
// only a body that ends abnormally answers the command's "couldn't start" sentence.
#include "records/file_metadata_json.hpp"
#include "records/file_start.hpp"
#include "common/guarded.hpp"
#include "diarize/crosscheck.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"

namespace tobrel::diarize {
namespace {

// `group_files` as concatenate_audio's: the interview's files, whose cameras set the rate its
// sound's labels count at.
struct CrosscheckArgs {
  std::string subject;
  std::vector<media::FileMetadata> files;
  std::vector<CrosscheckLine> lines;
  bool relabel = false;
  std::optional<std::vector<media::FileMetadata>> group_files;
};

}  // namespace
}  // namespace tobrel::diarize

template <> struct tobrel::json::Describe<tobrel::diarize::CrosscheckArgs> {
  using T = tobrel::diarize::CrosscheckArgs;
  static constexpr auto fields = std::make_tuple(required("subject", &T::subject), required("files", &T::files),
                                                 required("lines", &T::lines), required("relabel", &T::relabel),
                                                 optional("groupFiles", &T::group_files));
};

namespace tobrel::diarize {
namespace {

Result<CrosscheckReport> crosscheck(const CrosscheckArgs& a) {
  return media::guarded("Speaker cross-check couldn't start ({}). Please try again.", [&]() -> Result<CrosscheckReport> {
    return crosscheck_speakers(a.subject, a.files, media::group_label_rate(a.group_files ? *a.group_files : a.files),
                               a.lines, a.relabel);
  });
}

const ipc::CommandRow k_diarize_rows[] = {
    {"crosscheck_diarization", ipc::CommandKind::async_blocking, &ipc::with_args<CrosscheckArgs, crosscheck>},
};

}  // namespace

std::span<const ipc::CommandRow> diarize_commands() { return k_diarize_rows; }

}  // namespace tobrel::diarize
