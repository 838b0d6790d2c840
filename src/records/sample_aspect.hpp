#pragma once
// The shape of one pixel, horizontal over vertical: ffprobe's sample_aspect_ratio, kept in
// FileMetadata::sample_aspect_ratio as "40:33" when the pixels are not square.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::media {

struct PixelAspect {
  uint32_t h = 1;
  uint32_t v = 1;
  bool operator==(const PixelAspect&) const = default;
};

// "N:D" (ffprobe's form) or "N/D" of positive whole numbers, reduced; none for square pixels,
// "0:1" (what ffprobe says when the file says nothing) and any text that does not read.
std::optional<PixelAspect> non_square_aspect(std::string_view text);

// "N:D", as FileMetadata::sample_aspect_ratio keeps it.
std::string aspect_text(PixelAspect aspect);

}  // namespace tobrel::media
