/*
 * Reads a pixel shape from text, reduces it, and writes it back as text.
 */
#include "records/sample_aspect.hpp"

#include <fmt/format.h>

#include <numeric>

#include "common/text_parse.hpp"

namespace tobrel::media {

std::optional<PixelAspect> non_square_aspect(std::string_view text) {
  const size_t sep = text.find_first_of(":/");
  if (sep == std::string_view::npos) return std::nullopt;
  const auto h = parse_int<uint32_t>(text.substr(0, sep));
  const auto v = parse_int<uint32_t>(text.substr(sep + 1));
  // Zero on either side means no shape; this also keeps the divisor below from being 0.
  if (!h || !v || *h == 0 || *v == 0) return std::nullopt;
  const uint32_t g = std::gcd(*h, *v);
  const PixelAspect aspect{*h / g, *v / g};
  // Compared after reduction: "80:66" yields 40:33, while "16:16" becomes 1:1 and yields none.
  if (aspect.h == aspect.v) return std::nullopt;
  return aspect;
}

std::string aspect_text(PixelAspect aspect) { return fmt::format("{}:{}", aspect.h, aspect.v); }

}  // namespace tobrel::media
