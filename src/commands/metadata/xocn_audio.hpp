#pragma once
// X-OCN sound straight out of the MXF: each frame's sound span is one positioned read, spread
// over up to 16 threads, parsed into its GC sound elements and interleaved into a WAV. The
// frames are handled in batches, so memory stays bounded whatever the clip's length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "xocn/xocn_layout.hpp"

namespace tobrel::media {

struct XocnElementBytes {
  size_t start = 0;   // inside the span
  size_t length = 0;
};

// One frame's span into its sound elements (in slot order).
Result<std::vector<XocnElementBytes>> parse_xocn_sound_elements(std::span<const uint8_t> span,
                                                                const xocn::XocnLayout& layout, uint64_t frame);

// Reads and parses one frame's sound span.
Result<std::vector<uint8_t>> read_xocn_frame(int fd, const xocn::XocnLayout& layout, uint64_t frame);

struct XocnAudioOptions {
  unsigned max_threads = 16;
  size_t batch_bytes = 4u << 20;  // sound spans read per batch (cache-sized)
};

struct XocnAudioSummary {
  uint32_t channels = 0;
  uint64_t samples_per_channel = 0;
};

// Writes the clip's sound as a WAV at out_path (created or truncated, flushed to disk); the
// caller publishes it. On failure the file may hold a part and the caller removes it.
Result<XocnAudioSummary> write_xocn_audio(const std::string& clip_path, const xocn::XocnLayout& layout,
                                          const std::string& out_path, const XocnAudioOptions& options = {});

}  // namespace tobrel::media
