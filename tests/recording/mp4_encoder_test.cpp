#include "recording/encoders/mp4_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "recording/encoder.h"
#include "support/temp_home.h"

namespace lv::recording {
namespace {

struct Packet {
  std::int64_t pts, duration;
};
struct StreamInfo {
  AVMediaType type;
  AVRational time_base;
  std::vector<Packet> packets;
  int color_range = 0, color_space = 0, sample_rate = 0;
  std::int64_t file_end_us = 0;  // where the file's presentation ends (edit lists applied)
  std::int64_t total() const {
    std::int64_t t = 0;
    for (auto& p : packets) t += p.duration;
    return t;
  }
};

std::vector<StreamInfo> read_mp4(const std::filesystem::path& p) {
  std::vector<StreamInfo> out;
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, p.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fc, nullptr);
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    auto* par = fc->streams[i]->codecpar;
    out.push_back({par->codec_type,
                   fc->streams[i]->time_base,
                   {},
                   par->color_range,
                   par->color_space,
                   par->sample_rate,
                   fc->duration});
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fc, pkt) >= 0) {
    out[std::size_t(pkt->stream_index)].packets.push_back({pkt->pts, pkt->duration});
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fc);
  for (auto& s : out)
    std::sort(s.packets.begin(), s.packets.end(), [](auto& a, auto& b) { return a.pts < b.pts; });
  return out;
}

// Decodes the first stream of `type`: the audio's left channel as floats, or the first
// video frame's luma plane centre and chroma centre.
struct Decoded {
  std::vector<float> left;
  int luma = -1, cb = -1, cr = -1;
};
Decoded decode(const std::filesystem::path& p, AVMediaType type) {
  Decoded out;
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, p.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fc, nullptr);
  int si = av_find_best_stream(fc, type, -1, -1, nullptr, 0);
  const AVCodec* codec =
      si >= 0 ? avcodec_find_decoder(fc->streams[si]->codecpar->codec_id) : nullptr;
  AVCodecContext* dc = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!dc || avcodec_parameters_to_context(dc, fc->streams[si]->codecpar) < 0 ||
      avcodec_open2(dc, codec, nullptr) < 0) {
    avcodec_free_context(&dc);
    avformat_close_input(&fc);
    return out;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(dc, f) >= 0) {
      if (type == AVMEDIA_TYPE_AUDIO) {
        const float* l = reinterpret_cast<const float*>(f->data[0]);
        out.left.insert(out.left.end(), l, l + f->nb_samples);
      } else if (out.luma < 0) {
        out.luma = f->data[0][(f->height / 2) * f->linesize[0] + f->width / 2];
        out.cb = f->data[1][(f->height / 4) * f->linesize[1] + f->width / 4];
        out.cr = f->data[2][(f->height / 4) * f->linesize[2] + f->width / 4];
      }
    }
  };
  while (av_read_frame(fc, pkt) >= 0) {
    if (pkt->stream_index == si && avcodec_send_packet(dc, pkt) >= 0) take();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(dc, nullptr);
  take();
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&dc);
  avformat_close_input(&fc);
  return out;
}

double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double s = 0;
  to = std::min(to, v.size());
  for (std::size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
  return to > from ? std::sqrt(s / double(to - from)) : -1;
}

const StreamInfo* stream(const std::vector<StreamInfo>& v, AVMediaType t) {
  for (auto& s : v)
    if (s.type == t) return &s;
  return nullptr;
}

constexpr std::uint32_t W = 64, H = 48;
constexpr std::int64_t kPriming = 1024;  // the AAC encoder's leading frame

// Packets of 1024 frames: the written frames, the priming frame and the rounding up.
void expect_audio_length(const StreamInfo& a, std::int64_t frames) {
  EXPECT_GE(a.total(), frames);
  EXPECT_LE(a.total(), frames + 2 * kPriming);
}

EncoderConfig mp4_config(const std::filesystem::path& p, bool audio) {
  EncoderConfig c;
  c.output_path = p;
  c.width = W;
  c.height = H;
  c.fps = 30;
  c.bitrate = std::uint32_t(W * H * 30 * 0.12);
  c.sample_rate = 48000;
  c.audio_bitrate = 128000;
  c.max_duration_ms = 60000;
  c.audio = audio;
  return c;
}

VideoFrame frame_at(std::uint64_t t, std::uint8_t shade = 100) {
  VideoFrame f;
  f.timestamp_us = t;
  f.pixels.assign(std::size_t(W) * H * 4, shade);
  return f;
}

AudioChunk tone(std::uint64_t pts, std::size_t frames) {
  AudioChunk c;
  c.pts_us = pts;
  c.samples.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    c.samples[i * 2] = c.samples[i * 2 + 1] = std::int16_t(8000 * ((i / 24) % 2 ? 1 : -1));
  return c;
}

struct Mp4Rig {
  lv::test::TempHome home;
  std::filesystem::path path = home.root() / "rec.mp4";
  WindowsMfEncoder enc;
  explicit Mp4Rig(bool audio) {
    enc.set_video_choice({});
    auto s = enc.init(mp4_config(path, audio));
    EXPECT_TRUE(s.ok()) << s.error().text();
  }
  std::vector<StreamInfo> finish(std::uint64_t end = 0) {
    enc.set_end_time(end);
    auto s = enc.finalize();
    EXPECT_TRUE(s.ok()) << s.error().text();
    return read_mp4(path);
  }
};

std::vector<std::int64_t> pts_of(const StreamInfo& s) {
  std::vector<std::int64_t> v;
  for (auto& p : s.packets) v.push_back(p.pts);
  return v;
}
std::vector<std::int64_t> durations_of(const StreamInfo& s) {
  std::vector<std::int64_t> v;
  for (auto& p : s.packets) v.push_back(p.duration);
  return v;
}

TEST(Mp4Video, PtsAreMicrosecondsAndTheLastFrameLastsToTheEnd) {
  Mp4Rig rig(false);
  for (std::uint64_t t : {0ull, 33'333ull, 66'667ull})
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(t)).ok());
  auto file = rig.finish(200'000);
  ASSERT_EQ(file.size(), 1u) << "audio off: one stream";
  const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->time_base.num, 1);
  EXPECT_EQ(v->time_base.den, 1'000'000);
  EXPECT_EQ(v->color_range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(v->color_space, AVCOL_SPC_BT709);
  EXPECT_EQ(pts_of(*v), (std::vector<std::int64_t>{0, 33'333, 66'667}));
  EXPECT_EQ(durations_of(*v), (std::vector<std::int64_t>{33'333, 33'334, 133'333}));
  // Grey 100 in BT.709 limited range: luma 16 + 219 x 100 / 255, neutral chroma.
  auto picture = decode(rig.path, AVMEDIA_TYPE_VIDEO);
  EXPECT_NEAR(picture.luma, 102, 2);
  EXPECT_NEAR(picture.cb, 128, 2);
  EXPECT_NEAR(picture.cr, 128, 2);
  // +faststart: the index comes before the media data.
  std::string bytes = lv::test::read_file(rig.path);
  ASSERT_NE(bytes.find("moov"), std::string::npos);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

TEST(Mp4Lifecycle, DiscardWithoutFinalizeWritesNoTrailer) {
  lv::test::TempHome home;
  const auto path = home.root() / "open.mp4";
  {
    auto enc = create_encoder(false);
    auto* mp4 = static_cast<WindowsMfEncoder*>(enc.get());
    mp4->set_video_choice({});
    ASSERT_TRUE(enc->init(mp4_config(path, true)).ok());
    for (std::uint64_t t = 0; t < 300'000; t += 33'333)
      ASSERT_TRUE(enc->push_video_frame(frame_at(t)).ok());
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(read_mp4(path).empty()) << "no index was written";
}

TEST(Mp4Video, EqualStampsAndOneFrame) {
  {
    Mp4Rig rig(false);
    for (std::uint64_t t : {10ull, 10ull, 5ull, 40'000ull})
      ASSERT_TRUE(rig.enc.push_video_frame(frame_at(t)).ok());
    auto file = rig.finish();
    const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_EQ(pts_of(*v), (std::vector<std::int64_t>{10, 11, 12, 40'000}));
    auto d = durations_of(*v);
    d.pop_back();  // the demuxer cuts the last one by the start offset; the file's end tells
    EXPECT_EQ(d, (std::vector<std::int64_t>{1, 1, 39'988}));
    EXPECT_EQ(v->file_end_us, 40'000 + 33'333);
  }
  {
    Mp4Rig rig(false);
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(500)).ok());
    auto file = rig.finish();
    const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_EQ(pts_of(*v), (std::vector<std::int64_t>{500}));
    EXPECT_EQ(v->file_end_us, 500 + 33'333) << "one frame lasts at least 33,333 µs";
  }
}

TEST(Mp4Video, WrongSizeFrameKeepsTheHeldFrame) {
  Mp4Rig rig(false);
  ASSERT_TRUE(rig.enc.push_video_frame(frame_at(0)).ok());
  VideoFrame bad = frame_at(10'000);
  bad.pixels.resize(100);
  auto e = rig.enc.push_video_frame(std::move(bad));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind(), EncoderError::Kind::Encode);
  EXPECT_EQ(e.error().text(),
            "encode failed: frame size mismatch: expected 12288 (=64x48x4), got 100");
  ASSERT_TRUE(rig.enc.push_video_frame(frame_at(50'000)).ok());
  auto file = rig.finish();
  const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_EQ(pts_of(*v), (std::vector<std::int64_t>{0, 50'000}));
  EXPECT_EQ(durations_of(*v)[0], 50'000);
}

TEST(Mp4Video, TheLastFrameReachesTheEndOfTheAudio) {
  Mp4Rig rig(true);
  ASSERT_TRUE(rig.enc.push_video_frame(frame_at(0)).ok());
  ASSERT_TRUE(rig.enc.push_audio_samples(tone(0, 48'000)).ok());  // one second
  ASSERT_TRUE(rig.enc.push_video_frame(frame_at(33'333)).ok());
  auto file = rig.finish(0);
  ASSERT_EQ(file.size(), 2u);
  const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(durations_of(*v), (std::vector<std::int64_t>{33'333, 1'000'000 - 33'333}));
}

// Audio written after a first chunk of 100 ms, then a second chunk after `gap`.
struct GapCase {
  std::uint64_t gap_us;
  std::uint64_t silence_total;
  std::int64_t silent_frames;
};

TEST(Mp4Audio, GapsBelowAndFrom150msAndPieces) {
  for (const GapCase& c : {GapCase{149'999, 0, 0}, GapCase{150'000, 150'000, 7'200},
                           GapCase{1'200'000, 1'200'000, 24'000 + 24'000 + 9'600}}) {
    Mp4Rig rig(true);
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(0)).ok());
    ASSERT_TRUE(rig.enc.push_audio_samples(tone(0, 4'800)).ok());
    ASSERT_EQ(rig.enc.audio_cursor_us(), 100'000u);
    ASSERT_TRUE(rig.enc.push_audio_samples(tone(100'000 + c.gap_us, 4'800)).ok());
    EXPECT_EQ(rig.enc.silence_total_us(), c.silence_total);
    EXPECT_EQ(rig.enc.audio_cursor_us(),
              200'000 + std::uint64_t(c.silent_frames) * 1'000'000 / 48'000)
        << c.gap_us;
    auto file = rig.finish();
    const auto* a = stream(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->sample_rate, 48'000);
    EXPECT_EQ(a->time_base.den, 48'000);
    // The track holds both chunks and the silence between them.
    expect_audio_length(*a, 9'600 + c.silent_frames);
    auto sound = decode(rig.path, AVMEDIA_TYPE_AUDIO);
    const std::size_t second = 4'800 + std::size_t(c.silent_frames);
    EXPECT_GT(rms(sound.left, 300, 4'500), 0.15) << c.gap_us;
    if (c.silent_frames > 2'000) {
      EXPECT_LT(rms(sound.left, 5'800, second - 1'000), 0.01) << c.gap_us;
    }
    EXPECT_GT(rms(sound.left, second + 300, second + 4'500), 0.15) << c.gap_us;
  }
}

TEST(Mp4Audio, FirstChunkAt300msAnd100ms) {
  {
    Mp4Rig rig(true);
    ASSERT_TRUE(rig.enc.push_audio_samples(tone(300'000, 4'800)).ok());
    EXPECT_EQ(rig.enc.silence_total_us(), 300'000u);
    EXPECT_EQ(rig.enc.audio_cursor_us(), 400'000u);
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(0)).ok());
    auto file = rig.finish();
    const auto* a = stream(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(a);
    expect_audio_length(*a, 14'400 + 4'800);
    EXPECT_NEAR(double(a->packets.front().pts + kPriming), 0, 64) << "silence from 0";
  }
  {
    Mp4Rig rig(true);
    ASSERT_TRUE(rig.enc.push_audio_samples(tone(100'000, 4'800)).ok());
    EXPECT_EQ(rig.enc.silence_total_us(), 0u);
    EXPECT_EQ(rig.enc.audio_cursor_us(), 200'000u);
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(0)).ok());
    auto file = rig.finish();
    const auto* a = stream(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(a);
    expect_audio_length(*a, 4'800);
    EXPECT_NEAR(double(a->packets.front().pts + kPriming), 4'800, 64) << "starts at 100 ms";
  }
}

TEST(Mp4Audio, EarlyChunksFollowOnAndAudioOffDropsThem) {
  Mp4Rig rig(true);
  ASSERT_TRUE(rig.enc.push_audio_samples(tone(0, 4'800)).ok());
  ASSERT_TRUE(rig.enc.push_audio_samples(tone(50'000, 4'800)).ok());  // starts before the cursor
  EXPECT_EQ(rig.enc.audio_cursor_us(), 200'000u);
  ASSERT_TRUE(rig.enc.push_audio_samples(AudioChunk{}).ok());
  Mp4Rig off(false);
  EXPECT_TRUE(off.enc.push_audio_samples(tone(0, 480)).ok());
  ASSERT_TRUE(off.enc.push_video_frame(frame_at(0)).ok());
  EXPECT_EQ(off.finish().size(), 1u);
}

TEST(Mp4Lifecycle, CancelRemovesTheFileAndErrors) {
  {
    Mp4Rig rig(true);
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(0)).ok());
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(40'000)).ok());
    EXPECT_TRUE(std::filesystem::exists(rig.path));
    EXPECT_TRUE(rig.enc.cancel().ok());
    EXPECT_FALSE(std::filesystem::exists(rig.path));
    EXPECT_EQ(rig.enc.push_video_frame(frame_at(80'000)).error().text(),
              "encode failed: not initialized");
    EXPECT_EQ(rig.enc.push_audio_samples(tone(0, 10)).error().text(),
              "encode failed: not initialized");
  }
  {
    WindowsMfEncoder enc;
    EXPECT_EQ(enc.push_video_frame(frame_at(0)).error().text(), "encode failed: not initialized");
    EXPECT_TRUE(enc.push_audio_samples(tone(0, 10)).ok());  // no audio track
    EXPECT_TRUE(enc.finalize().ok());
    EXPECT_TRUE(enc.cancel().ok());
  }
  {
    lv::test::TempHome home;
    WindowsMfEncoder enc;
    auto c = mp4_config(home.root() / "x.mp4", true);
    c.sample_rate = 0;
    auto e = enc.init(c);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text(), "init failed: audio sample_rate 0");
  }
}

TEST(Mp4Lifecycle, UnwritableFolder) {
  lv::test::TempHome home;
  std::filesystem::path dir = home.root() / "locked";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0500);
  // Root writes anywhere it owns; sysfs refuses it all the same.
  if (::geteuid() == 0) dir = "/sys";
  WindowsMfEncoder enc;
  enc.set_video_choice({});
  auto e = enc.init(mp4_config(dir / "rec.mp4", true));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind(), EncoderError::Kind::Init);
  EXPECT_EQ(e.error().text(), "init failed: avio_open: Permission denied (0xFFFFFFF3)");
  ::chmod((home.root() / "locked").c_str(), 0700);
}

}  // namespace
}  // namespace lv::recording
