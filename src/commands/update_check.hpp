#pragma once
// The check for a newer release: the vendor's version manifest fetched over https (libcurl),
// compared piece by piece with the running version. Being up to date is answered as an error
// text, which the page logs and otherwise ignores.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tobrel::update {

// Split at every "."; each piece an unsigned decimal, a leading "+" allowed; an empty piece, any
// other character or a number past 64 bits reads as 0. Never empty.
std::vector<uint64_t> parse_version_parts(std::string_view version);

// True when `latest` is newer than `current`: the first differing piece decides, missing pieces
// count as 0, so 1.3 and 1.3.0 are equal.
bool is_newer_version(std::string_view latest, std::string_view current);

struct ManifestRequest {
  std::string url;
  std::string current_version;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{10000};
  std::optional<std::string> ca_file;  // tests trust their own certificate; else the system's roots
};

// The manifest object with `current` set to the running version when it names a newer release;
// otherwise one of the "update: …" texts.
Result<nlohmann::json> check_for_update(const ManifestRequest& request);

// Opens the download page in the system browser; https addresses only.
Result<void> open_update_url(const std::string& url);

}  // namespace tobrel::update
