#pragma once
// Plain log lines on standard error, each led by its component's tag ("[SYNC ENTRY]", "[LTC]").
// One write per line, so lines of concurrent threads never interleave; control characters in
// the text are escaped (\n, \t, \x1b), so every line is one line.
#include <fmt/format.h>
#include <string_view>

namespace tobrel {

void log_line(std::string_view tag, std::string_view text);

template <class... A>
void logf(std::string_view tag, fmt::format_string<A...> f, A&&... args) {
  log_line(tag, fmt::format(f, std::forward<A>(args)...));
}

}  // namespace tobrel
