// JPEG stills for every bridge: packed 8-bit pixels → YUVJ420P → libavcodec's mjpeg encoder.
#include <memory>

#include "common/files.hpp"
#include "media/avf_asset.hpp"
#include "media/bridge_common.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace tobrel::media {

namespace {

// Lossy quality 0.8 of the platform's image writer, as an mjpeg quantiser scale.
constexpr int k_jpeg_qscale = 4;


// The x layouts map to formats whose fourth byte is ignored, while rgba names it as alpha. The
// return after the switch covers a value outside the enum.
AVPixelFormat source_format(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::rgba: return AV_PIX_FMT_RGBA;
    case PixelLayout::rgbx: return AV_PIX_FMT_RGB0;
    case PixelLayout::bgrx: return AV_PIX_FMT_BGR0;
  }
  return AV_PIX_FMT_RGBA;
}

}  // namespace

std::string write_jpeg(const std::string& path, const uint8_t* pixels, uint32_t width,
                       uint32_t height, size_t stride, PixelLayout layout) {
  if (!pixels || width == 0 || height == 0) return "empty image";
  avf::route_libav_log();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return "no mjpeg encoder";
  avf::CodecCtxPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return "out of memory";
  ctx->width = static_cast<int>(width);
  ctx->height = static_cast<int>(height);
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  // The encoder will not open without a time base; a single still has no timing, so the value does
  // not affect the picture.
  ctx->time_base = AVRational{1, 25};
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  // With the QSCALE flag set, the encoder works at a fixed quantiser, given in lambda units: the
  // scale times FF_QP2LAMBDA. The same value goes on the frame below, as quality is also read per
  // frame.
  ctx->global_quality = FF_QP2LAMBDA * k_jpeg_qscale;
  ctx->color_range = AVCOL_RANGE_JPEG;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return "mjpeg encoder did not open";

  avf::FramePtr frame(av_frame_alloc());
  if (!frame) return "out of memory";
  frame->format = AV_PIX_FMT_YUVJ420P;
  frame->width = ctx->width;
  frame->height = ctx->height;
  // Alignment 0 lets libav choose, so rows may be padded; the conversion below therefore uses
  // linesize and not the width.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return "out of memory";
  frame->quality = ctx->global_quality;
  frame->pict_type = AV_PICTURE_TYPE_I;

  // Source and target sizes are equal, so this changes only the pixel format and the chroma
  // resolution. The context is a raw pointer and has to be freed by hand before any later return.
  SwsContext* sws = sws_getContext(ctx->width, ctx->height, source_format(layout), ctx->width,
                                   ctx->height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
  if (!sws) return "scale context failed";
  const uint8_t* src[4] = {pixels, nullptr, nullptr, nullptr};
  int src_stride[4] = {static_cast<int>(stride), 0, 0, 0};
  sws_scale(sws, src, src_stride, 0, ctx->height, frame->data, frame->linesize);
  sws_freeContext(sws);

  avf::PacketPtr pkt(av_packet_alloc());
  if (!pkt) return "out of memory";
  if (avcodec_send_frame(ctx.get(), frame.get()) < 0) return "mjpeg encoding failed";
  // A null frame marks the end of input, so the encoder hands over what it still holds and the
  // loop below comes to an end.
  avcodec_send_frame(ctx.get(), nullptr);
  std::string bytes;
  while (avcodec_receive_packet(ctx.get(), pkt.get()) == 0) {
    bytes.append(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
    av_packet_unref(pkt.get());
  }
  // The loop stops on errors as well as at the end, so a failed encode shows up here as an empty
  // result.
  if (bytes.empty()) return "mjpeg encoder produced nothing";
  auto written = files::write_file_atomically(path, bytes);
  if (!written) return written.error();
  return {};
}

}  // namespace tobrel::media
