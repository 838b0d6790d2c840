#pragma once
// Names of the files the program makes, fitted to what a file system takes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tobrel::files {

// The longest name a file of ours may have, in bytes: a folder entry takes 255, and a replacing
// write's temporary beside it (".{name}.XXXXXX.tmp") adds 12.
inline constexpr size_t k_name_max_bytes = 255 - 12;

// `stem` + `ending` when they fit in `limit` bytes; otherwise `stem` cut back to a character
// boundary, then "~" and eight hex digits of the whole stem's digest, then `ending`: the name
// fits, stays the same from one run to the next, and two long stems that share their start
// stay apart.
std::string fit_file_name(std::string_view stem, std::string_view ending, size_t limit = k_name_max_bytes);

}  // namespace tobrel::files
