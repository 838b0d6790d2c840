/*
 * Turns a folder, file name and symbol name into an address: the library is opened on first use,
 * its handle is kept under its full path, and the symbol is looked up on each call.
 */
#include "media/sdk_library.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "common/log.hpp"

namespace tobrel::media {

SdkSymbol load_sdk_symbol(const std::string& folder, const char* library_file, const char* symbol) {
  namespace fs = std::filesystem;
  if (folder.empty() || !fs::path(folder).is_absolute())
    return {nullptr, "no SDK folder beside the application"};
  const std::string file = (fs::path(folder) / library_file).string();
  static std::mutex mu;
  // Holds successful opens only, so a library that was absent or failed to load is tried again on
  // the next call.
  static std::map<std::string, void*> handles;
  std::lock_guard lock(mu);
  auto it = handles.find(file);
  if (it == handles.end()) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return {nullptr, library_file + std::string(" is not in ") + folder};
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* err = dlerror();
      return {nullptr, err ? err : "dlopen failed"};
    }
    logf("[media]", "loaded {}", file);
    it = handles.emplace(file, handle).first;
  }
  void* address = dlsym(it->second, symbol);
  if (!address) return {nullptr, std::string(symbol) + " is missing from " + file};
  return {address, {}};
}

}  // namespace tobrel::media
