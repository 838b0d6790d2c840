#pragma once
// The launch log: one file per launch in the data folder's logs/, receiving everything the
// program writes to standard output and standard error once start-up has redirected them.
#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tobrel::launch_log {

struct HostFacts {
  std::string os_version;  // the distribution's name and version (/etc/os-release)
  std::string model;       // the machine's product name (DMI)
};

// Reads both facts; each is empty when it cannot be read. Paths are parameters for tests.
HostFacts read_host_facts(const std::filesystem::path& os_release = "/etc/os-release",
                          const std::filesystem::path& product_name = "/sys/class/dmi/id/product_name");

// Each call gives the next name in the listing that starts with "tobrel-" and ends with ".log";
// unreadable entries and names that are not UTF-8 are passed over.
std::optional<std::string> prune_launch_logs(DIR* listing);

// "%Y-%m-%d-%H%M%S" in local time.
std::string launch_time_text();

std::string header_line(std::string_view version, const HostFacts& facts, std::string_view launch_time);

// When standard error is not a terminal: prunes old logs to the newest four, creates
// "tobrel-{time}.log" (0600, append), points descriptors 2 and 1 at it and writes the header.
// Every failure leaves output where it was. Returns the log path when one was opened.
std::optional<std::filesystem::path> open_launch_log(std::string_view version);

}  // namespace tobrel::launch_log
