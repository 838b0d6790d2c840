/*
 * Lays pieces end to end on one frame timeline, each after its optional gap, while one set of
 * occupied frames shared by the whole layout spreads the markers out.
 */
#include <cmath>

#include "export/passes/scripted_shared.hpp"

namespace tobrel::export_ {

PieceLayout lay_out_pieces(const std::vector<PerformancePiece>& pieces, double fps) {
  PieceLayout out;
  std::set<int64_t> occupied;
  int64_t position = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const PerformancePiece& piece = pieces[i];
    const double gap = i > 0 && piece.gap ? k_piece_gap_secs : 0.0;
    // Each gap is rounded to whole frames by itself, halves upward: 12.5 frames become 13.
    position += std::llround(fps * gap);
    for (const auto& m : piece.markers)
      place_marker(out.markers, occupied, position + m.offset_frames, position, position + piece.length_frames - 1,
                   m.value, m.note, m.kind);
    out.clips.push_back(piece.clip);
    out.clips.back().lead_secs = gap;
    position += piece.length_frames;
  }
  return out;
}

void place_marker(std::vector<StringoutMarker>& markers, std::set<int64_t>& occupied, int64_t desired, int64_t first,
                  int64_t last, std::string value, std::string note, uint8_t kind) {
  // Only frames of the clip are tried, so a marker never moves onto a neighbouring clip.
  auto take = [&](int64_t frame) { return occupied.insert(frame).second; };
  std::optional<int64_t> chosen;
  if (desired <= last)
    for (int64_t f = std::max(desired, first); f <= last && !chosen; ++f)
      if (take(f)) chosen = f;
  // With a clip on frames 100 to 109, a wish for 108 and both 108 and 109 taken, the search turns
  // back from 107. If the clip is full, the marker shares the desired frame.
  if (!chosen)
    for (int64_t f = std::min(desired - 1, last); f >= first && !chosen; --f)
      if (take(f)) chosen = f;
  markers.push_back({std::move(value), std::move(note), chosen.value_or(desired), 1, kind});
}

}  // namespace tobrel::export_
