#pragma once
// An opened media file for the avf_ functions (internal to native/media).
#include <string>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tobrel::media::avf {

struct CodecCtxFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecCtxPtr = std::unique_ptr<AVCodecContext, CodecCtxFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct Asset {
  AVFormatContext* fmt = nullptr;
  int video_index = -1;
  Asset() = default;
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;
  ~Asset() {
    if (fmt) avformat_close_input(&fmt);
  }
  AVStream* video() const { return fmt->streams[video_index]; }
  double duration_secs() const;
};

// 0, 2 (not readable) or 3 (no video track). The path is opened as a file, never as another
// protocol, whatever its text.
int open_asset(const char* path, Asset& asset);

// Sends libav's own diagnostics through the program's log (errors only), once.
void route_libav_log();

// Four characters of a codec tag, first byte first; empty for a zero tag.
std::string fourcc_text(uint32_t tag);

}  // namespace tobrel::media::avf
