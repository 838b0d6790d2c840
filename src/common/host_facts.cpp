/*
 * Reads descriptive facts about the host from Linux text files and yields empty text when there is
 * nothing to read. The distribution name comes from an os-release file whose assignments are
 * trimmed, unquoted and gathered in a map before one is picked, while the machine model is a
 * single trimmed line.
 */
#include "common/host_facts.hpp"

#include <fstream>
#include <map>
#include <string_view>

namespace tobrel::host {
namespace {

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// os-release values may be quoted with ' or " and use backslash escapes inside double quotes.
std::string unquote(std::string_view v) {
  // Two characters are required, so a lone quote is not taken as both the opening and the closing
  // one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    if (q == '\'') return std::string(v);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // A backslash in last place has nothing to escape and is kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::string os_version_text() {
  std::ifstream in("/etc/os-release");
  if (!in) in.open("/usr/lib/os-release");
  std::map<std::string, std::string> vars;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    vars[trim(line.substr(0, eq))] = unquote(trim(std::string_view(line).substr(eq + 1)));
  }
  if (auto it = vars.find("PRETTY_NAME"); it != vars.end() && !it->second.empty()) return it->second;
  std::string out = vars["NAME"];
  // Indexing the map adds an empty entry for an absent key, so a missing NAME or VERSION_ID reads
  // as empty text.
  if (!vars["VERSION_ID"].empty()) out += (out.empty() ? "" : " ") + vars["VERSION_ID"];
  return out;
}

std::string machine_model() {
  std::ifstream in("/sys/class/dmi/id/product_name");
  std::string line;
  std::getline(in, line);
  return trim(line);
}

}  // namespace tobrel::host
