#include "common/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tobrel {

void log_line(std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(tag.size() + text.size() + 2);
  line.append(tag);
  if (!tag.empty()) line.push_back(' ');
  // A name or a tool's output holding a line end or an escape must not split or forge a line.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      line.push_back(c);
      continue;
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    line.push_back('\\');
    if (c == '\n') line.push_back('n');
    else if (c == '\r') line.push_back('r');
    else if (c == '\t') line.push_back('t');
    else line.append({'x', k_hex[u >> 4], k_hex[u & 15]});
  }
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace tobrel
