#include "commands/metadata/clip_probe.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "commands/metadata/ffprobe_reader.hpp"
#include "process/ffprobe_run.hpp"
#include "common/files.hpp"
#include "media/avf_asset.hpp"

namespace tobrel::media {

namespace {

const AVStream* first_video(const AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return ctx->streams[i];
  return nullptr;
}

}  // namespace

std::optional<ClipProbe> probe_clip(const std::string& path) {
  if (!files::check_regular_file(path)) return std::nullopt;
  avf::route_libav_log();
  AVFormatContext* ctx = nullptr;
  AVDictionary* opts = nullptr;
  // Only files: a path such as "concat:..." or "http://..." is never a protocol here. The
  // media layer's open_asset always reads packets; most containers need only their header.
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  int rc = avformat_open_input(&ctx, ffmpeg_input_url(path).c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0) return std::nullopt;
  const AVStream* video = first_video(ctx);
  bool unknown_video = video && video->codecpar->codec_id == AV_CODEC_ID_NONE && video->codecpar->codec_tag == 0;
  // Most containers state duration and codecs in their header; read packets only when not.
  if (ctx->duration == AV_NOPTS_VALUE || ctx->nb_streams == 0 || unknown_video) {
    avformat_find_stream_info(ctx, nullptr);
    video = first_video(ctx);
  }
  ClipProbe probe;
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
    probe.duration_secs = static_cast<double>(ctx->duration) / AV_TIME_BASE;
  if (video) {
    if (video->codecpar->codec_id != AV_CODEC_ID_NONE) probe.video_codec = avcodec_get_name(video->codecpar->codec_id);
    if (video->codecpar->codec_tag) {
      char tag[AV_FOURCC_MAX_STRING_SIZE] = {0};
      av_fourcc_make_string(tag, video->codecpar->codec_tag);
      probe.video_tag = tag;
    }
  }
  avformat_close_input(&ctx);
  return probe;
}

bool is_prores_raw_clip(const ClipProbe& probe) {
  return is_prores_raw(probe.video_codec) || is_prores_raw(probe.video_tag);
}

bool probe_video_codec(const std::string& path) {
  auto probe = probe_clip(path);
  return probe && is_prores_raw_clip(*probe);
}

}  // namespace tobrel::media
