/*
 * Writes B-roll clips back to back as xmeml sequences and later swaps the placeholders in the
 * finished document text for such sequences. Clip lengths are worked out once per sequence, in
 * frames at one rate, and the video and audio passes both step through them, so picture and sound
 * of a clip start on the same frame. The PremiereIds passed in carry the counters and the set of
 * file ids already used from call to call. The calls must therefore share one instance and run in
 * an order that lets a file's first use come before its repeats.
 */
#include "export/premiere/broll.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "common/log.hpp"
#include "common/text.hpp"
#include "export/fcpxml/broll.hpp"
#include "export/fcpxml/notation.hpp"

namespace tobrel::export_ {

namespace {

constexpr std::string_view k_placeholder_head = "BROLL-SUGGESTED:";

// Leaves the clipitem element open: the caller adds the file and any other children, then closes
// it. The item plays its source from frame 0, so a 50-frame clip at position 100 gets out 50,
// start 100 and end 150.
void clipitem_head(std::string& out, int i, PremiereIds& ids, std::string_view name, int64_t length, double rate,
                   int64_t position) {
  write_line(out, i, fmt::format("<clipitem id=\"clipitem-{}\">", ++ids.clipitem_count));
  write_line(out, i + 2, fmt::format("<name>{}</name>", xml_escape(name)));
  write_line(out, i + 2, fmt::format("<duration>{}</duration>", length));
  write_rate(out, i + 2, rate);
  write_line(out, i + 2, "<in>0</in>");
  write_line(out, i + 2, fmt::format("<out>{}</out>", length));
  write_line(out, i + 2, fmt::format("<start>{}</start>", position));
  write_line(out, i + 2, fmt::format("<end>{}</end>", position + length));
}

}  // namespace

void write_broll_sequence(std::string& out, const BrollTree& tree, std::string_view name,
                          const std::vector<size_t>& clip_indices, bool bin_markers, PremiereIds& ids, int indent) {
  // One rate serves the whole sequence; clips shot at other rates are measured in its frames, from
  // their duration in seconds.
  const auto [rate, width, height] = dominant_broll_rate(tree.clips, clip_indices);
  std::vector<int64_t> lengths;
  int64_t duration = 0;
  for (const size_t i : clip_indices) {
    lengths.push_back(broll_clip_frames(tree.clips[i].duration_secs, rate));
    duration += lengths.back();
  }
  const int I = indent;
  write_line(out, I, fmt::format("<sequence id=\"sequence-{}\">", ++ids.sequence_count));
  write_line(out, I + 2, fmt::format("<name>{}</name>", xml_escape(name)));
  write_line(out, I + 2, fmt::format("<duration>{}</duration>", duration));
  write_rate(out, I + 2, rate);
  write_timecode(out, I + 2, 0, rate);
  write_line(out, I + 2, "<in>-1</in>");
  write_line(out, I + 2, "<out>-1</out>");
  if (bin_markers) {
    // The marker position is summed over the bins and not over clip_indices, so clip_indices must
    // list the bins' clips in this same order. A first bin with clips of 50, 60 and 40 frames puts
    // the second bin's marker at 150.
    int64_t at = 0;
    for (const auto& bin : tree.stringouts) {
      // An empty bin takes up no frames, so its marker would land on the same frame as the next
      // bin's.
      if (bin.clips.empty()) continue;
      const std::string text = format_clip_count(bin.base_name, bin.clips.size());
      write_marker(out, I + 2, text, fmt::format("B-roll bin \u00B7 {}", text), at, -1);
      for (const size_t i : bin.clips) at += broll_clip_frames(tree.clips[i].duration_secs, rate);
    }
  }
  write_line(out, I + 2, "<media>");
  write_line(out, I + 4, "<video>");
  write_broll_video_format(out, I + 6, width, height, rate);
  write_line(out, I + 6, "<track>");
  int64_t position = 0;
  for (size_t n = 0; n < clip_indices.size(); ++n) {
    const BrollTreeClip& clip = tree.clips[clip_indices[n]];
    // The id uses the clip's index in the tree, not its place in this sequence, so a shot used in
    // several sequences, or as a master clip, keeps one file id.
    const std::string file_id = fmt::format("broll-file-{}", clip_indices[n]);
    const int c = I + 8;
    clipitem_head(out, c, ids, clip.display_name, lengths[n], rate, position);
    // insert().second is true only when the id was not yet in the set, which tells the first use
    // of a file from a repeat.
    write_broll_file(out, c + 2, clip, file_id, ids.written_files.insert(file_id).second);
    if (clip.rotation && *clip.rotation != 0) write_rotation_filter(out, c + 2, *clip.rotation);
    write_marker(out, c + 2, clip.display_name,
                 fmt::format("{} \u00B7 {} \u00B7 {:.1f} s", clip.stringout_name, clip.display_name, clip.duration_secs),
                 0, -1);
    write_line(out, c, "</clipitem>");
    position += lengths[n];
  }
  write_line(out, I + 6, "</track>");
  write_line(out, I + 4, "</video>");
  bool any_audio = false;
  for (const size_t i : clip_indices) any_audio = any_audio || tree.clips[i].has_audio;
  if (any_audio) {
    write_line(out, I + 4, "<audio>");
    write_audio_format(out, I + 6);
    write_line(out, I + 6, "<track>");
    position = 0;
    for (size_t n = 0; n < clip_indices.size(); ++n) {
      const BrollTreeClip& clip = tree.clips[clip_indices[n]];
      if (clip.has_audio) {
        const int c = I + 8;
        clipitem_head(out, c, ids, clip.display_name, lengths[n], rate, position);
        // A bare reference by id is enough here, because the video pass above has already handled
        // this file.
        write_line(out, c + 2, fmt::format("<file id=\"broll-file-{}\"/>", clip_indices[n]));
        write_line(out, c + 2, "<sourcetrack>");
        write_line(out, c + 4, "<mediatype>audio</mediatype>");
        write_line(out, c + 4, "<trackindex>1</trackindex>");
        write_line(out, c + 2, "</sourcetrack>");
        write_line(out, c, "</clipitem>");
      }
      // Silent clips advance the position too, leaving a gap on the audio track. With lengths 50,
      // 60 (silent) and 40, the third clip starts at 110 in both passes.
      position += lengths[n];
    }
    write_line(out, I + 6, "</track>");
    write_line(out, I + 4, "</audio>");
  }
  write_line(out, I + 2, "</media>");
  write_line(out, I, "</sequence>");
}

// XML does not allow NUL, so the mark cannot be confused with valid document text. The closing NUL
// keeps card "a1" from matching inside the placeholder of card "a12".
std::string broll_placeholder(std::string_view card_id) {
  return fmt::format("{}{}{}{}", '\0', k_placeholder_head, card_id, '\0');
}

std::string fill_broll_placeholders(std::string text, const BrollTree& tree, PremiereIds& ids) {
  for (const auto& suggestion : tree.suggestions) {
    const std::string placeholder = broll_placeholder(suggestion.card_id);
    // Checked before writing, since write_broll_sequence advances the counters and enters file ids
    // as used even if its text is then thrown away.
    if (text.find(placeholder) == std::string::npos) continue;
    std::string sequence;
    write_broll_sequence(sequence, tree, suggestion.name, suggestion.clips, false, ids, 10);
    text::replace_all(text, placeholder, sequence);
  }
  // What is left had no suggestion; a NUL byte makes the whole document unreadable.
  for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
    const size_t close = text.find('\0', at + 1);
    // With a closing NUL the whole placeholder goes; a lone NUL is removed by itself, and the text
    // after it stays.
    const size_t end = close == std::string::npos ? at + 1 : close + 1;
    // Takes the text between the two NULs: for NULs at 10 and 20, end is 21 and the length 9. For
    // a lone NUL the length is 0.
    const std::string what = text.substr(at + 1, end - at - (close == std::string::npos ? 1 : 2));
    logf("[EXPORT]", "B-roll placeholder \"{}\" has no suggestion; removed", what);
    // After the erase the following text begins at the same position, so the search goes on from
    // there without a step forward.
    text.erase(at, end - at);
  }
  return text;
}

}  // namespace tobrel::export_
