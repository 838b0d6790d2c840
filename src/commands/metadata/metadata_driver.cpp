/*
 * Turns a path into one metadata record: the extension picks a raw reader, ffprobe covers what no
 * raw reader took, and apply_ltc_stage finishes a record that was read successfully.
 */
#include "commands/metadata/metadata_driver.hpp"

#include "commands/metadata/ffprobe_reader.hpp"
#include "commands/metadata/ltc_stage.hpp"
#include "commands/metadata/media_kind.hpp"
#include "commands/metadata/raw_seams.hpp"
#include "common/log.hpp"
#include "common/text_parse.hpp"

namespace tobrel::media {
namespace {

std::optional<RawReader> raw_reader_for(const std::string& path) {
  std::string ext = lower_ascii(file_extension(path).value_or(""));
  if (ext == "braw") return RawReader::braw;
  if (ext == "r3d") return RawReader::r3d;
  if (ext == "mxf") return RawReader::xocn;
  return std::nullopt;
}

}  // namespace

Result<FileMetadata> read_file_metadata(const std::string& path) {
  std::optional<Result<FileMetadata>> record;
  auto reader = raw_reader_for(path);
  // An empty optional means the clip was not claimed, and ffprobe takes over. A failed Result
  // counts as an answer and is returned below without trying ffprobe.
  if (reader) record = read_raw_clip_metadata(*reader, path);
  // An .mxf that the X-OCN clip reader does not claim is an ordinary MXF.
  if (!record) record = read_ffprobe_metadata(path);
  if (!*record) return fail(std::move(*record).error());
  if (reader == RawReader::braw)
    logf("[METADATA EXTRACT]", "format=braw path={} reel_name={} tc_start={} duration={:.3f}s", path,
         debug_text((*record)->reel_name), debug_text((*record)->timecode_start), (*record)->duration_secs);
  // Moves the record out, so the log line above has to come first.
  return apply_ltc_stage(std::move(**record));
}

}  // namespace tobrel::media
