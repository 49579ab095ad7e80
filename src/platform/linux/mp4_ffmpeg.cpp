// MP4 recordings through FFmpeg: the mp4 muxer writing a fragmented file, libx264 (or
// h264_vaapi / h264_nvenc when asked for; one that fails to open falls back to libx264), the
// native AAC encoder fed planar float through libswresample, and BGRA converted by libswscale
// to BT.709 limited-range YUV. Video time base 1/1,000,000: a frame's pts is its microsecond.
//
// The file is its index at the front (an empty moov) followed by fragments of a second, each
// beginning with a key frame and on disk as soon as it is complete: a recording that a crash or a kill cuts short is a
// playable file up to its last fragment, and the web view plays the file through its media
// source road, which takes fragments only (its progressive road reads a file of more than
// 2 MiB wrongly on a busy machine).
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "core/log.h"
#include "core/task_runtime.h"
#include "platform/linux/media_module.h"
#include "platform/linux/swscale_context.h"
#include "platform/recording_media.h"

namespace lv::platform {

namespace {

auto& L() { return log::target("screen_capture_lib::encoders::windows_mf"); }

std::string cause(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return fmt::format("{} (0x{:08X})", buf, static_cast<std::uint32_t>(code));
}
std::string failed(std::string_view label, int code) {
  return fmt::format("{}: {}", label, cause(code));
}

const char* encoder_name(Mp4Video::Kind k) {
  switch (k) {
    case Mp4Video::Kind::Vaapi:
      return "h264_vaapi";
    case Mp4Video::Kind::Nvenc:
      return "h264_nvenc";
    case Mp4Video::Kind::Software:
      break;
  }
  return "libx264";
}

void lend_buffer(void*, std::uint8_t*) {}

// The index first and empty, each fragment's times from its own start, and a fragment at each
// key frame (one a second): every fragment can be handed to the web view's media source on
// its own, which plays a long recording a few fragments at a time (its buffer takes about
// 15 MB) and starts again at any fragment after a seek.
constexpr const char* kMp4Fragmenting = "+empty_moov+default_base_moof+frag_discont+frag_keyframe";

// A new private file: never one that exists, never through a symbolic link; the muxer then
// writes into it. 0 or an FFmpeg error code.
int create_output(AVFormatContext* oc, const std::filesystem::path& path) {
  if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd < 0)
    return AVERROR(errno);
  else
    ::close(fd);
  return std::min(0, avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE));
}

// The header of the fragmented form; what avformat_write_header answers.
int write_fragmented_header(AVFormatContext* oc) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "movflags", kMp4Fragmenting, 0);
  // An index written before the first sample has no edit lists: every sample keeps the time
  // it came with (all tracks move on together only when the sound's first packet, the AAC
  // encoder's priming, lies before zero).
  av_dict_set(&opts, "use_editlist", "0", 0);
  oc->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;
  // Each fragment goes to the file as the muxer completes it, not when a buffer fills.
  oc->flush_packets = 1;
  const int rc = avformat_write_header(oc, &opts);
  av_dict_free(&opts);
  return rc;
}

// BGRA to the encoder's format at the same size, on the thread that also feeds the encoder:
// libswscale's slice threads share it (up to four; fewer where the process may use fewer
// processors), the same bytes as one thread gives.
SwsContext* conversion(int w, int h, AVPixelFormat to) {
  return make_sws_context(w, h, AV_PIX_FMT_BGRA, w, h, to, std::clamp(unsigned(usable_cores()), 1u, 4u));
}

class FfmpegMp4Writer : public Mp4Writer {
 public:
  ~FfmpegMp4Writer() override {
    if (oc_) {
      if (oc_->pb) avio_closep(&oc_->pb);
      avformat_free_context(oc_);
    }
    avcodec_free_context(&venc_);
    avcodec_free_context(&aenc_);
    sws_freeContext(sws_);
    swr_free(&swr_);
    av_frame_free(&vframe_);
    av_frame_free(&hwframe_);
    av_frame_free(&bgra_);
    av_frame_free(&aframe_);
    av_audio_fifo_free(fifo_);
    av_packet_free(&pkt_);
    av_buffer_unref(&hw_device_);
  }

  std::string open(const Mp4Settings& s) {
    s_ = s;
    int rc = avformat_alloc_output_context2(&oc_, nullptr, "mp4", s.path.c_str());
    if (rc < 0 || !oc_)
      return failed("avformat_alloc_output_context2", rc < 0 ? rc : AVERROR(ENOMEM));
    pkt_ = av_packet_alloc();
    if (!pkt_) return failed("av_packet_alloc", AVERROR(ENOMEM));
    std::string e;
    if (s.video.kind != Mp4Video::Kind::Software) {
      e = open_video(s.video.kind);
      if (!e.empty()) {
        L().warn("[recording-encoder] {} unavailable, using libx264: {}",
                 encoder_name(s.video.kind), e);
        avcodec_free_context(&venc_);
        av_buffer_unref(&hw_device_);
      }
    }
    if (!venc_) {
      e = open_video(Mp4Video::Kind::Software);
      if (!e.empty()) return e;
    }
    if (s.audio && !(e = open_audio()).empty()) return e;
    if ((rc = create_output(oc_, s.path)) < 0) return failed("avio_open", rc);
    if ((rc = write_fragmented_header(oc_)) < 0) return failed("avformat_write_header", rc);
    return {};
  }

  Status write_video(const std::uint8_t* bgra, std::uint64_t pts_us, std::uint64_t duration_us) override {
    if (!bgra) return send_video(pts_us, duration_us);
    int rc = av_frame_make_writable(vframe_);
    if (rc < 0) return err(failed("av_frame_make_writable", rc));
    // The frame road of libswscale is the one its slice threads share; it wants counted
    // buffers, so the caller's pixels are lent to it for this call.
    av_frame_unref(bgra_);
    bgra_->format = AV_PIX_FMT_BGRA;
    bgra_->width = int(s_.width);
    bgra_->height = int(s_.height);
    bgra_->data[0] = const_cast<std::uint8_t*>(bgra);
    bgra_->linesize[0] = int(s_.width * 4);
    bgra_->buf[0] = av_buffer_create(bgra_->data[0], std::size_t(s_.width) * s_.height * 4, lend_buffer, nullptr,
                                     AV_BUFFER_FLAG_READONLY);
    if (!bgra_->buf[0]) return err(failed("av_buffer_create", AVERROR(ENOMEM)));
    rc = sws_scale_frame(sws_, vframe_, bgra_);
    av_frame_unref(bgra_);
    if (rc < 0) return err(failed("sws_scale_frame", rc));
    if (venc_->hw_frames_ctx) {
      av_frame_unref(hwframe_);
      if ((rc = av_hwframe_get_buffer(venc_->hw_frames_ctx, hwframe_, 0)) < 0)
        return err(failed("av_hwframe_get_buffer", rc));
      if ((rc = av_hwframe_transfer_data(hwframe_, vframe_, 0)) < 0)
        return err(failed("av_hwframe_transfer_data", rc));
    }
    have_picture_ = true;
    return send_video(pts_us, duration_us);
  }

  // The picture converted last, to the encoder at `pts_us`.
  Status send_video(std::uint64_t pts_us, std::uint64_t duration_us) {
    if (!have_picture_) return err("no picture to repeat");
    AVFrame* send = venc_->hw_frames_ctx ? hwframe_ : vframe_;
    send->pts = static_cast<std::int64_t>(pts_us);
    durations_[send->pts] = static_cast<std::int64_t>(std::max<std::uint64_t>(duration_us, 1));
    if (int rc = avcodec_send_frame(venc_, send); rc < 0) {
      durations_.erase(send->pts);
      return err(failed("avcodec_send_frame", rc));
    }
    return drain(venc_, vst_, true);
  }

  Status write_audio(const std::int16_t* samples, std::size_t frames, std::uint64_t start_sample) override {
    if (!aenc_) return err("no audio track");
    if (!audio_started_) {
      audio_next_ = static_cast<std::int64_t>(start_sample);
      audio_started_ = true;
    }
    planes_[0].resize(frames);
    planes_[1].resize(frames);
    std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(planes_[0].data()),
                            reinterpret_cast<std::uint8_t*>(planes_[1].data())};
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
    int n = swr_convert(swr_, out, int(frames), in, int(frames));
    if (n < 0) return err(failed("swr_convert", n));
    if (n > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), n) < n)
      return err(failed("av_audio_fifo_write", AVERROR(ENOMEM)));
    while (av_audio_fifo_size(fifo_) >= aenc_->frame_size)
      if (auto e = encode_audio(aenc_->frame_size); !e) return e;
    return Status::success();
  }

  Status finish() override {
    if (aenc_) {
      if (int left = av_audio_fifo_size(fifo_); left > 0)
        if (auto e = encode_audio(left); !e) return e;
      avcodec_send_frame(aenc_, nullptr);
      if (auto e = drain(aenc_, ast_, false); !e) return e;
    }
    avcodec_send_frame(venc_, nullptr);
    if (auto e = drain(venc_, vst_, true); !e) return e;
    int rc = av_write_trailer(oc_);
    if (rc < 0) return err(failed("av_write_trailer", rc));
    if ((rc = avio_closep(&oc_->pb)) < 0) return err(failed("avio_closep", rc));
    return Status::success();
  }

 private:
  std::string open_video(Mp4Video::Kind kind) {
    const char* name = encoder_name(kind);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
      return failed(std::string("avcodec_find_encoder ") + name, AVERROR_ENCODER_NOT_FOUND);
    venc_ = avcodec_alloc_context3(codec);
    if (!venc_) return failed("avcodec_alloc_context3", AVERROR(ENOMEM));
    venc_->width = int(s_.width);
    venc_->height = int(s_.height);
    venc_->time_base = {1, 1'000'000};
    venc_->framerate = {int(s_.fps ? s_.fps : 30), 1};
    venc_->bit_rate = s_.bitrate;
    venc_->gop_size = venc_->framerate.num;  // a key frame, and so a fragment, every second
    venc_->max_b_frames = 0;
    venc_->thread_count = 0;  // the encoder's own choice for this machine's processors
    venc_->colorspace = AVCOL_SPC_BT709;
    venc_->color_primaries = AVCOL_PRI_BT709;
    venc_->color_trc = AVCOL_TRC_BT709;
    venc_->color_range = AVCOL_RANGE_MPEG;
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVPixelFormat sw_format = AV_PIX_FMT_YUV420P;
    int rc = 0;
    if (kind == Mp4Video::Kind::Software) {
      venc_->pix_fmt = AV_PIX_FMT_YUV420P;
      av_opt_set(venc_->priv_data, "preset", usable_cores() >= 4 ? "veryfast" : "superfast",
                 0);
      // Key frames at the second only (a change of the whole picture makes none of its own):
      // the fragments stay a second long.
      av_opt_set(venc_->priv_data, "x264-params", "scenecut=0", 0);
    } else if (kind == Mp4Video::Kind::Nvenc) {
      venc_->pix_fmt = AV_PIX_FMT_YUV420P;
    } else {
      sw_format = AV_PIX_FMT_NV12;
      venc_->pix_fmt = AV_PIX_FMT_VAAPI;
      rc = av_hwdevice_ctx_create(&hw_device_, AV_HWDEVICE_TYPE_VAAPI, s_.video.render_node.c_str(),
                                  nullptr, 0);
      if (rc < 0) return failed("av_hwdevice_ctx_create", rc);
      AVBufferRef* frames = av_hwframe_ctx_alloc(hw_device_);
      if (!frames) return failed("av_hwframe_ctx_alloc", AVERROR(ENOMEM));
      auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
      fc->format = AV_PIX_FMT_VAAPI;
      fc->sw_format = AV_PIX_FMT_NV12;
      fc->width = int(s_.width);
      fc->height = int(s_.height);
      fc->initial_pool_size = 8;
      if ((rc = av_hwframe_ctx_init(frames)) < 0) {
        av_buffer_unref(&frames);
        return failed("av_hwframe_ctx_init", rc);
      }
      venc_->hw_frames_ctx = frames;
    }
    if ((rc = avcodec_open2(venc_, codec, nullptr)) < 0) return failed("avcodec_open2", rc);
    vst_ = avformat_new_stream(oc_, nullptr);
    if (!vst_) return failed("avformat_new_stream", AVERROR(ENOMEM));
    if ((rc = avcodec_parameters_from_context(vst_->codecpar, venc_)) < 0)
      return failed("avcodec_parameters_from_context", rc);
    vst_->time_base = venc_->time_base;
    vst_->avg_frame_rate = venc_->framerate;
    sws_freeContext(sws_);
    sws_ = conversion(int(s_.width), int(s_.height), sw_format);
    if (!sws_) return failed("sws_getContext", AVERROR(EINVAL));
    // Full-range RGB in, BT.709 limited-range YUV out.
    sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_ITU709), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    av_frame_free(&vframe_);
    vframe_ = av_frame_alloc();
    hwframe_ = hwframe_ ? hwframe_ : av_frame_alloc();
    bgra_ = bgra_ ? bgra_ : av_frame_alloc();
    if (!vframe_ || !hwframe_ || !bgra_) return failed("av_frame_alloc", AVERROR(ENOMEM));
    vframe_->format = sw_format;
    vframe_->width = int(s_.width);
    vframe_->height = int(s_.height);
    if ((rc = av_frame_get_buffer(vframe_, 0)) < 0) return failed("av_frame_get_buffer", rc);
    return {};
  }

  std::string open_audio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return failed("avcodec_find_encoder aac", AVERROR_ENCODER_NOT_FOUND);
    aenc_ = avcodec_alloc_context3(codec);
    if (!aenc_) return failed("avcodec_alloc_context3", AVERROR(ENOMEM));
    aenc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc_->sample_rate = int(s_.sample_rate);
    av_channel_layout_default(&aenc_->ch_layout, 2);
    aenc_->bit_rate = s_.audio_bitrate;
    aenc_->time_base = {1, int(s_.sample_rate)};
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(aenc_, codec, nullptr);
    if (rc < 0) return failed("avcodec_open2 aac", rc);
    ast_ = avformat_new_stream(oc_, nullptr);
    if (!ast_) return failed("avformat_new_stream", AVERROR(ENOMEM));
    if ((rc = avcodec_parameters_from_context(ast_->codecpar, aenc_)) < 0)
      return failed("avcodec_parameters_from_context", rc);
    ast_->time_base = aenc_->time_base;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    rc = swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLTP, int(s_.sample_rate), &stereo,
                             AV_SAMPLE_FMT_S16, int(s_.sample_rate), 0, nullptr);
    if (rc < 0) return failed("swr_alloc_set_opts2", rc);
    if ((rc = swr_init(swr_)) < 0) return failed("swr_init", rc);
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, aenc_->frame_size * 4);
    aframe_ = av_frame_alloc();
    if (!fifo_ || !aframe_) return failed("av_audio_fifo_alloc", AVERROR(ENOMEM));
    return {};
  }

  Status encode_audio(int n) {
    av_frame_unref(aframe_);
    aframe_->nb_samples = n;
    aframe_->format = AV_SAMPLE_FMT_FLTP;
    aframe_->sample_rate = aenc_->sample_rate;
    av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout);
    int rc = av_frame_get_buffer(aframe_, 0);
    if (rc < 0) return err(failed("av_frame_get_buffer", rc));
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(aframe_->data), n) < n)
      return err(failed("av_audio_fifo_read", AVERROR(EIO)));
    aframe_->pts = audio_next_;
    audio_next_ += n;
    if ((rc = avcodec_send_frame(aenc_, aframe_)) < 0) return err(failed("avcodec_send_frame", rc));
    return drain(aenc_, ast_, false);
  }

  Status drain(AVCodecContext* enc, AVStream* st, bool video) {
    for (;;) {
      int rc = avcodec_receive_packet(enc, pkt_);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return Status::success();
      if (rc < 0) return err(failed("avcodec_receive_packet", rc));
      if (video) {
        if (auto it = durations_.find(pkt_->pts); it != durations_.end()) {
          pkt_->duration = it->second;
          durations_.erase(it);
        }
      }
      pkt_->stream_index = st->index;
      av_packet_rescale_ts(pkt_, enc->time_base, st->time_base);
      rc = av_interleaved_write_frame(oc_, pkt_);
      av_packet_unref(pkt_);
      if (rc < 0) return err(failed("av_interleaved_write_frame", rc));
    }
  }

  Mp4Settings s_;
  AVFormatContext* oc_ = nullptr;
  AVCodecContext* venc_ = nullptr;
  AVCodecContext* aenc_ = nullptr;
  AVStream* vst_ = nullptr;
  AVStream* ast_ = nullptr;
  SwsContext* sws_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* vframe_ = nullptr;
  AVFrame* hwframe_ = nullptr;
  AVFrame* bgra_ = nullptr;  // the caller's pixels of one write_video
  AVFrame* aframe_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVBufferRef* hw_device_ = nullptr;
  std::map<std::int64_t, std::int64_t> durations_;
  std::vector<float> planes_[2];
  std::int64_t audio_next_ = 0;
  bool audio_started_ = false;
  bool have_picture_ = false;  // a picture was converted (and can be sent again)
};

}  // namespace

namespace {

// What finish_interrupted_mp4 holds, freed in every case.
struct Remux {
  AVFormatContext* ic = nullptr;
  AVFormatContext* oc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Remux() {
    avformat_close_input(&ic);
    if (oc) {
      if (oc->pb) avio_closep(&oc->pb);
      avformat_free_context(oc);
    }
    avcodec_free_context(&aenc);
    av_packet_free(&pkt);
    av_frame_free(&frame);
  }
};

// Silence on the sound track `os` from `from` for `count` packets of the encoder's frame size,
// in the input track's time base `tb`; an error text or empty.
std::string append_silence(Remux& r, const AVCodecParameters* par, AVRational tb, AVStream* os, std::int64_t from,
                           std::int64_t count) {
  const AVCodec* codec = avcodec_find_encoder(par->codec_id);
  if (!codec) return failed("avcodec_find_encoder aac", AVERROR_ENCODER_NOT_FOUND);
  r.aenc = avcodec_alloc_context3(codec);
  if (!r.aenc) return failed("avcodec_alloc_context3", AVERROR(ENOMEM));
  r.aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  r.aenc->sample_rate = par->sample_rate;
  av_channel_layout_copy(&r.aenc->ch_layout, &par->ch_layout);
  r.aenc->bit_rate = par->bit_rate > 0 ? par->bit_rate : 128000;
  r.aenc->time_base = {1, par->sample_rate};
  int rc = avcodec_open2(r.aenc, codec, nullptr);
  if (rc < 0) return failed("avcodec_open2 aac", rc);
  const int size = r.aenc->frame_size > 0 ? r.aenc->frame_size : 1024;
  r.frame->format = r.aenc->sample_fmt;
  r.frame->nb_samples = size;
  r.frame->sample_rate = r.aenc->sample_rate;
  av_channel_layout_copy(&r.frame->ch_layout, &r.aenc->ch_layout);
  if ((rc = av_frame_get_buffer(r.frame, 0)) < 0) return failed("av_frame_get_buffer", rc);
  av_samples_set_silence(r.frame->data, 0, size, r.frame->ch_layout.nb_channels, AVSampleFormat(r.frame->format));
  const std::int64_t step = av_rescale_q(size, {1, par->sample_rate}, tb);
  std::int64_t written = 0;
  auto take = [&]() -> int {
    int got;
    while ((got = avcodec_receive_packet(r.aenc, r.pkt)) >= 0) {
      if (written >= count) {
        av_packet_unref(r.pkt);
        continue;
      }
      r.pkt->pts = r.pkt->dts = from + written * step;
      r.pkt->duration = step;
      av_packet_rescale_ts(r.pkt, tb, os->time_base);
      r.pkt->stream_index = os->index;
      ++written;
      if (int w = av_interleaved_write_frame(r.oc, r.pkt); w < 0) return w;
    }
    return got == AVERROR(EAGAIN) || got == AVERROR_EOF ? 0 : got;
  };
  for (std::int64_t i = 0; written < count && i < count + 8; ++i) {
    r.frame->pts = i * size;
    if ((rc = avcodec_send_frame(r.aenc, r.frame)) < 0) return failed("avcodec_send_frame", rc);
    if ((rc = take()) < 0) return failed("av_interleaved_write_frame", rc);
  }
  if ((rc = avcodec_send_frame(r.aenc, nullptr)) < 0) return failed("avcodec_send_frame", rc);
  if ((rc = take()) < 0) return failed("av_interleaved_write_frame", rc);
  return {};
}

}  // namespace

Result<Mp4Finished> ffmpeg_finish_interrupted_mp4(const std::filesystem::path& in, const std::filesystem::path& out) {
  static const bool quiet = (av_log_set_level(AV_LOG_ERROR), true);
  (void)quiet;
  Remux r;
  if (!r.pkt || !r.frame) return err(failed("av_packet_alloc", AVERROR(ENOMEM)));
  int rc = avformat_open_input(&r.ic, in.c_str(), nullptr, nullptr);
  if (rc < 0) return err(failed("avformat_open_input", rc));
  if ((rc = avformat_find_stream_info(r.ic, nullptr)) < 0) return err(failed("avformat_find_stream_info", rc));
  rc = avformat_alloc_output_context2(&r.oc, nullptr, "mp4", out.c_str());
  if (rc < 0 || !r.oc) return err(failed("avformat_alloc_output_context2", rc < 0 ? rc : AVERROR(ENOMEM)));
  std::vector<int> to(r.ic->nb_streams, -1);
  int video = -1, audio = -1;
  for (unsigned i = 0; i < r.ic->nb_streams; ++i) {
    const AVStream* is = r.ic->streams[i];
    const auto type = is->codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_VIDEO || video >= 0) && (type != AVMEDIA_TYPE_AUDIO || audio >= 0)) continue;
    AVStream* os = avformat_new_stream(r.oc, nullptr);
    if (!os) return err(failed("avformat_new_stream", AVERROR(ENOMEM)));
    if ((rc = avcodec_parameters_copy(os->codecpar, is->codecpar)) < 0)
      return err(failed("avcodec_parameters_copy", rc));
    os->codecpar->codec_tag = 0;
    os->time_base = is->time_base;
    to[i] = os->index;
    (type == AVMEDIA_TYPE_VIDEO ? video : audio) = int(i);
  }
  if (video < 0) return err("no picture track");
  if ((rc = create_output(r.oc, out)) < 0) return err(failed("avio_open", rc));
  if ((rc = write_fragmented_header(r.oc)) < 0) return err(failed("avformat_write_header", rc));
  Mp4Finished done;
  done.width = std::uint32_t(r.ic->streams[video]->codecpar->width);
  done.height = std::uint32_t(r.ic->streams[video]->codecpar->height);
  done.audio = audio >= 0;
  std::optional<std::int64_t> video_start;
  std::int64_t video_end = 0, audio_end = 0;
  while (av_read_frame(r.ic, r.pkt) >= 0) {
    const int si = r.pkt->stream_index;
    if (si < 0 || unsigned(si) >= to.size() || to[si] < 0) {
      av_packet_unref(r.pkt);
      continue;
    }
    const std::int64_t pts = r.pkt->pts != AV_NOPTS_VALUE ? r.pkt->pts : r.pkt->dts;
    if (si == video) {
      ++done.video_frames;
      if (!video_start || pts < *video_start) video_start = pts;
      video_end = std::max(video_end, pts + r.pkt->duration);
    } else {
      audio_end = std::max(audio_end, pts + r.pkt->duration);
    }
    AVStream* os = r.oc->streams[to[si]];
    av_packet_rescale_ts(r.pkt, r.ic->streams[si]->time_base, os->time_base);
    r.pkt->stream_index = os->index;
    r.pkt->pos = -1;
    if ((rc = av_interleaved_write_frame(r.oc, r.pkt)) < 0) return err(failed("av_interleaved_write_frame", rc));
  }
  if (done.video_frames == 0) return err("no picture");
  const AVRational vtb = r.ic->streams[video]->time_base;
  done.duration_us = std::uint64_t(av_rescale_q(video_end - *video_start, vtb, {1, 1'000'000}));
  if (audio >= 0) {
    const AVStream* ia = r.ic->streams[audio];
    const std::int64_t until = av_rescale_q(video_end, vtb, ia->time_base);
    const int size = 1024;
    const std::int64_t step = std::max<std::int64_t>(1, av_rescale_q(size, {1, ia->codecpar->sample_rate}, ia->time_base));
    if (until > audio_end) {
      const std::int64_t count = (until - audio_end + step - 1) / step;
      if (std::string e = append_silence(r, ia->codecpar, ia->time_base, r.oc->streams[to[audio]], audio_end, count);
          !e.empty())
        return err(e);
    }
  }
  if ((rc = av_write_trailer(r.oc)) < 0) return err(failed("av_write_trailer", rc));
  if ((rc = avio_closep(&r.oc->pb)) < 0) return err(failed("avio_close", rc));
  return done;
}

Result<std::unique_ptr<Mp4Writer>> ffmpeg_open_mp4_writer(const Mp4Settings& settings) {
  // FFmpeg's own chatter stays off the program's standard error; errors come back as texts.
  static const bool quiet = (av_log_set_level(AV_LOG_ERROR), true);
  (void)quiet;
  auto w = std::make_unique<FfmpegMp4Writer>();
  if (std::string e = w->open(settings); !e.empty()) return err(e);
  return std::unique_ptr<Mp4Writer>(std::move(w));
}

}  // namespace lv::platform
