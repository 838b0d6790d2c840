#pragma once
// The shape of one pixel, horizontal over vertical (ffprobe's sample aspect ratio). FileMetadata
// holds it as text "40:33", and only when the pixels are not square.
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

// "N:D", the record's form.
std::string aspect_text(PixelAspect aspect);

}  // namespace tobrel::media
