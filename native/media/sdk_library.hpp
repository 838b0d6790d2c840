#pragma once
// Loading a camera SDK library at run time from the folder the application names for it.
// Only an absolute folder is used (never the working directory or a search path); a library,
// once loaded, stays loaded for the life of the process.
#include <string>

namespace tobrel::media {

struct SdkSymbol {
  void* address = nullptr;  // null when the library or the symbol is missing
  std::string reason;       // why, when it is
};

// The symbol of the library file inside folder.
SdkSymbol load_sdk_symbol(const std::string& folder, const char* library_file, const char* symbol);

}  // namespace tobrel::media
