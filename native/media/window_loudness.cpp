#include "media/window_loudness.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/text_parse.hpp"
#include "media/avf_asset.hpp"

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tobrel::media {

namespace {

constexpr size_t k_open_files = 4;
// A volume gone slow or offline would hold the export; a window never takes this long.
constexpr std::chrono::seconds k_window_limit{120};
constexpr double k_silence_db = -91.0;  // what volumedetect prints for a mean of zero
constexpr double k_full_scale_power = 32768.0 * 32768.0;
// Decodes of compressed sound kept per file: a tail's reference, its steps and the next cut's.
constexpr size_t k_runs_per_file = 3;
// 16-bit values a decode keeps for the windows' partial frames (4 MB): 21 s of 48 kHz stereo.
constexpr size_t k_run_sample_cap = size_t{1} << 21;

struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

// A decoded frame as the 16-bit interleaved samples ffmpeg's null output asks for.
class S16Converter {
 public:
  // Null when the conversion cannot be set up; valid until the next call.
  const int16_t* convert(AVFrame* f) {
    const auto format = static_cast<AVSampleFormat>(f->format);
    if (format == AV_SAMPLE_FMT_S16) return reinterpret_cast<const int16_t*>(f->data[0]);
    if (!swr_ || in_ != format) {
      SwrContext* s = nullptr;
      if (swr_alloc_set_opts2(&s, &f->ch_layout, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout, format,
                              f->sample_rate, 0, nullptr) < 0 ||
          swr_init(s) < 0) {
        swr_free(&s);
        return nullptr;
      }
      swr_.reset(s);
      in_ = format;
    }
    const int n = f->nb_samples;
    out_.resize(static_cast<size_t>(n) * f->ch_layout.nb_channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(out_.data())};
    if (swr_convert(swr_.get(), out, n, const_cast<const uint8_t**>(f->extended_data), n) != n) return nullptr;
    return out_.data();
  }

 private:
  SwrPtr swr_;
  AVSampleFormat in_ = AV_SAMPLE_FMT_NONE;
  std::vector<int16_t> out_;
};

uint64_t power_of(const int16_t* v, size_t n) {
  uint64_t power = 0;
  for (size_t i = 0; i < n; ++i) power += static_cast<uint64_t>(static_cast<int64_t>(v[i]) * v[i]);
  return power;
}

struct Sums {
  uint64_t power = 0;
  uint64_t samples = 0;
  void add(const int16_t* v, size_t n) {
    power += power_of(v, n);
    samples += n;
  }
};

// Where a window's samples lie in a run of decoded frames, as ffmpeg's atrim keeps them: frame
// timestamps moved so that the window starts at 0 and counted in samples, consecutive frames
// continuing each other's count; a frame is kept from the window's start up to `wanted` samples
// after it, by position, so sound missing from the run (a packet the decoder refused) leaves a
// gap rather than pulling later samples into the window. The first frame that begins past the
// end ends the window; nothing after it counts, wherever its timestamp puts it.
class WindowTrim {
 public:
  WindowTrim(int64_t shift, int64_t wanted, AVRational tb, int rate) : shift_(shift), wanted_(wanted), tb_(tb),
                                                                       sample_tb_{1, rate} {}
  // The samples [from, upto) of a frame of n to keep; from == upto keeps none of it.
  std::pair<int64_t, int64_t> place(int64_t ts, int64_t n) {
    if (ended_) return {0, 0};
    int64_t pos = ts != AV_NOPTS_VALUE ? av_rescale_q(ts + shift_, tb_, sample_tb_) : next_pos_;
    if (placed_any_ && std::llabs(pos - next_pos_) <= 1) pos = next_pos_;
    next_pos_ = pos + n;
    placed_any_ = true;
    const int64_t from = std::max<int64_t>(0, -pos);
    if (from >= n) return {0, 0};
    if (pos >= wanted_) {
      ended_ = true;
      return {0, 0};
    }
    // A window with no limit wants everything: its room past a frame that starts before the
    // window would pass int64's range.
    const bool unlimited = pos < 0 && wanted_ > std::numeric_limits<int64_t>::max() + pos;
    return {from, std::max(from, unlimited ? n : std::min(n, wanted_ - pos))};
  }
  bool full() const { return ended_; }

 private:
  int64_t shift_, wanted_;
  AVRational tb_, sample_tb_;
  // A flag beside the position, not an optional, which GCC 12 misreads as uninitialized.
  bool placed_any_ = false;
  bool ended_ = false;
  int64_t next_pos_ = 0;
};

struct DecodedFrame {
  int64_t ts = AV_NOPTS_VALUE;  // best-effort timestamp in the stream's time base
  int32_t n = 0;                // samples per channel
  int32_t channels = 0;
  uint64_t power = 0;            // every channel's 16-bit samples squared and summed
  std::vector<int16_t> samples;  // empty once the cap has taken them
};

// One decode of compressed sound as an ffmpeg run for a window makes it: a fresh decoder from the
// packet its seek lands on, every packet after it in order. Its first frame (and, where the codec
// fills bands with noise from a running generator, later ones) differ from a decode that began
// elsewhere, so windows share a run only when ffmpeg's seek for them lands on the same packet.
struct DecodeRun {
  int64_t first_pts = AV_NOPTS_VALUE;
  uint32_t first_skip = 0;  // the priming samples the demuxer asked that packet to drop
  avf::CodecCtxPtr dec;
  S16Converter convert;
  std::vector<DecodedFrame> frames;
  size_t held = 0;                    // 16-bit values kept in frames' samples
  size_t drop_from = 0;               // the oldest frame whose samples the cap has not taken
  int64_t last_pts = AV_NOPTS_VALUE;  // the last packet sent
  bool ended = false;                 // the decoder has given its last frame
  bool broken = false;                // a frame could not be converted: the run measures nothing
};

struct OpenAudio {
  std::string path;
  files::FileStamp stamp;
  avf::Asset asset;
  int stream = -1;
  std::mutex mutex;  // one window at a time: the demuxer has one read position
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::list<DecodeRun> runs;           // most recently used first
  const DecodeRun* reading = nullptr;  // the run whose next packet the demuxer is at
};

int past_deadline(void* opaque) {
  return std::chrono::steady_clock::now() > static_cast<const OpenAudio*>(opaque)->deadline ? 1 : 0;
}

// PCM: samples that decode alone, the same from any packet. (Libav calls every audio codec
// whose packets all start afresh "intra only", AAC among them, though its samples do not.)
bool decodes_alone(const AVStream* st) {
  const AVCodecID id = st->codecpar->codec_id;
  return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// QuickTime and ISO files (MOV, MP4, M4A): a seek by pts that only searches the file's sample
// tables, and timestamps ffmpeg takes as they are, so its run for a window can be repeated here.
bool runs_repeatable(const AVFormatContext* fmt) {
  return std::strncmp(fmt->iformat->name, "mov,", 4) == 0 && (fmt->iformat->flags & AVFMT_SEEK_TO_PTS) &&
         !(fmt->iformat->flags & AVFMT_TS_DISCONT);
}

std::unique_ptr<OpenAudio> open_audio(const std::string& path, const files::FileStamp& stamp) {
  auto file = std::make_unique<OpenAudio>();
  file->path = path;
  file->stamp = stamp;
  // open_asset answers 3 for a file without picture, which is what a sound roll is.
  const int rc = avf::open_asset(path.c_str(), file->asset);
  if (rc == 2 || !file->asset.fmt) return nullptr;
  for (unsigned i = 0; i < file->asset.fmt->nb_streams; ++i)
    if (file->asset.fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      file->stream = static_cast<int>(i);
      break;
    }
  if (file->stream < 0) return nullptr;
  file->asset.fmt->interrupt_callback = {past_deadline, file.get()};
  return file;
}

// The open file for the path as it is now; a file replaced under its name is opened afresh.
std::shared_ptr<OpenAudio> acquire(const std::string& path) {
  static std::mutex mutex;
  static std::list<std::shared_ptr<OpenAudio>> open;
  if (!files::check_regular_file(path)) return nullptr;  // a FIFO would hold the demuxer
  const auto stamp = files::file_stamp(path);
  if (!stamp) return nullptr;
  std::lock_guard lock(mutex);
  for (auto it = open.begin(); it != open.end(); ++it) {
    if ((*it)->path != path) continue;
    if ((*it)->stamp == *stamp) {
      open.splice(open.begin(), open, it);
      return open.front();
    }
    open.erase(it);
    break;
  }
  std::shared_ptr<OpenAudio> file = open_audio(path, *stamp);
  if (!file) return nullptr;
  open.push_front(file);
  if (open.size() > k_open_files) open.pop_back();
  return file;
}

avf::CodecCtxPtr open_decoder(const AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  avf::CodecCtxPtr dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return nullptr;
  dec->pkt_timebase = st->time_base;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
  return dec;
}

int sample_rate_of(const AVCodecContext* dec, const AVStream* st) {
  return dec->sample_rate > 0 ? dec->sample_rate : st->codecpar->sample_rate;
}

void only_our_stream(AVFormatContext* fmt, int stream) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;
}

int64_t origin_of(const AVFormatContext* fmt) { return fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0; }

// Decodes from the seek point and sums the window's samples: sample positions at the stream's
// rate, 0 at the window's start, `duration_us` worth of them from the first one kept.
std::optional<Sums> measure(OpenAudio& file, int64_t start_us, int64_t duration_us) {
  AVFormatContext* fmt = file.asset.fmt;
  AVStream* st = fmt->streams[file.stream];
  file.reading = nullptr;
  avf::CodecCtxPtr dec = open_decoder(st);
  if (!dec) return std::nullopt;
  const int rate = sample_rate_of(dec.get(), st);
  if (rate <= 0) return std::nullopt;

  for (unsigned i = 0; i < fmt->nb_streams; ++i) fmt->streams[i]->discard = AVDISCARD_DEFAULT;
  const int64_t seek_to = start_us + origin_of(fmt);
  // ffmpeg seeks to the picture's keyframe before the window; PCM samples are the same from any
  // packet, so this starts at the window's own.
  const int64_t at = av_rescale_q(seek_to, AV_TIME_BASE_Q, st->time_base);
  const int sought = avformat_seek_file(fmt, file.stream, INT64_MIN, at, at, 0);
  if (sought < 0) {
    // ffmpeg goes on from where a fresh open stands: the start.
    if (avformat_seek_file(fmt, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0) return std::nullopt;
  }
  only_our_stream(fmt, file.stream);

  // A duration under half a sample sets no limit in ffmpeg's trim: it measures to the end.
  int64_t wanted = av_rescale(duration_us, rate, AV_TIME_BASE);
  if (wanted == 0) wanted = std::numeric_limits<int64_t>::max();
  WindowTrim trim(av_rescale_q(-seek_to, AV_TIME_BASE_Q, st->time_base), wanted, st->time_base, rate);

  avf::PacketPtr pkt(av_packet_alloc());
  avf::FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return std::nullopt;
  S16Converter convert;
  Sums sums;
  bool draining = false, done = false;

  auto take = [&](AVFrame* f) -> bool {
    const int channels = f->ch_layout.nb_channels;
    const int n = f->nb_samples;
    if (channels <= 0 || n <= 0) return true;
    const auto [from, upto] = trim.place(f->best_effort_timestamp, n);
    if (upto > from) {
      const int16_t* samples = convert.convert(f);
      if (!samples) return false;
      sums.add(samples + from * channels, static_cast<size_t>(upto - from) * channels);
    }
    return !trim.full();
  };

  while (!done) {
    if (!draining) {
      const int rc = av_read_frame(fmt, pkt.get());
      if (rc == AVERROR_EXIT) return std::nullopt;  // past the window's time limit
      if (rc < 0) {
        // The end of the file, or a read error, which ends ffmpeg's input the same way.
        draining = true;
        avcodec_send_packet(dec.get(), nullptr);
      } else {
        const bool ours = pkt->stream_index == file.stream;
        const int sent = ours ? avcodec_send_packet(dec.get(), pkt.get()) : 0;
        av_packet_unref(pkt.get());
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return std::nullopt;
      }
    }
    while (true) {
      const int rc = avcodec_receive_frame(dec.get(), frame.get());
      if (rc == AVERROR(EAGAIN)) break;
      if (rc < 0) {
        done = true;
        break;
      }
      const bool more = take(frame.get());
      av_frame_unref(frame.get());
      if (!more) {
        done = true;
        break;
      }
    }
  }
  return sums;
}

// ---- compressed sound: ffmpeg's runs, repeated and shared ---------------------------------------

// ffmpeg's seek for "-ss": to the file's start time plus the start, on the file's default stream
// (the picture), every stream still read; a seek that fails leaves it where a fresh open stands,
// the start. (These formats seek by pts, so ffmpeg does not back off for reordered pictures.)
bool seek_as_ffmpeg(OpenAudio& file, int64_t start_us) {
  AVFormatContext* fmt = file.asset.fmt;
  file.reading = nullptr;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) fmt->streams[i]->discard = AVDISCARD_DEFAULT;
  const int64_t seek_to = start_us + origin_of(fmt);
  if (avformat_seek_file(fmt, -1, INT64_MIN, seek_to, seek_to, 0) < 0 &&
      avformat_seek_file(fmt, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0)
    return false;
  only_our_stream(fmt, file.stream);
  return true;
}

// The next packet of the chosen stream; AVERROR_EOF at the end (a read error ends ffmpeg's input
// the same way), AVERROR_EXIT past the time limit.
int read_ours(OpenAudio& file, AVPacket* pkt) {
  while (true) {
    const int rc = av_read_frame(file.asset.fmt, pkt);
    if (rc == AVERROR_EXIT) return rc;
    if (rc < 0) return AVERROR_EOF;
    if (pkt->stream_index == file.stream) return 0;
    av_packet_unref(pkt);
  }
}

uint32_t skip_asked(const AVPacket* pkt) {
  size_t size = 0;
  const uint8_t* p = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
  return p && size >= 4 ? AV_RL32(p) : 0;
}

// The window being measured: the frame it starts in keeps its samples whatever the cap.
struct WindowPin {
  int64_t start_ts = 0;  // the window's start, stream time base
  AVRational tb{1, 1};
  size_t frame = std::numeric_limits<size_t>::max();
  // The frame itself and the one after it, which a rounding of its start may put first.
  bool holds(size_t i) const { return frame != std::numeric_limits<size_t>::max() && (i == frame || i == frame + 1); }
};

void keep_decoded_frame(DecodeRun& run, AVFrame* f, WindowPin& pin) {
  const int channels = f->ch_layout.nb_channels;
  const int n = f->nb_samples;
  if (channels <= 0 || n <= 0) return;
  const int16_t* s = run.convert.convert(f);
  if (!s) {
    run.broken = true;
    return;
  }
  DecodedFrame frame;
  frame.ts = f->best_effort_timestamp;
  frame.n = n;
  frame.channels = channels;
  const size_t values = static_cast<size_t>(n) * channels;
  frame.power = power_of(s, values);
  frame.samples.assign(s, s + values);
  run.held += values;
  if (pin.frame == std::numeric_limits<size_t>::max() && frame.ts != AV_NOPTS_VALUE &&
      frame.ts + av_rescale_q(n, AVRational{1, f->sample_rate > 0 ? f->sample_rate : 1}, pin.tb) > pin.start_ts)
    pin.frame = run.frames.size();
  run.frames.push_back(std::move(frame));
  // Oldest first; the newest frame is where the window ends.
  for (; run.held > k_run_sample_cap && run.drop_from + 1 < run.frames.size(); ++run.drop_from) {
    if (pin.holds(run.drop_from)) continue;
    auto& old = run.frames[run.drop_from].samples;
    run.held -= old.size();
    std::vector<int16_t>().swap(old);
  }
}

// Sends a packet (none: the end) and keeps the frames it gives. A packet the decoder refuses is
// passed over, as ffmpeg reads on past a decoding error.
void feed_run(DecodeRun& run, AVPacket* pkt, AVFrame* frame, WindowPin& pin) {
  if (pkt) run.last_pts = pkt->pts;
  const int sent = avcodec_send_packet(run.dec.get(), pkt);
  if (sent < 0 && !pkt) {
    run.ended = true;
    return;
  }
  while (true) {
    const int rc = avcodec_receive_frame(run.dec.get(), frame);
    if (rc == AVERROR(EAGAIN)) return;
    if (rc < 0) {
      if (rc == AVERROR_EOF || !pkt) run.ended = true;
      return;
    }
    keep_decoded_frame(run, frame, pin);
    av_frame_unref(frame);
  }
}

// Puts the demuxer back after the run's last packet once windows of other runs have moved it:
// false when the file's index does not lead back to exactly that packet. (The priming request a
// seek attaches goes to the first packet read after it, which is one the run has had.)
bool resume_run(OpenAudio& file, DecodeRun& run, AVPacket* pkt) {
  if (file.reading == &run) return true;
  if (run.last_pts == AV_NOPTS_VALUE) return false;
  AVFormatContext* fmt = file.asset.fmt;
  AVStream* st = fmt->streams[file.stream];
  file.reading = nullptr;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) fmt->streams[i]->discard = AVDISCARD_DEFAULT;
  // A second early, whatever the format makes of timestamps before its first sample.
  const int64_t target = run.last_pts - av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, st->time_base);
  if (avformat_seek_file(fmt, file.stream, INT64_MIN, target, target, 0) < 0) return false;
  only_our_stream(fmt, file.stream);
  while (true) {
    if (read_ours(file, pkt) < 0) return false;
    const int64_t pts = pkt->pts;
    av_packet_unref(pkt);
    if (pts == run.last_pts) break;
    if (pts == AV_NOPTS_VALUE || pts > run.last_pts) return false;
  }
  file.reading = &run;
  return true;
}

enum class RunExtended { yes, lost_place, stopped };

// Decodes on until the run's last frame reaches `until_ts` (stream time base) or the end.
RunExtended extend_run(OpenAudio& file, DecodeRun& run, int64_t until_ts, WindowPin& pin, AVPacket* pkt,
                       AVFrame* frame) {
  if (!resume_run(file, run, pkt)) return RunExtended::lost_place;
  const size_t had = run.frames.size();
  while (!run.ended && !run.broken) {
    const int rc = read_ours(file, pkt);
    if (rc == AVERROR_EXIT) return RunExtended::stopped;  // past the window's time limit
    if (rc < 0) {
      feed_run(run, nullptr, frame, pin);
      break;
    }
    feed_run(run, pkt, frame, pin);
    av_packet_unref(pkt);
    if (run.frames.size() > had && run.frames.back().ts != AV_NOPTS_VALUE && run.frames.back().ts >= until_ts) break;
  }
  return run.broken ? RunExtended::stopped : RunExtended::yes;
}

enum class WindowSummed { complete, short_of_frames, lost_samples };

// `first_frame`: the run's frame the window's first kept sample is in, if decoded yet.
WindowSummed sum_window(const DecodeRun& run, WindowTrim trim, Sums& sums, std::optional<size_t>& first_frame) {
  sums = {};
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const DecodedFrame& f = run.frames[i];
    const auto [from, upto] = trim.place(f.ts, f.n);
    if (upto > from) {
      if (!first_frame) first_frame = i;
      if (from == 0 && upto == f.n) {
        sums.power += f.power;
        sums.samples += static_cast<uint64_t>(f.n) * f.channels;
      } else if (f.samples.empty()) {
        return WindowSummed::lost_samples;
      } else {
        sums.add(f.samples.data() + from * f.channels, static_cast<size_t>(upto - from) * f.channels);
      }
    }
    if (trim.full()) return WindowSummed::complete;
  }
  return run.ended ? WindowSummed::complete : WindowSummed::short_of_frames;
}

void forget_run(OpenAudio& file, std::list<DecodeRun>::iterator run) {
  if (file.reading == &*run) file.reading = nullptr;
  file.runs.erase(run);
}

// The window as ffmpeg's run for it measures it: the run its seek lands on, decoded here once
// and kept for the windows after it that land on the same packet.
std::optional<Sums> measure_compressed(OpenAudio& file, int64_t start_us, int64_t duration_us) {
  AVFormatContext* fmt = file.asset.fmt;
  AVStream* st = fmt->streams[file.stream];
  avf::PacketPtr pkt(av_packet_alloc());
  avf::FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return std::nullopt;
  const int64_t window_start = start_us + origin_of(fmt);

  // A run that cannot go on from where it stopped, or that has let go of samples the window
  // needs, is decoded again from its first packet.
  for (bool afresh = false;; afresh = true) {
    if (!seek_as_ffmpeg(file, start_us)) return std::nullopt;
    const int rc = read_ours(file, pkt.get());
    if (rc == AVERROR_EXIT) return std::nullopt;
    if (rc < 0) return Sums{};  // nothing after the seek: no sample in the window
    const int64_t first_pts = pkt->pts;
    const uint32_t first_skip = skip_asked(pkt.get());
    auto found = file.runs.begin();
    while (found != file.runs.end() && !(found->first_pts == first_pts && found->first_skip == first_skip)) ++found;
    if (found != file.runs.end() && afresh) {
      forget_run(file, found);
      found = file.runs.end();
    }
    WindowPin pin{av_rescale_q(window_start, AV_TIME_BASE_Q, st->time_base), st->time_base};
    if (found != file.runs.end()) {
      file.runs.splice(file.runs.begin(), file.runs, found);
      av_packet_unref(pkt.get());
    } else {
      DecodeRun fresh;
      fresh.first_pts = first_pts;
      fresh.first_skip = first_skip;
      fresh.dec = open_decoder(st);
      if (!fresh.dec || sample_rate_of(fresh.dec.get(), st) <= 0) return std::nullopt;
      while (file.runs.size() >= k_runs_per_file) forget_run(file, std::prev(file.runs.end()));
      file.runs.push_front(std::move(fresh));
      feed_run(file.runs.front(), pkt.get(), frame.get(), pin);
      av_packet_unref(pkt.get());
      file.reading = &file.runs.front();
    }
    DecodeRun& run = file.runs.front();
    const int rate = sample_rate_of(run.dec.get(), st);
    // A duration under half a sample sets no limit in ffmpeg's trim: it measures to the end.
    int64_t wanted = av_rescale(duration_us, rate, AV_TIME_BASE);
    int64_t until_ts = av_rescale_q(window_start + duration_us, AV_TIME_BASE_Q, st->time_base);
    if (wanted == 0) wanted = until_ts = std::numeric_limits<int64_t>::max();
    const WindowTrim trim(av_rescale_q(-window_start, AV_TIME_BASE_Q, st->time_base), wanted, st->time_base, rate);
    bool again = false;
    while (!again) {
      if (run.broken) return std::nullopt;
      Sums sums;
      std::optional<size_t> first_frame;
      const WindowSummed summed = sum_window(run, trim, sums, first_frame);
      if (summed == WindowSummed::complete) return sums;
      if (first_frame) pin.frame = *first_frame;
      if (summed == WindowSummed::lost_samples) {
        if (afresh) return std::nullopt;
        again = true;
        continue;
      }
      const RunExtended e = extend_run(file, run, until_ts, pin, pkt.get(), frame.get());
      if (e == RunExtended::stopped) {
        forget_run(file, file.runs.begin());
        return std::nullopt;
      }
      if (e == RunExtended::lost_place) {
        if (afresh) return std::nullopt;
        again = true;
      }
    }
  }
}

}  // namespace

WindowVolume window_mean_volume(const std::string& path, int64_t start_us, int64_t duration_us) {
  if (start_us < 0 || duration_us <= 0) return {};
  const auto file = acquire(path);
  if (!file) return {};
  const bool pcm = decodes_alone(file->asset.fmt->streams[file->stream]);
  if (!pcm && !runs_repeatable(file->asset.fmt)) return {false, std::nullopt};
  std::optional<Sums> sums;
  {
    std::lock_guard lock(file->mutex);
    file->deadline = std::chrono::steady_clock::now() + k_window_limit;
    sums = pcm ? measure(*file, start_us, duration_us) : measure_compressed(*file, start_us, duration_us);
  }
  if (!sums || sums->samples == 0) return {};
  const uint64_t mean = (sums->power + sums->samples / 2) / sums->samples;
  const double db = mean == 0 ? k_silence_db : 10.0 * std::log10(static_cast<double>(mean) / k_full_scale_power);
  // The figure as volumedetect prints it, to one decimal.
  return {true, parse_f64(fmt::format("{:.1f}", db))};
}

}  // namespace tobrel::media
