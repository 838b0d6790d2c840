#include "media/window_loudness.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/text_parse.hpp"
#include "media/avf_asset.hpp"

extern "C" {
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

struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

struct OpenAudio {
  std::string path;
  files::FileStamp stamp;
  avf::Asset asset;
  int stream = -1;
  std::mutex mutex;  // one window at a time: the demuxer has one read position
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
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

struct Sums {
  uint64_t power = 0;
  uint64_t samples = 0;
  void add(const int16_t* v, size_t n) {
    for (size_t i = 0; i < n; ++i) power += static_cast<uint64_t>(static_cast<int64_t>(v[i]) * v[i]);
    samples += n;
  }
};

// Decodes from the seek point and sums the window's samples: sample positions at the stream's
// rate, 0 at the window's start, `duration_us` worth of them from the first one kept.
std::optional<Sums> measure(OpenAudio& file, int64_t start_us, int64_t duration_us) {
  AVFormatContext* fmt = file.asset.fmt;
  AVStream* st = fmt->streams[file.stream];
  file.deadline = std::chrono::steady_clock::now() + k_window_limit;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return std::nullopt;
  avf::CodecCtxPtr dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return std::nullopt;
  dec->pkt_timebase = st->time_base;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return std::nullopt;
  const int rate = dec->sample_rate > 0 ? dec->sample_rate : st->codecpar->sample_rate;
  if (rate <= 0) return std::nullopt;

  for (unsigned i = 0; i < fmt->nb_streams; ++i) fmt->streams[i]->discard = AVDISCARD_DEFAULT;
  const int64_t origin_us = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
  const int64_t seek_to = start_us + origin_us;
  // ffmpeg seeks to the picture's keyframe before the window; PCM samples are the same from any
  // packet, so this starts at the window's own.
  const int64_t at = av_rescale_q(seek_to, AV_TIME_BASE_Q, st->time_base);
  const int sought = avformat_seek_file(fmt, file.stream, INT64_MIN, at, at, 0);
  if (sought < 0) {
    // ffmpeg goes on from where a fresh open stands: the start.
    if (avformat_seek_file(fmt, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0) return std::nullopt;
  }
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != file.stream) fmt->streams[i]->discard = AVDISCARD_ALL;

  // Timestamps moved so that the window starts at 0, then counted in samples.
  const int64_t shift = av_rescale_q(-(start_us + origin_us), AV_TIME_BASE_Q, st->time_base);
  // A duration under half a sample sets no limit in ffmpeg's trim: it measures to the end.
  int64_t wanted = av_rescale(duration_us, rate, AV_TIME_BASE);
  if (wanted == 0) wanted = std::numeric_limits<int64_t>::max();
  const AVRational sample_tb{1, rate};

  avf::PacketPtr pkt(av_packet_alloc());
  avf::FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return std::nullopt;
  SwrPtr swr;
  AVSampleFormat swr_in = AV_SAMPLE_FMT_NONE;
  std::vector<int16_t> converted;
  std::optional<int64_t> next_pos;
  Sums sums;
  int64_t kept = 0;
  bool draining = false, done = false;

  auto take = [&](AVFrame* f) -> bool {
    const int channels = f->ch_layout.nb_channels;
    const int n = f->nb_samples;
    if (channels <= 0 || n <= 0) return true;
    int64_t pos;
    if (f->best_effort_timestamp != AV_NOPTS_VALUE)
      pos = av_rescale_q(f->best_effort_timestamp + shift, st->time_base, sample_tb);
    else
      pos = next_pos.value_or(0);
    // Consecutive frames continue each other's sample count, as ffmpeg keeps them.
    if (next_pos && std::llabs(pos - *next_pos) <= 1) pos = *next_pos;
    next_pos = pos + n;
    const int64_t from = std::max<int64_t>(0, -pos);
    if (from >= n) return true;
    const int64_t remaining = wanted - kept;
    const int64_t upto = remaining >= n - from ? n : from + remaining;
    if (upto <= from) return false;
    const int16_t* samples = nullptr;
    const auto format = static_cast<AVSampleFormat>(f->format);
    if (format == AV_SAMPLE_FMT_S16) {
      samples = reinterpret_cast<const int16_t*>(f->data[0]);
    } else {
      if (!swr || swr_in != format) {
        SwrContext* s = nullptr;
        if (swr_alloc_set_opts2(&s, &f->ch_layout, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout, format,
                                f->sample_rate, 0, nullptr) < 0 ||
            swr_init(s) < 0) {
          swr_free(&s);
          return false;
        }
        swr.reset(s);
        swr_in = format;
      }
      converted.resize(static_cast<size_t>(n) * channels);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
      if (swr_convert(swr.get(), out, n, const_cast<const uint8_t**>(f->extended_data), n) != n) return false;
      samples = converted.data();
    }
    sums.add(samples + from * channels, static_cast<size_t>(upto - from) * channels);
    kept += upto - from;
    return kept < wanted;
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

}  // namespace

WindowVolume window_mean_volume(const std::string& path, int64_t start_us, int64_t duration_us) {
  if (start_us < 0 || duration_us <= 0) return {};
  const auto file = acquire(path);
  if (!file) return {};
  if (!decodes_alone(file->asset.fmt->streams[file->stream])) return {false, std::nullopt};
  std::optional<Sums> sums;
  {
    std::lock_guard lock(file->mutex);
    sums = measure(*file, start_us, duration_us);
  }
  if (!sums || sums->samples == 0) return {};
  const uint64_t mean = (sums->power + sums->samples / 2) / sums->samples;
  const double db = mean == 0 ? k_silence_db : 10.0 * std::log10(static_cast<double>(mean) / k_full_scale_power);
  // The figure as volumedetect prints it, to one decimal.
  return {true, parse_f64(fmt::format("{:.1f}", db))};
}

}  // namespace tobrel::media
