/*
 * Generates both writers for a lone media record here, so callers need only the declarations.
 */
#include "records/file_metadata_json.hpp"

#include "json/record.hpp"

namespace tobrel::media {

std::string serialize_file_metadata(const FileMetadata& m) { return json::write_compact(m); }
std::string write_file_metadata_pretty(const FileMetadata& m) { return json::write_pretty(m); }

}  // namespace tobrel::media
