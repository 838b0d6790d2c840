#pragma once
// Putting a project file on disk without ever losing the only complete copy.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tobrel::commands {

// Writes bytes to a unique temporary file beside the target, flushes it and renames it over
// the target, so concurrent saves leave one whole document (the last rename wins). A link is
// followed and kept; a target that exists and is not a regular file is refused; the target's
// permission bits are kept. Any failure before the rename leaves the old file untouched.
//
// Only a folder that refuses new files while the file itself is writable leads to writing the
// file in place, and only after a complete copy is flushed into the data folder's "Recovered"
// folder; that copy is named in the message whenever the in-place write fails.
Result<void> save_document_bytes(const std::filesystem::path& target, std::string_view bytes);

// A document's text handed out in pieces (a sink answering false wants no more); a failure of
// its own (the caller's whole message) ends the save with the old file untouched.
using DocumentText = std::function<Result<void>(const std::function<bool(std::string_view)>& put)>;

// The same save, the text written as it is made: a large project never sits whole in memory.
Result<void> save_document(const std::filesystem::path& target, const DocumentText& text);

// Where complete copies are kept when a project file has to be written in place.
std::filesystem::path recovered_dir();

}  // namespace tobrel::commands
