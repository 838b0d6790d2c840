// Clip facts of the system-media layer: metadata, clip info, timecode text, registration.
#include "media/avf_bridge.hpp"

#include "timebase/timebase.hpp"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "common/files.hpp"
#include "common/log.hpp"
#include "media/avf_asset.hpp"
#include "media/bridge_common.hpp"

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/timecode.h>
}

namespace tobrel::media::avf {

// The container's duration comes first, in AV_TIME_BASE units (microseconds); failing that, the
// video stream's own, in its time base. Zero means unknown. Both paths need an open asset, and the
// fallback dereferences video(), so call this after open_asset has returned 0.
double Asset::duration_secs() const {
  if (fmt->duration > 0) return static_cast<double>(fmt->duration) / AV_TIME_BASE;
  AVStream* st = video();
  if (st->duration > 0) return static_cast<double>(st->duration) * av_q2d(st->time_base);
  return 0.0;
}

void route_libav_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback([](void* avcl, int level, const char* fmt, va_list vl) {
      // libav hands a custom callback messages of every level, so the limit set above has to be
      // applied here.
      if (level > av_log_get_level()) return;
      char line[1024];
      int prefix = 1;
      // Longer messages are cut to fit the buffer and stay terminated, so the text compared below
      // is at most 1023 characters.
      av_log_format_line(avcl, level, fmt, vl, line, sizeof line, &prefix);
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.empty()) return;
      // Demuxers repeat one complaint per packet; each distinct text is said once.
      static std::mutex mu;
      static std::set<std::string> said;
      {
        std::lock_guard lock(mu);
        // The size is tested before the insert, so the set stops growing at 512 texts. From then
        // on nothing from libav is logged, not even a new text.
        if (said.size() >= 512 || !said.insert(text).second) return;
      }
      tobrel::log_line("[libav]", text);
    });
  });
}

// The context belongs to the asset as soon as it is opened, so the later returns of 2 and 3 need
// no cleanup: the caller's Asset closes it when it goes out of scope.
int open_asset(const char* path, Asset& asset) {
  // A FIFO would hold avformat_open_input for ever.
  if (!tobrel::files::check_regular_file(path)) return 2;
  route_libav_log();
  AVDictionary* opts = nullptr;
  // The whitelist also binds whatever a demuxer opens on its own, such as the entries of a
  // playlist, which the "file:" prefix on the path cannot reach.
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  std::string url = std::string("file:") + path;
  int rc = avformat_open_input(&asset.fmt, url.c_str(), nullptr, &opts);
  // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
  // success and failure alike.
  av_dict_free(&opts);
  if (rc < 0) {
    asset.fmt = nullptr;
    return 2;
  }
  if (avformat_find_stream_info(asset.fmt, nullptr) < 0) return 2;
  for (unsigned i = 0; i < asset.fmt->nb_streams; ++i) {
    AVStream* st = asset.fmt->streams[i];
    // Cover art shows up as a video stream. Skipping it makes a sound file with a cover picture
    // answer 3 rather than pass as a clip.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      asset.video_index = static_cast<int>(i);
      return 0;
    }
  }
  return 3;
}

std::string fourcc_text(uint32_t tag) {
  if (tag == 0) return {};
  std::string s;
  // The lowest byte is the first character: 0x64636d74 gives 0x74, 0x6d, 0x63, 0x64, which is
  // "tmcd". Bytes are not checked for being printable.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((tag >> (8 * i)) & 0xff));
  return s;
}

}  // namespace tobrel::media::avf

namespace {

using namespace tobrel::media;
using tobrel::logf;

constexpr uint32_t k_tmcd = MKTAG('t', 'm', 'c', 'd');

bool path_is_utf8(const char* p) { return is_utf8_text(p); }

float nominal_fps(const AVStream* st) {
  // The average rate is preferred, with libav's guessed base rate as the stand-by. 24000/1001
  // gives about 23.976; 0 tells callers that the rate is unknown.
  AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  return r.num > 0 && r.den > 0 ? static_cast<float>(av_q2d(r)) : 0.0f;
}

// The count of meaningful bits wins over the storage size, so 24-bit sound kept in 32-bit samples
// reports 24. The codec's fixed sample size comes next; compressed codecs such as AAC have none
// and fall through to the container's figure, or 0.
uint32_t bits_of(const AVCodecParameters* p) {
  if (p->bits_per_raw_sample > 0) return static_cast<uint32_t>(p->bits_per_raw_sample);
  int b = av_get_bits_per_sample(p->codec_id);
  if (b > 0) return static_cast<uint32_t>(b);
  return p->bits_per_coded_sample > 0 ? static_cast<uint32_t>(p->bits_per_coded_sample) : 0;
}

int tmcd_stream(const AVFormatContext* fmt) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (fmt->streams[i]->codecpar->codec_tag == k_tmcd) return static_cast<int>(i);
  return -1;
}

// The first sample of the timecode track: its start frame number.
bool first_timecode_sample(AVFormatContext* fmt, int index, int64_t& frame_number) {
  // Discarding the other streams lets the demuxer skip their packets, so the search need not read
  // through the pictures. The flags are put back at the end but the read position is not: the
  // context is no longer at its start afterwards.
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    fmt->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  AVPacket* pkt = av_packet_alloc();
  bool found = false;
  // The limit bounds the search when a demuxer still delivers packets of other streams.
  for (int reads = 0; reads < 4096 && av_read_frame(fmt, pkt) >= 0; ++reads) {
    if (pkt->stream_index != index) {
      av_packet_unref(pkt);
      continue;
    }
    if (pkt->size == 8) {
      frame_number = static_cast<int64_t>(AV_RB64(pkt->data));
    } else if (pkt->size == 4) {
      frame_number = static_cast<int64_t>(AV_RB32(pkt->data));
    } else {
      logf("[avf_bridge]", "unexpected timecode sample length: {}", pkt->size);
      // A sample of an unexpected size still counts as found, with frame 0, so the caller gets a
      // start of zero rather than no timecode.
      frame_number = 0;
    }
    found = true;
    av_packet_unref(pkt);
    break;
  }
  av_packet_free(&pkt);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) fmt->streams[i]->discard = AVDISCARD_DEFAULT;
  return found;
}

bool timecode_from_track(AVFormatContext* fmt, char out[32]) {
  int index = tmcd_stream(fmt);
  if (index < 0) {
    logf("[avf_bridge]", "no AVMediaTypeTimecode track on asset");
    return false;
  }
  const AVCodecParameters* par = fmt->streams[index]->codecpar;
  // The bytes used here are the flags at 4 to 7 and the frame quanta at 16, hence the minimum of
  // 17. avf_read_clip_info also takes the timescale at 8 and the frame duration at 12.
  if (!par->extradata || par->extradata_size < 17) {
    logf("[avf_bridge]", "timecode track has no format descriptions");
    return false;
  }
  uint32_t quanta = par->extradata[16];
  uint32_t flags = AV_RB32(par->extradata + 4);
  if (quanta == 0) {
    logf("[avf_bridge]", "timecode format description frame_quanta=0");
    return false;
  }
  int64_t n = 0;
  if (!first_timecode_sample(fmt, index, n)) {
    logf("[avf_bridge]", "timecode track has no first sample");
    return false;
  }
  format_frame_timecode(n, quanta, (flags & 1) != 0, out);
  return out[0] != '\0';
}

// The first tag whose key holds "timecode" (any case) with a text of 1 to 31 characters.
bool timecode_from_tags(const AVDictionary* dict, char out[32]) {
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last entry back
  // in steps to the next.
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = e->key;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t len = std::strlen(e->value);
    if (key.find("timecode") != std::string::npos && len >= 1 && len <= 31) {
      // At most 31 characters plus the terminator, which exactly fills the 32-byte buffer.
      std::memcpy(out, e->value, len + 1);
      return true;
    }
  }
  return false;
}

int fail_with(int code, const char* text, char* message, long long len) {
  copy_bridge_message(text, message, len);
  return code;
}

const char* open_failure_text(int rc) {
  return rc == 2 ? "AVURLAsset reports not readable" : "no video track";
}

// Adds to what the caller passes in, so the arguments must start at zero. Channels are summed over
// the tracks: two stereo tracks and a mono one give 5. Rate and bits each come from the first
// track that states them.
void audio_facts(const AVFormatContext* fmt, uint32_t& channels, uint32_t& rate, uint32_t& bits,
                 int32_t& tracks) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* p = fmt->streams[i]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    ++tracks;
    channels += static_cast<uint32_t>(std::max(0, p->ch_layout.nb_channels));
    if (rate == 0 && p->sample_rate > 0) rate = static_cast<uint32_t>(p->sample_rate);
    if (bits == 0) bits = bits_of(p);
  }
}

// Timecode facts of clip info from a text tag (MXF timecode components, format tags).
void clip_timecode_from_tag(const AVFormatContext* fmt, const AVStream* video, AvfClipInfo* out) {
  // The container's tag goes before the video stream's. Each early return leaves the caller's
  // defaults in place, including a start frame of -1.
  const AVDictionaryEntry* e = av_dict_get(fmt->metadata, "timecode", nullptr, 0);
  if (!e) e = av_dict_get(video->metadata, "timecode", nullptr, 0);
  if (!e) return;
  AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return;
  AVTimecode tc;
  if (av_timecode_init_from_string(&tc, rate, e->value, nullptr) < 0) return;
  // A frame lasts the inverse of the rate, so the terms swap: 24000/1001 fps is stored as value
  // 1001 over timescale 24000.
  out->tc_frame_duration_value = rate.den;
  out->tc_frame_duration_timescale = rate.num;
  out->tc_frame_quanta = tc.fps;
  out->tc_flags = (tc.flags & AV_TIMECODE_FLAG_DROPFRAME) ? 1u : 0u;
  // The text becomes a frame count: "01:00:00:00" at 25 fps gives 90000.
  out->start_frame_number = tc.start;
}

}  // namespace

extern "C" {

void format_frame_timecode(int64_t n, uint32_t quanta, bool drop, char out[32]) {
  if (quanta == 0) {
    out[0] = '\0';
    return;
  }
  // A timecode track counts whole frames of its quanta; drop frame is the 1000/1001 rate's rule.
  const bool df = drop && (quanta == 30 || quanta == 60);
  namespace timebase = tobrel::timebase;
  // With the drop flag, quanta 30 becomes 30000/1001 and 60 becomes 60000/1001. Any other quanta
  // ignores the flag and counts at its whole rate.
  const timebase::Rate rate = df ? timebase::Rate{int64_t{quanta} * 1000, 1001} : timebase::Rate{quanta, 1};
  std::snprintf(out, 32, "%s", timebase::timecode_at(n, rate, df).text().c_str());
}

int avf_register_pro_workflow(uint64_t* out_micros) {
  if (out_micros) *out_micros = 0;
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished. The time goes to the caller that
  // did the work; the others keep the 0 written above. Capturing by reference is sound because the
  // lambda runs within this call.
  std::call_once(once, [&] {
    auto start = std::chrono::steady_clock::now();
    // The libav readers and decoders are linked in; registering means making sure the
    // library's tables are built before the first concurrent open.
    void* it = nullptr;
    while (av_demuxer_iterate(&it)) {
    }
    it = nullptr;
    while (av_codec_iterate(&it)) {
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start).count();
    if (out_micros) *out_micros = static_cast<uint64_t>(ns) / 1000;
  });
  return 0;
}

// Returns 1 for bad arguments, or open_asset's 2 or 3. A clip without a timecode is still a
// success, with an empty start_timecode.
int avf_read_metadata(const char* path, AvfMetadataRecord* out, char* message, long long len) {
  if (!path || !out) return fail_with(1, "avf_read_metadata: null arguments", message, len);
  std::memset(out, 0, sizeof *out);
  if (!path_is_utf8(path)) return fail_with(1, "avf_read_metadata: path not UTF-8", message, len);
  avf::Asset asset;
  if (int rc = avf::open_asset(path, asset)) return fail_with(rc, open_failure_text(rc), message, len);
  AVStream* v = asset.video();
  out->width = static_cast<uint32_t>(std::max(0, v->codecpar->width));
  out->height = static_cast<uint32_t>(std::max(0, v->codecpar->height));
  out->nominal_fps = nominal_fps(v);
  double dur = asset.duration_secs();
  // Adding 0.5 rounds to the nearest frame: 10 s at 23.976 is 239.76, stored as 240. Without a
  // duration or a rate the count stays 0.
  if (dur > 0 && out->nominal_fps > 0)
    out->frame_count = static_cast<uint64_t>(dur * out->nominal_fps + 0.5);
  int32_t tracks = 0;
  audio_facts(asset.fmt, out->audio_channels, out->audio_sample_rate, out->audio_bits, tracks);

  // The timecode track outranks the tags, and the container's tags outrank those of single
  // streams; the first hit ends the search.
  if (timecode_from_track(asset.fmt, out->start_timecode)) return 0;
  if (timecode_from_tags(asset.fmt->metadata, out->start_timecode)) {
    logf("[avf_bridge]", "TC from commonMetadata: {}", out->start_timecode);
    return 0;
  }
  for (unsigned i = 0; i < asset.fmt->nb_streams; ++i) {
    if (timecode_from_tags(asset.fmt->streams[i]->metadata, out->start_timecode)) {
      logf("[avf_bridge]", "TC from quicktimeMetadata: {}", out->start_timecode);
      return 0;
    }
  }
  out->start_timecode[0] = '\0';
  logf("[avf_bridge]", "no start timecode found by any method");
  return 0;
}

int avf_read_clip_info(const char* path, AvfClipInfo* out, char* message, long long len) {
  if (!path || !out) return fail_with(1, "avf_read_clip_info: null arguments", message, len);
  std::memset(out, 0, sizeof *out);
  // Zero is a valid count and a valid start frame, so -1 marks these two as unknown; it has to be
  // set after the memset.
  out->encoded_sample_count = -1;
  out->start_frame_number = -1;
  if (!path_is_utf8(path)) return fail_with(1, "avf_read_clip_info: path not UTF-8", message, len);
  avf::Asset asset;
  if (int rc = avf::open_asset(path, asset)) return fail_with(rc, open_failure_text(rc), message, len);
  AVStream* v = asset.video();
  std::string tag = avf::fourcc_text(v->codecpar->codec_tag);
  // No terminator is written; a zero tag copies nothing and leaves the field zeroed.
  std::memcpy(out->codec_fourcc, tag.data(), std::min<size_t>(tag.size(), 4));
  out->width = v->codecpar->width;
  out->height = v->codecpar->height;
  if (v->duration > 0 && v->time_base.den > 0) {
    // Value over timescale is the length in seconds: 240240 ticks of 1/24000 give 240240 / 24000,
    // or 10.01 s.
    out->duration_value = v->duration * v->time_base.num;
    out->duration_timescale = v->time_base.den;
  }
  // The stream's frame count is passed on for MXF alone; other containers keep -1.
  if (v->nb_frames > 0 && std::strstr(asset.fmt->iformat->name, "mxf"))
    out->encoded_sample_count = v->nb_frames;

  int tc = tmcd_stream(asset.fmt);
  // The presence of a timecode track settles the source: tags are consulted only when there is
  // none, even if the track's description is too short to use.
  if (tc >= 0) {
    const AVCodecParameters* par = asset.fmt->streams[tc]->codecpar;
    if (par->extradata && par->extradata_size >= 17) {
      out->tc_flags = AV_RB32(par->extradata + 4);
      out->tc_frame_duration_timescale = static_cast<int32_t>(AV_RB32(par->extradata + 8));
      out->tc_frame_duration_value = AV_RB32(par->extradata + 12);
      out->tc_frame_quanta = par->extradata[16];
      int64_t n = 0;
      if (first_timecode_sample(asset.fmt, tc, n)) out->start_frame_number = n;
    }
  } else {
    clip_timecode_from_tag(asset.fmt, v, out);
  }
  uint32_t channels = 0, rate = 0, bits = 0;
  audio_facts(asset.fmt, channels, rate, bits, out->audio_track_count);
  out->audio_channel_sum = static_cast<int32_t>(channels);
  return 0;
}

// Reports VERSION_ID from /etc/os-release: "22.04" gives 22, 4 and 0. Parts that are absent, or a
// file that cannot be read, give 0, and the return value is 0 regardless. Each output pointer may
// be null.
int avf_macos_version(int32_t* major, int32_t* minor, int32_t* patch) {
  int32_t parts[3] = {0, 0, 0};
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    std::erase(v, '"');
    std::sscanf(v.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    break;
  }
  if (major) *major = parts[0];
  if (minor) *minor = parts[1];
  if (patch) *patch = parts[2];
  return 0;
}

}  // extern "C"
