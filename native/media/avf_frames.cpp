// Decoded pictures of the system-media layer: the decoder probe, thumbnails and frames at a
// time, each decoded near its time, turned upright by the track's display matrix, scaled and
// written as JPEG.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/avf_asset.hpp"
#include "media/avf_bridge.hpp"
#include "media/bridge_common.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace tobrel::media;


// Filled by decode_near when it returns null. The code stays 0 except for a missing decoder, which
// lets avf_probe_video_decoder report that case apart from a decode that failed.
struct DecodeFailure {
  int status = 0;
  std::string message;
  int64_t code = 0;
};

// Clockwise quarter turns that make the stored picture upright.
int upright_turns(const AVStream* st) {
  const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!m) return 0;
  // The library gives a counterclockwise angle, so the sign is flipped. The result is rounded to a
  // quarter turn and wrapped into 0..3: a reported 90 becomes -90, then 270, then 3 turns, while a
  // reported -90 gives 1.
  double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
  // A singular matrix has no angle and comes back as NaN; the picture is then left as stored.
  if (std::isnan(angle)) return 0;
  long deg = std::lround(angle / 90.0) * 90;
  return static_cast<int>(((deg % 360) + 360) % 360 / 90);
}

// Decodes the first frame at or after time - tolerance_before (the last frame when the file
// ends first).
avf::FramePtr decode_near(avf::Asset& asset, double time_secs, double tolerance_before, DecodeFailure& f) {
  AVStream* st = asset.video();
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    std::string tag = avf::fourcc_text(st->codecpar->codec_tag);
    f = {4, "no decoder for " + (tag.empty() ? std::string("this") : "'" + tag + "'") +
                " video in this computer's media libraries",
         k_avf_decoder_missing_code};
    return nullptr;
  }
  avf::CodecCtxPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
    f = {4, "AVAssetImageGenerator failed", 0};
    return nullptr;
  }
  // Zero lets the library choose the thread count. Slice threads add no output delay, whereas
  // frame threads hold back a frame per extra thread, which costs time when one picture is wanted.
  ctx->thread_count = 0;
  ctx->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    f = {4, "the video decoder did not open", 0};
    return nullptr;
  }
  // The demuxer drops packets of the other streams early, so audio and data are not handed to the
  // loop below.
  for (unsigned i = 0; i < asset.fmt->nb_streams; ++i)
    asset.fmt->streams[i]->discard =
        static_cast<int>(i) == asset.video_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

  const double tb = av_q2d(st->time_base);
  const double start = st->start_time != AV_NOPTS_VALUE ? st->start_time * tb : 0.0;
  // Frames before the asked time are accepted only within the tolerance; decoding runs on
  // from the keyframe, so a still is the frame at its time rather than the keyframe before it.
  const double want = start + std::max(0.0, time_secs - tolerance_before);
  // Seeking backward lands on a keyframe at or before the time, where decoding can begin.
  // Timestamps need not begin at zero, hence the offset: a stream starting at 2 s, asked for 5 s,
  // seeks to 7 s, expressed in time base ticks.
  if (time_secs > 0)
    av_seek_frame(asset.fmt, asset.video_index, static_cast<int64_t>((start + time_secs) / tb),
                  AVSEEK_FLAG_BACKWARD);

  avf::PacketPtr pkt(av_packet_alloc());
  avf::FramePtr frame(av_frame_alloc()), last;
  bool draining = false;
  while (true) {
    if (!draining) {
      int rc = av_read_frame(asset.fmt, pkt.get());
      if (rc < 0) {
        // The null packet puts the decoder in drain mode, so frames it still holds for reordering
        // come out before AVERROR_EOF ends the search.
        draining = true;
        avcodec_send_packet(ctx.get(), nullptr);
      } else {
        if (pkt->stream_index == asset.video_index) avcodec_send_packet(ctx.get(), pkt.get());
        av_packet_unref(pkt.get());
      }
    }
    // Emptying the decoder after each packet leaves it room to accept the next one.
    while (true) {
      int rc = avcodec_receive_frame(ctx.get(), frame.get());
      if (rc == AVERROR_EOF) {
        if (last) return last;
        f = {4, "AVAssetImageGenerator failed", 0};
        return nullptr;
      }
      if (rc < 0) break;
      int64_t pts = frame->best_effort_timestamp;
      // With a start of 0, time 10 and tolerance 0.02, want is 9.98: at 25 fps the frame at 9.96
      // is passed over and the one at 10.00 returned. The small epsilon absorbs rounding in the
      // tick conversion, and a frame without a timestamp is taken as it comes.
      if (pts == AV_NOPTS_VALUE || pts * tb >= want - 1e-9) return frame;
      // The clone holds its own reference to the picture buffers, so it outlives the unref of the
      // reused frame and can serve as the answer at end of file.
      last.reset(av_frame_clone(frame.get()));
      av_frame_unref(frame.get());
    }
  }
}

// Upright picture in tightly packed RGBA, so a row is width * 4 bytes.
struct Still {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

// Scales the decoded frame so the upright picture is out_width wide, then turns it upright.
int scale_upright(const AVFrame* frame, int turns, uint32_t out_width_or_zero, Still& out,
                  std::string& msg) {
  // An odd number of turns swaps the axes: dw and dh are the upright size, sw and sh further down
  // the size before turning. A stored 1920x1080 with one turn is 1080x1920 upright; for width 240
  // the height is 427, so the scaler produces 427x240. Scaling first means fewer pixels to turn.
  const bool sideways = turns % 2 == 1;
  const uint32_t dw = static_cast<uint32_t>(sideways ? frame->height : frame->width);
  const uint32_t dh = static_cast<uint32_t>(sideways ? frame->width : frame->height);
  if (dw == 0 || dh == 0) {
    msg = "decoded image has zero dimensions";
    return 5;
  }
  const uint32_t ow = out_width_or_zero;
  // A very wide picture could round to height 0, which the scaler and the JPEG could not use, so
  // one row is the least.
  const uint32_t oh = std::max<uint32_t>(
      1, static_cast<uint32_t>(static_cast<double>(dh) / dw * ow + 0.5));
  const int sw = static_cast<int>(sideways ? oh : ow), sh = static_cast<int>(sideways ? ow : oh);
  SwsContext* sws = sws_getContext(frame->width, frame->height,
                                   static_cast<AVPixelFormat>(frame->format), sw, sh,
                                   AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws) {
    msg = "scale context failed";
    return 6;
  }
  std::vector<uint8_t> scaled(static_cast<size_t>(sw) * sh * 4);
  uint8_t* dst[4] = {scaled.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {sw * 4, 0, 0, 0};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
  sws_freeContext(sws);

  out.width = ow;
  out.height = oh;
  if (turns == 0) {
    out.rgba = std::move(scaled);
    return 0;
  }
  out.rgba.resize(static_cast<size_t>(ow) * oh * 4);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      uint32_t nx, ny;
      // Clockwise mapping from scaled (x, y) to upright (nx, ny). With one turn and sh = 240, the
      // stored top left (0, 0) goes to (239, 0), the top right.
      if (turns == 1) { nx = static_cast<uint32_t>(sh - 1 - y); ny = static_cast<uint32_t>(x); }
      else if (turns == 2) { nx = static_cast<uint32_t>(sw - 1 - x); ny = static_cast<uint32_t>(sh - 1 - y); }
      else { nx = static_cast<uint32_t>(y); ny = static_cast<uint32_t>(sw - 1 - x); }
      std::memcpy(&out.rgba[(static_cast<size_t>(ny) * ow + nx) * 4],
                  &scaled[(static_cast<size_t>(y) * sw + x) * 4], 4);
    }
  }
  return 0;
}

enum class Sizing { thumbnail, requested };

// Shared path of both JPEG exports. The status tells the stage that failed: 1 arguments, 2
// opening, 3 duration, 4 decoding, 5 or 6 scaling, 8 writing. For a thumbnail, time_secs and
// requested are ignored.
int still_to_jpeg(const char* fn, const char* path, const char* jpeg, double time_secs,
                  double tolerance, Sizing sizing, uint32_t requested, char* message, long long len) {
  if (!path || !jpeg) {
    copy_bridge_message(std::string(fn) + ": null arguments", message, len);
    return 1;
  }
  if (!is_utf8_text(path) || !is_utf8_text(jpeg)) {
    copy_bridge_message("paths not UTF-8", message, len);
    return 1;
  }
  avf::Asset asset;
  if (int rc = avf::open_asset(path, asset)) {
    copy_bridge_message(rc == 2 ? "asset not readable" : "no video track", message, len);
    return 2;
  }
  const double duration = asset.duration_secs();
  // Written as a negated comparison so that a NaN duration is refused as well.
  if (!(duration > 0)) {
    copy_bridge_message("asset duration is zero", message, len);
    return 3;
  }
  double t = sizing == Sizing::thumbnail ? duration / 2 : std::clamp(time_secs, 0.0, duration);
  // std::clamp passes a NaN time through unchanged, so it is turned into the start of the clip
  // here.
  if (std::isnan(t)) t = 0;
  DecodeFailure failure;
  avf::FramePtr frame = decode_near(asset, t, tolerance, failure);
  if (!frame) {
    copy_bridge_message(failure.message, message, len);
    return 4;
  }
  const int turns = upright_turns(asset.video());
  const uint32_t upright_width = static_cast<uint32_t>(turns % 2 ? frame->height : frame->width);
  const uint32_t ow = sizing == Sizing::thumbnail ? 240u
                                                  : avf_frame_output_width(requested, upright_width);
  Still still;
  std::string msg;
  if (int rc = scale_upright(frame.get(), turns, ow, still, msg)) {
    copy_bridge_message(msg, message, len);
    return rc;
  }
  std::string err = write_jpeg(jpeg, still.rgba.data(), still.width, still.height,
                               static_cast<size_t>(still.width) * 4, PixelLayout::rgba);
  if (!err.empty()) {
    copy_bridge_message("JPEG finalize failed: " + err, message, len);
    return 8;
  }
  return 0;
}

}  // namespace

namespace tobrel::media {

// The image width is applied last and can undercut the lower limit: a 40 pixel wide image gives
// 40, not 64.
uint32_t avf_frame_output_width(uint32_t requested_width, uint32_t image_width) {
  return std::min(frame_grab_width(requested_width), image_width);
}

}  // namespace tobrel::media

extern "C" {

int avf_probe_video_decoder(const char* path, int64_t* out_code, char* message, long long len) {
  if (out_code) *out_code = 0;
  if (!path) {
    copy_bridge_message("avf_probe_video_decoder: null path", message, len);
    return 1;
  }
  if (!is_utf8_text(path)) {
    copy_bridge_message("avf_probe_video_decoder: path not UTF-8", message, len);
    return 1;
  }
  avf::Asset asset;
  if (int rc = avf::open_asset(path, asset)) {
    copy_bridge_message(rc == 2 ? "AVURLAsset reports not readable" : "no video track", message, len);
    return rc;
  }
  const double duration = asset.duration_secs();
  if (!(duration > 0)) {
    copy_bridge_message("asset duration is zero", message, len);
    return 3;
  }
  DecodeFailure failure;
  // With a tolerance of one second and a time of at most one second, the wanted time falls back to
  // the stream's start, so the first decoded frame from there on is proof enough. A 10 s clip
  // seeks to 1 s, a 0.4 s clip to 0.4 s.
  avf::FramePtr frame = decode_near(asset, std::min(duration, 1.0), 1.0, failure);
  if (!frame) {
    copy_bridge_message(failure.message, message, len);
    if (out_code) *out_code = failure.code;
    return 4;
  }
  return 0;
}

int avf_extract_thumbnail(const char* path, const char* jpeg_path, char* message, long long len) {
  return still_to_jpeg("avf_extract_thumbnail", path, jpeg_path, 0, 0.02, Sizing::thumbnail, 0,
                       message, len);
}

int avf_extract_frame_at_time(const char* path, uint32_t width, const char* jpeg_path,
                              char* message, long long len, double time_secs) {
  return still_to_jpeg("avf_extract_frame_at_time", path, jpeg_path, time_secs, 0.02,
                       Sizing::requested, width, message, len);
}

}  // extern "C"
