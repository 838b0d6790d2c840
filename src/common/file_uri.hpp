#pragma once
// The file paths of a "text/uri-list" (what a file manager hands over when files are dropped).
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::text {

// Absolute local paths of the list's file: URIs, percent-decoded, in order. Comment lines,
// other schemes, remote hosts and anything that does not decode to an absolute path are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view list);

}  // namespace tobrel::text
