#pragma once
// Putting a project file on disk without ever losing the only complete copy.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tobrel::commands {

// The temporary file beside the target: its extension replaced by "stp.tmp" (Film.stp →
// Film.stp.tmp, Project → Project.stp.tmp, .stp → .stp.stp.tmp).
std::filesystem::path temp_path_beside(const std::filesystem::path& target);

// Writes bytes to the temporary file beside the target, flushes it and renames it over the
// target. Across file systems the complete temporary file is copied onto the target; where the
// folder does not allow new files, a private temporary file is written and copied over. A copy
// that fails keeps its complete source and names it in the message.
Result<void> save_document_bytes(const std::filesystem::path& target, std::string_view bytes);

// A document's text handed out in pieces (a sink answering false wants no more); asked again
// when a fallback needs a second copy.
using DocumentText = std::function<void(const std::function<bool(std::string_view)>& put)>;

// The same save, the text written as it is made: a large project never sits whole in memory.
Result<void> save_document(const std::filesystem::path& target, const DocumentText& text);

}  // namespace tobrel::commands
