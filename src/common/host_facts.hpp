#pragma once
// Facts about the computer that the launch log and the diagnostics hello record name: the
// distribution (in place of a macOS version) and the machine model. Empty text when unreadable.
#include <string>

namespace tobrel::host {

// PRETTY_NAME of /etc/os-release ("Debian GNU/Linux 12 (bookworm)"), else NAME and VERSION_ID.
std::string os_version_text();
// /sys/class/dmi/id/product_name, trimmed.
std::string machine_model();

}  // namespace tobrel::host
