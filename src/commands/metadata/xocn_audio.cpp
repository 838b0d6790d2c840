// Sony X-OCN sound into the WAV cache (see xocn_audio.hpp).
#include "commands/metadata/xocn_audio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <memory>
#include <cerrno>
#include <thread>

#include "commands/metadata/camera_raw.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/unique_fd.hpp"
#include "media/bridge_common.hpp"

namespace tobrel::media {

namespace {

// Holds only the first 13 bytes of the key. The parser checks byte 13 as the element count and
// byte 15 as the slot number, and does not look at byte 14.
constexpr uint8_t k_gc_sound_key[13] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16};
// Keeps the 44 header bytes plus the samples below 2^32, so the sample size still fits the 32-bit
// value given to wav_header.
constexpr uint64_t k_riff_limit = 4294967252ull;  // 2^32 - 44
constexpr unsigned k_max_reader_threads = 16;

// An err of 0 is how pread_all reports that the file ended before the read was complete.
std::string read_error_text(int err) { return err == 0 ? "unexpected end of file" : files::os_error_text(err); }

// One complete positioned read; 0 or the errno (0 with false for a read that returns nothing).
bool pread_all(int fd, uint8_t* out, size_t size, uint64_t offset, int& err) {
  // pread may return fewer bytes than asked, so the loop goes on from where it stopped. It neither
  // uses nor moves the descriptor's file position, which lets several threads read through one
  // descriptor.
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = 0;
      return false;
    }
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// With essence at 1000, edit units of 500 bytes and the span 100 bytes into each, frame 2 starts
// at 1000 + 2 * 500 + 100 = 2100.
uint64_t span_offset(const xocn::XocnLayout& l, uint64_t frame) {
  return l.essence_offset + frame * l.edit_unit_byte_count + l.sound_span_offset;
}

std::string hex_key(std::span<const uint8_t> key) {
  std::string out;
  for (uint8_t b : key) out += fmt::format("{:02x}", b);
  return out;
}

// Reads frames [first, first + count) into out, one positioned read each.
Result<void> read_xocn_frame_span(int fd, const xocn::XocnLayout& l, uint64_t first, uint64_t count, uint8_t* out) {
  // Frame f lands at (f - first) spans into out, so out must have room for count whole spans.
  for (uint64_t f = first; f < first + count; ++f) {
    int err = 0;
    if (!pread_all(fd, out + (f - first) * l.sound_span_len, l.sound_span_len, span_offset(l, f), err))
      return fail(fmt::format("XOCN frame {}: short read ({})", f, read_error_text(err)));
  }
  return {};
}

// Writes at an absolute offset and continues after partial writes, so the samples can go in first
// and the header in front of them last.
Result<void> write_at(int fd, const void* data, size_t size, uint64_t offset) {
  auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("XOCN audio: failed to write the WAV: {}", files::os_error_text(errno)));
    }
    if (n == 0) return fail("XOCN audio: failed to write the WAV: nothing was written");
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

// The caller must have checked that each element holds samples * N bytes from its start. With two
// elements and N = 3 the output is bytes 0-2 of the first, 0-2 of the second, then 3-5 of the
// first. Returns the position after the last byte written.
template <size_t N>
uint8_t* interleave_fixed(const uint8_t* span, const std::vector<XocnElementBytes>& elements, size_t samples,
                          uint8_t* dst) {
  for (size_t s = 0; s < samples; ++s)
    for (const auto& e : elements) {
      std::memcpy(dst, span + e.start + s * N, N);
      dst += N;
    }
  return dst;
}

// One frame's samples in output order: for each sample frame, element 0's channels, then
// element 1's, and so on. The common sample-frame sizes get a copy of constant size.
uint8_t* interleave_frame(const uint8_t* span, const std::vector<XocnElementBytes>& elements, size_t samples,
                          size_t channel_bytes, uint8_t* dst) {
  // A lone element is already in output order, so one copy does the whole frame.
  if (elements.size() == 1) {
    std::memcpy(dst, span + elements[0].start, samples * channel_bytes);
    return dst + samples * channel_bytes;
  }
  switch (channel_bytes) {
    case 2: return interleave_fixed<2>(span, elements, samples, dst);
    case 3: return interleave_fixed<3>(span, elements, samples, dst);
    case 4: return interleave_fixed<4>(span, elements, samples, dst);
    case 6: return interleave_fixed<6>(span, elements, samples, dst);
    case 8: return interleave_fixed<8>(span, elements, samples, dst);
    case 12: return interleave_fixed<12>(span, elements, samples, dst);
    case 16: return interleave_fixed<16>(span, elements, samples, dst);
    case 24: return interleave_fixed<24>(span, elements, samples, dst);
    default: break;
  }
  // Other sizes, such as 9 bytes for three 24-bit channels, take the same path with a size known
  // only at run time.
  for (size_t s = 0; s < samples; ++s)
    for (const auto& e : elements) {
      std::memcpy(dst, span + e.start + s * channel_bytes, channel_bytes);
      dst += channel_bytes;
    }
  return dst;
}

}  // namespace

// Checks every slot of the span against the layout and returns where the sample bytes lie, counted
// from the start of the span. Callers may rely on equal lengths that are whole numbers of sample
// frames.
Result<std::vector<XocnElementBytes>> parse_xocn_sound_elements(std::span<const uint8_t> span,
                                                                const xocn::XocnLayout& l, uint64_t frame) {
  std::vector<XocnElementBytes> out;
  const size_t n = l.sound_slots.size();
  out.reserve(n);
  const uint64_t sample_frame = static_cast<uint64_t>(l.bits_per_sample / 8) * l.channels;
  for (size_t i = 0; i < n; ++i) {
    const auto& slot = l.sound_slots[i];
    // This can wrap when the slot lies before the span; the first test below catches that before
    // start is used.
    const uint64_t start = slot.offset - l.sound_span_offset;
    // start is compared with the span size before being subtracted from it, so the subtraction
    // cannot wrap. A slot longer than 16 bytes has the whole key plus at least one length byte.
    if (slot.offset < l.sound_span_offset || slot.slot_len <= 16 || start > span.size() ||
        slot.slot_len > span.size() - start)
      return fail(fmt::format("XOCN frame {}: sound element {} runs past its span", frame, i));
    auto element = span.subspan(start, slot.slot_len);
    if (!std::equal(std::begin(k_gc_sound_key), std::end(k_gc_sound_key), element.begin()))
      return fail(fmt::format("XOCN frame {}: element {} is not a GC sound key ({})", frame, i,
                              hex_key(element.first(16))));
    if (element[13] != n)
      return fail(fmt::format("XOCN frame {}: element {} declares a count of {}, not {}", frame, i, element[13], n));
    if (element[15] != slot.number)
      return fail(fmt::format("XOCN frame {}: element {} carries number {}, not {}", frame, i, element[15], slot.number));
    // The BER length follows the 16-byte key. Both its value offset and its length are then held
    // against the slot, since they come from the file.
    auto ber = xocn::read_ber_length(element, 16);
    if (!ber) return fail(fmt::format("XOCN frame {}: element {} has an unreadable BER length", frame, i));
    if (ber->value_offset > element.size() || ber->length > element.size() - ber->value_offset)
      return fail(fmt::format("XOCN frame {}: element {} claims {} bytes, more than its {}-byte slot holds", frame, i,
                              ber->length, slot.slot_len));
    // The zero test must come first, or the modulo would divide by zero. Two 24-bit channels make
    // 6-byte sample frames, so 4804 bytes is refused with 4 left over.
    if (sample_frame == 0 || ber->length % sample_frame != 0)
      return fail(fmt::format("XOCN frame {}: element {} holds {} bytes, not a whole number of {}-byte samples", frame,
                              i, ber->length, sample_frame));
    // The value offset counts from the element, so the slot's start is added: a slot at 512 with
    // its value at 20 gives 532.
    out.push_back({static_cast<size_t>(start + ber->value_offset), static_cast<size_t>(ber->length)});
  }
  // Interleaving takes the sample count from the first element and applies it to all; a shorter
  // one would be read past its end.
  for (const auto& e : out) {
    if (e.length == out.front().length) continue;
    std::string lengths;
    for (const auto& x : out) lengths += (lengths.empty() ? "" : ", ") + std::to_string(x.length);
    return fail(fmt::format("XOCN frame {}: the sound elements disagree on length ([{}])", frame, lengths));
  }
  return out;
}

// The parse serves only as a check here. The raw span is returned, and a caller that wants the
// elements parses it again.
Result<std::vector<uint8_t>> read_xocn_frame(int fd, const xocn::XocnLayout& l, uint64_t frame) {
  std::vector<uint8_t> span(l.sound_span_len);
  int err = 0;
  if (!pread_all(fd, span.data(), span.size(), span_offset(l, frame), err))
    return fail(fmt::format("XOCN frame {}: short read of the sound span ({})", frame, read_error_text(err)));
  if (auto parsed = parse_xocn_sound_elements(span, l, frame); !parsed) return fail(parsed.error());
  return span;
}

// Works in batches: the reader threads fill spans, then the calling thread alone parses,
// interleaves and writes them. The header goes in last, once the total size is known and the
// sample count has been compared with the clip's duration.
Result<XocnAudioSummary> write_xocn_audio(const std::string& clip, const xocn::XocnLayout& l,
                                          const std::string& out_path, const XocnAudioOptions& options) {
  const auto opened = files::open_regular_file(clip);
  if (!opened) return fail(fmt::format("XOCN audio: open failed: {}", opened.error()));
  const files::UniqueFd in{*opened};
  if (l.frame_count == 0 || l.sound_span_len == 0 || l.sound_slots.empty())
    return fail("XOCN audio: the clip holds no sound frames");
  // Both ends first: a clip cut short fails before anything is read in bulk.
  if (auto r = read_xocn_frame(in.get(), l, 0); !r) return fail(r.error());
  if (auto r = read_xocn_frame(in.get(), l, l.frame_count - 1); !r) return fail(r.error());

  // Opened only after both end frames have parsed, so a failure up to here leaves an existing file
  // at out_path as it was.
  files::UniqueFd out{::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (!out.open()) return fail(fmt::format("XOCN audio: failed to open the temp WAV: {}", files::os_error_text(errno)));

  const size_t bps = l.bits_per_sample / 8;
  const size_t channel_bytes = bps * l.channels;  // one element's sample frame
  const size_t n_elements = l.sound_slots.size();
  const unsigned threads_cap = std::clamp(options.max_threads, 1u, k_max_reader_threads);
  // With 4 MiB batches and 20000-byte spans this gives 209 frames. A span larger than batch_bytes
  // still gets a batch of one.
  const uint64_t batch_frames =
      std::max<uint64_t>(1, std::min<uint64_t>(l.frame_count, options.batch_bytes / l.sound_span_len));
  // Both buffers are allocated once, left uninitialised and reused by every batch: the spans
  // read, and their samples interleaved (never more bytes than the spans hold).
  const size_t batch_span_bytes = static_cast<size_t>(batch_frames * l.sound_span_len);
  std::unique_ptr<uint8_t[]> spans(new uint8_t[batch_span_bytes]);
  std::unique_ptr<uint8_t[]> interleaved(new uint8_t[batch_span_bytes]);
  uint64_t samples_per_channel = 0;
  uint64_t data_bytes = 0;

  // The reader threads live for the whole call and meet the caller at a barrier twice per
  // batch (start, end): creating threads per batch costs more than their reads here.
  const uint64_t per_chunk = std::max<uint64_t>(1, (batch_frames + threads_cap - 1) / threads_cap);
  // Rounding up can need fewer threads than the cap: 209 frames over 16 give chunks of 14, and 15
  // chunks cover them, the last with 13 frames.
  const unsigned workers = static_cast<unsigned>(std::min<uint64_t>(threads_cap, (batch_frames + per_chunk - 1) / per_chunk));
  // One entry per chunk, written only by the thread that reads that chunk, so no lock is needed.
  std::vector<Result<void>> results(workers);
  uint64_t first = 0, count = 0;
  bool finished = false;
  // The calling thread reads chunk 0 and counts as one of the workers, so only workers - 1 threads
  // are started.
  std::barrier sync(static_cast<std::ptrdiff_t>(workers));
  auto read_chunk = [&](unsigned c) {
    const uint64_t begin = c * per_chunk;
    // A short last batch can leave chunks with nothing to do. With 10 frames and chunks of 14,
    // chunk 1 begins at 14, and count - begin would wrap.
    if (begin >= count) {
      results[c] = {};
      return;
    }
    const uint64_t len = std::min(per_chunk, count - begin);
    // An exception leaving a reader thread would end the program, so it becomes a result the
    // caller sees after the barrier.
    try {
      results[c] = read_xocn_frame_span(in.get(), l, first + begin, len, spans.get() + begin * l.sound_span_len);
    } catch (...) {
      results[c] = fail("XOCN audio: a reader thread panicked");
    }
  };
  // Declared after the buffers, results and barrier that the threads use, and before the guard
  // below. Destruction runs in reverse: the guard releases the threads, the jthreads join, and
  // only then do the shared objects go.
  std::vector<std::jthread> readers;
  readers.reserve(workers);
  for (unsigned c = 1; c < workers; ++c)
    readers.emplace_back([&, c] {
      while (true) {
        // first, count and finished are plain variables. The caller changes them only while the
        // readers are held at this barrier, which also makes the new values visible to them.
        sync.arrive_and_wait();
        if (finished) return;
        read_chunk(c);
        sync.arrive_and_wait();
      }
    });
  // Lets the readers out on every return from the loop or after it. Those returns happen while the
  // readers wait at the start barrier, so one more arrival with finished set ends them; without it
  // the joins would wait forever.
  struct StopReaders {
    std::barrier<>& sync;
    bool& finished;
    bool active;
    ~StopReaders() {
      if (!active) return;
      finished = true;
      sync.arrive_and_wait();
    }
  } stop{sync, finished, workers > 1};

  for (first = 0; first < l.frame_count; first += batch_frames) {
    count = std::min(batch_frames, l.frame_count - first);
    if (workers > 1) sync.arrive_and_wait();
    read_chunk(0);
    if (workers > 1) sync.arrive_and_wait();
    // Read only after the end barrier, when each chunk has stored its result.
    for (const auto& r : results)
      if (!r) return fail(r.error());

    uint8_t* dst = interleaved.get();
    for (uint64_t k = 0; k < count; ++k) {
      std::span<const uint8_t> span(spans.get() + k * l.sound_span_len, l.sound_span_len);
      auto elements = parse_xocn_sound_elements(span, l, first + k);
      if (!elements) return fail(elements.error());
      // Counted per frame because frames may differ: 48000 Hz at 30000/1001 averages 1601.6
      // samples a frame. The parser has already refused a sample frame of zero bytes, so this
      // division is defined.
      const size_t samples = (*elements)[0].length / channel_bytes;
      dst = interleave_frame(span.data(), *elements, samples, channel_bytes, dst);
      samples_per_channel += samples;
    }
    const size_t batch_bytes = static_cast<size_t>(dst - interleaved.get());
    if (data_bytes + batch_bytes >= k_riff_limit)
      return fail(fmt::format("XOCN audio: {} bytes of samples exceed what a RIFF header can describe",
                              data_bytes + batch_bytes));
    // Samples start at byte 44, leaving the front of the file free for the header.
    if (auto w = write_at(out.get(), interleaved.get(), batch_bytes, 44 + data_bytes); !w) return fail(w.error());
    data_bytes += batch_bytes;
  }

  // The product may exceed 64 bits, hence the wider type. 100 frames at 48000 Hz and 30000/1001
  // give 160160 expected samples, and one sample per frame either way is allowed, so 160060 to
  // 160260 pass.
  const unsigned __int128 expected128 =
      static_cast<unsigned __int128>(l.frame_count) * l.sample_rate * l.edit_rate_den / std::max<uint32_t>(1, l.edit_rate_num);
  const uint64_t expected = static_cast<uint64_t>(expected128);
  const uint64_t diff = samples_per_channel > expected ? samples_per_channel - expected : expected - samples_per_channel;
  if (diff > l.frame_count)
    return fail(fmt::format("XOCN audio: {} samples per channel over {} frames at {}/{} — expected {} ±{}",
                            samples_per_channel, l.frame_count, l.edit_rate_num, l.edit_rate_den, expected, l.frame_count));
  const uint32_t channels = static_cast<uint32_t>(n_elements * l.channels);
  const std::string header = wav_header(static_cast<uint16_t>(channels), l.sample_rate, l.bits_per_sample,
                                        static_cast<uint32_t>(data_bytes));
  if (auto w = write_at(out.get(), header.data(), header.size(), 0); !w) return fail(w.error());
  // Flushed before returning, so the caller does not publish a file whose samples have yet to
  // reach the disk.
  while (::fsync(out.get()) != 0) {
    if (errno != EINTR) return fail(fmt::format("XOCN audio: failed to write the WAV: {}", files::os_error_text(errno)));
  }
  // release() gives up ownership first so the descriptor is not closed twice, and closing by hand
  // lets a late write error be reported.
  if (::close(out.release()) != 0) return fail(fmt::format("XOCN audio: failed to write the WAV: {}", files::os_error_text(errno)));
  return XocnAudioSummary{channels, samples_per_channel};
}

// Returns the path of the clip's cached WAV, making it on the first request. The samples go to a
// temporary path and are published only after write_xocn_audio succeeds, so a failed run does not
// leave a part-written file under the cache name.
Result<std::string> extract_xocn_audio_wav(const std::string& clip) {
  struct stat st;
  if (::stat(clip.c_str(), &st) != 0) return fail(fmt::format("XOCN audio: {} cannot be read", clip));
  auto folder = private_cache_folder("tobrel_xocn_audio");
  if (!folder) return fail(fmt::format("XOCN audio: failed to create the cache dir: {}", folder.error()));
  const fs::path cache = *folder / raw_audio_cache_name(clip, "xocn", clip_audio_cache_key(clip, st));
  std::error_code ec;
  // A hit skips both the layout parse and the sound reads.
  if (fs::exists(cache, ec)) return cache.string();
  auto layout = xocn::parse_xocn_layout(clip);
  if (!layout) return fail(fmt::format("XOCN audio: {}", layout.error()));
  const fs::path temp = audio_publication_path(cache);
  auto written = write_xocn_audio(clip, *layout, temp.string());
  if (!written) {
    fs::remove(temp, ec);
    return fail(written.error());
  }
  if (auto published = publish_partial(temp, cache); !published)
    return fail(fmt::format("XOCN audio: failed to publish the WAV: {}", published.error()));
  logf("[XOCN AUDIO]", "{} — {} frames, {} ch, {} samples/ch at {} Hz/{}-bit → {}", clip, layout->frame_count,
       written->channels, written->samples_per_channel, layout->sample_rate, layout->bits_per_sample, cache.string());
  return cache.string();
}

}  // namespace tobrel::media
