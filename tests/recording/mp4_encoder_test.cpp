#include "recording/encoders/mp4_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "encoder_samples.h"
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
  std::int64_t total() const {
    std::int64_t t = 0;
    for (auto& p : packets) t += p.duration;
    return t;
  }
  // Where the track's presentation ends, in its time base.
  std::int64_t end() const { return packets.empty() ? 0 : packets.back().pts + packets.back().duration; }
};

// The samples' times and durations as the fragments say them (the demuxer leaves a
// fragmented file's durations out): track id to (decode time, duration) in track units.
using Box = std::pair<std::size_t, std::size_t>;  // payload start, end
std::uint32_t be32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}
std::vector<std::pair<std::string, Box>> boxes(const std::string& b, Box in) {
  std::vector<std::pair<std::string, Box>> out;
  for (std::size_t at = in.first; at + 8 <= in.second;) {
    std::uint64_t size = be32(b, at);
    std::size_t head = 8;
    if (size == 1) size = std::uint64_t(be32(b, at + 8)) << 32 | be32(b, at + 12), head = 16;
    if (size == 0) size = in.second - at;
    if (size < head || at + size > in.second) break;
    out.push_back({b.substr(at + 4, 4), {at + head, at + size}});
    at += size;
  }
  return out;
}
std::map<std::uint32_t, std::vector<Packet>> fragment_samples(const std::string& b) {
  std::map<std::uint32_t, std::uint32_t> default_duration;  // from trex
  std::map<std::uint32_t, std::vector<Packet>> out;
  for (auto& [type, box] : boxes(b, {0, b.size()})) {
    if (type == "moov")
      for (auto& [t2, b2] : boxes(b, box))
        if (t2 == "mvex")
          for (auto& [t3, b3] : boxes(b, b2))
            if (t3 == "trex") default_duration[be32(b, b3.first + 4)] = be32(b, b3.first + 12);
    if (type != "moof") continue;
    for (auto& [t2, traf] : boxes(b, box)) {
      if (t2 != "traf") continue;
      std::uint32_t track = 0, duration = 0;
      std::int64_t dts = 0;
      for (auto& [t3, x] : boxes(b, traf)) {
        const std::uint32_t flags = be32(b, x.first) & 0xFFFFFF;
        if (t3 == "tfhd") {
          track = be32(b, x.first + 4);
          duration = default_duration[track];
          std::size_t at = x.first + 8 + (flags & 1 ? 8 : 0) + (flags & 2 ? 4 : 0);
          if (flags & 8) duration = be32(b, at);
        } else if (t3 == "tfdt") {
          dts = std::uint8_t(b[x.first]) == 1 ? std::int64_t(std::uint64_t(be32(b, x.first + 4)) << 32 | be32(b, x.first + 8))
                                              : std::int64_t(be32(b, x.first + 4));
        } else if (t3 == "trun") {
          const std::uint32_t n = be32(b, x.first + 4);
          std::size_t at = x.first + 8 + (flags & 1 ? 4 : 0) + (flags & 4 ? 4 : 0);
          for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t d = duration;
            if (flags & 0x100) d = be32(b, at), at += 4;
            at += (flags & 0x200 ? 4 : 0) + (flags & 0x400 ? 4 : 0) + (flags & 0x800 ? 4 : 0);
            out[track].push_back({dts, d});
            dts += d;
          }
        }
      }
    }
  }
  return out;
}

// The file's streams in order, each sample with its time and duration from the fragments;
// the demuxer must read the same number of packets at the same times.
std::vector<StreamInfo> read_mp4(const std::filesystem::path& p) {
  std::vector<StreamInfo> out;
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, p.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fc, nullptr);
  const auto samples = fragment_samples(lv::test::read_file(p));
  std::vector<std::vector<std::int64_t>> read(fc->nb_streams);
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fc, pkt) >= 0) {
    read[std::size_t(pkt->stream_index)].push_back(pkt->pts);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    auto* st = fc->streams[i];
    auto* par = st->codecpar;
    StreamInfo s{par->codec_type, st->time_base, {}, par->color_range, par->color_space, par->sample_rate};
    if (auto it = samples.find(std::uint32_t(st->id)); it != samples.end()) s.packets = it->second;
    std::sort(read[i].begin(), read[i].end());
    std::vector<std::int64_t> mine;
    for (auto& pk : s.packets) mine.push_back(pk.pts);
    EXPECT_EQ(read[i], mine) << "stream " << i << ": the demuxer reads other times than the fragments hold";
    out.push_back(std::move(s));
  }
  avformat_close_input(&fc);
  return out;
}

// Decodes the first stream of `type`: the audio's left channel as floats, or the first
// video frame's luma plane centre and chroma centre.
struct Decoded {
  std::vector<float> left;
  int luma = -1, cb = -1, cr = -1;
  int frames = 0;  // pictures decoded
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
      } else if (++out.frames == 1) {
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

using samples::H;
using samples::W;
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

using samples::frame_at;

using samples::tone;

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
  // The last picture fills every frame's place up to the end.
  EXPECT_EQ(pts_of(*v), (std::vector<std::int64_t>{0, 33'333, 66'667, 100'000, 133'333, 166'667}));
  EXPECT_EQ(durations_of(*v), (std::vector<std::int64_t>{33'333, 33'334, 33'333, 33'333, 33'334, 33'333}));
  // Grey 100 in BT.709 limited range: luma 16 + 219 x 100 / 255, neutral chroma.
  auto picture = decode(rig.path, AVMEDIA_TYPE_VIDEO);
  EXPECT_NEAR(picture.luma, 102, 2);
  EXPECT_NEAR(picture.cb, 128, 2);
  EXPECT_NEAR(picture.cr, 128, 2);
}

// The index comes first and the media in fragments of about a second each, every one
// whole as soon as it is written.
TEST(Mp4Video, TheFileIsItsIndexAndOneSecondFragments) {
  Mp4Rig rig(true);
  std::size_t frames = 0;
  for (std::uint64_t t = 0; t < 3'500'000; t += 33'333, ++frames) {
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(t, std::uint8_t(t / 33'333))).ok());
    ASSERT_TRUE(rig.enc.push_audio_samples(tone(t, 1'600)).ok());
  }
  auto file = rig.finish();
  const std::string bytes = lv::test::read_file(rig.path);
  std::vector<std::string> top;
  for (auto& [type, box] : boxes(bytes, {0, bytes.size()})) top.push_back(type);
  ASSERT_GE(top.size(), 4u);
  EXPECT_EQ(top[0], "ftyp");
  EXPECT_EQ(top[1], "moov");
  EXPECT_EQ(top[2], "moof");
  const auto moofs = std::count(top.begin(), top.end(), "moof");
  EXPECT_GE(moofs, 3) << testing::PrintToString(top);
  EXPECT_LE(moofs, 5) << testing::PrintToString(top);
  const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->packets.size(), frames);
  // Each fragment begins with a key frame of the picture (so that it can be played on its own).
  int fragments = 0;
  for (auto& [type, moof] : boxes(bytes, {0, bytes.size()})) {
    if (type != "moof") continue;
    for (auto& [t2, traf] : boxes(bytes, moof)) {
      if (t2 != "traf") continue;
      std::uint32_t track = 0, flags_default = 0, first = 0;
      bool have_first = false;
      for (auto& [t3, x] : boxes(bytes, traf)) {
        const std::uint32_t flags = be32(bytes, x.first) & 0xFFFFFF;
        if (t3 == "tfhd") {
          track = be32(bytes, x.first + 4);
          std::size_t at = x.first + 8 + (flags & 1 ? 8 : 0) + (flags & 2 ? 4 : 0) + (flags & 8 ? 4 : 0) +
                           (flags & 0x10 ? 4 : 0);
          if (flags & 0x20) flags_default = be32(bytes, at);
        } else if (t3 == "trun") {
          std::size_t at = x.first + 8 + (flags & 1 ? 4 : 0);
          if (flags & 4) {
            first = be32(bytes, at), have_first = true;
          } else if (flags & 0x400) {
            first = be32(bytes, at + (flags & 0x100 ? 4 : 0) + (flags & 0x200 ? 4 : 0)), have_first = true;
          }
        }
      }
      if (track != 1) continue;
      ++fragments;
      const std::uint32_t f = have_first ? first : flags_default;
      EXPECT_EQ(f & 0x10000, 0u) << "fragment " << fragments << " begins with a frame that is no key frame";
    }
  }
  EXPECT_EQ(fragments, moofs);
}

// An encoder that is never finished (the program died) leaves a file that plays up to its
// last whole fragment: here at least the first two of five seconds, every frame of them
// decodable.
TEST(Mp4Lifecycle, DiscardWithoutFinalizeLeavesThePlayableFragments) {
  lv::test::TempHome home;
  const auto path = home.root() / "open.mp4";
  {
    auto enc = create_encoder(false);
    auto* mp4 = static_cast<WindowsMfEncoder*>(enc.get());
    mp4->set_video_choice({});
    ASSERT_TRUE(enc->init(mp4_config(path, true)).ok());
    for (std::uint64_t t = 0; t < 5'000'000; t += 33'333) {
      ASSERT_TRUE(enc->push_video_frame(frame_at(t)).ok());
      ASSERT_TRUE(enc->push_audio_samples(tone(t, 1'600)).ok());
    }
  }
  auto file = read_mp4(path);
  const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v) << "no index was written";
  EXPECT_GE(v->end(), 2'000'000);
  EXPECT_LT(v->end(), 5'000'000) << "the last fragment is still being made";
  EXPECT_EQ(decode(path, AVMEDIA_TYPE_VIDEO).frames, int(v->packets.size()));
}

TEST(Mp4Video, EqualStampsAndOneFrame) {
  {
    // Frames on the 30 Hz grid from the first one: equal or earlier stamps take the next free
    // places.
    Mp4Rig rig(false);
    for (std::uint64_t t : {10ull, 10ull, 5ull, 40'000ull})
      ASSERT_TRUE(rig.enc.push_video_frame(frame_at(t)).ok());
    auto file = rig.finish();
    const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_EQ(pts_of(*v), (std::vector<std::int64_t>{10, 33'343, 66'677, 100'010}));
    EXPECT_EQ(durations_of(*v), (std::vector<std::int64_t>{33'333, 33'334, 33'333, 33'333}));
  }
  {
    // A capture that wakes a few milliseconds late, then on time: the frames keep one frame
    // apart, never two in one frame's time; the place it missed (166,667) has the picture
    // before it again.
    Mp4Rig rig(false);
    for (std::uint64_t t : {0ull, 33'333ull, 66'667ull + 14'000, 100'000ull + 1'000, 133'333ull, 200'000ull + 3'000})
      ASSERT_TRUE(rig.enc.push_video_frame(frame_at(t)).ok());
    auto file = rig.finish();
    const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_EQ(pts_of(*v), (std::vector<std::int64_t>{0, 33'333, 66'667, 100'000, 133'333, 166'667, 200'000}));
  }
  {
    Mp4Rig rig(false);
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(500)).ok());
    auto file = rig.finish();
    const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_EQ(pts_of(*v), (std::vector<std::int64_t>{500}));
    EXPECT_EQ(v->end(), 500 + 33'333) << "one frame lasts at least 33,333 µs";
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
  // 1.5 frames: the place after, the first picture again between them.
  EXPECT_EQ(pts_of(*v), (std::vector<std::int64_t>{0, 33'333, 66'667}));
  EXPECT_EQ(durations_of(*v), (std::vector<std::int64_t>{33'333, 33'334, 33'333}));
}

TEST(Mp4Video, TheLastFrameReachesTheEndOfTheAudio) {
  Mp4Rig rig(true);
  ASSERT_TRUE(rig.enc.push_video_frame(frame_at(0)).ok());
  ASSERT_TRUE(rig.enc.push_audio_samples(tone(0, 48'000)).ok());  // one second
  ASSERT_TRUE(rig.enc.push_video_frame(frame_at(33'333)).ok());
  auto file = rig.finish(0);
  ASSERT_EQ(file.size(), 2u);
  const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
  // A frame at every place of the second, the last picture lasting to its end.
  const auto d = durations_of(*v);
  ASSERT_EQ(d.size(), 30u);
  EXPECT_EQ(std::accumulate(d.begin(), d.end(), std::int64_t{0}), 1'000'000);
  EXPECT_LE(*std::max_element(d.begin(), d.end()), 33'334);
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
    // Decoded from the encoder's priming frame on, which the file presents (it has no edit
    // list to hide it; the picture moved on with it).
    auto sound = decode(rig.path, AVMEDIA_TYPE_AUDIO);
    const std::size_t first = kPriming, second = first + 4'800 + std::size_t(c.silent_frames);
    EXPECT_GT(rms(sound.left, first + 300, first + 4'500), 0.15) << c.gap_us;
    if (c.silent_frames > 2'000) {
      EXPECT_LT(rms(sound.left, first + 5'800, second - 1'000), 0.01) << c.gap_us;
    }
    EXPECT_GT(rms(sound.left, second + 300, second + 4'500), 0.15) << c.gap_us;
  }
}

// Where the sound's first sample lies after the picture's first frame, in microseconds
// (the AAC encoder's priming packet comes first).
double sound_after_picture_us(const std::vector<StreamInfo>& file) {
  const auto *a = stream(file, AVMEDIA_TYPE_AUDIO), *v = stream(file, AVMEDIA_TYPE_VIDEO);
  if (!a || !v || a->packets.empty() || v->packets.empty()) return 1e12;
  return double(a->packets.front().pts + kPriming) * 1e6 / a->time_base.den - double(v->packets.front().pts);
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
    EXPECT_NEAR(sound_after_picture_us(file), 0, 1'400) << "silence from 0";
  }
  {
    // Below the gap that later sound fills, the track still begins with the picture.
    Mp4Rig rig(true);
    ASSERT_TRUE(rig.enc.push_audio_samples(tone(100'000, 4'800)).ok());
    EXPECT_EQ(rig.enc.silence_total_us(), 100'000u);
    EXPECT_EQ(rig.enc.audio_cursor_us(), 200'000u);
    ASSERT_TRUE(rig.enc.push_video_frame(frame_at(0)).ok());
    auto file = rig.finish();
    const auto* a = stream(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(a);
    expect_audio_length(*a, 4'800 + 4'800);
    EXPECT_NEAR(sound_after_picture_us(file), 0, 1'400) << "silence from 0";
    auto sound = decode(rig.path, AVMEDIA_TYPE_AUDIO);
    EXPECT_LT(rms(sound.left, kPriming, kPriming + 4'500), 0.01);
    EXPECT_GT(rms(sound.left, kPriming + 4'800 + 300, kPriming + 9'000), 0.15) << "the tone at 100 ms";
  }
}

// A sound stream that gives nothing for a while (a sound server's first two seconds, or one
// that went away) does not hold the picture back in the muxer: the track goes on silent a
// second behind the picture, so the fragments reach the file, and sound that comes later is
// heard at its own time.
TEST(Mp4Audio, ASilentStreamDoesNotHoldThePictureBack) {
  for (bool finish : {false, true}) {
    lv::test::TempHome home;
    const auto path = home.root() / "late.mp4";
    {
      WindowsMfEncoder enc;
      enc.set_video_choice({});
      ASSERT_TRUE(enc.init(mp4_config(path, true)).ok());
      for (std::uint64_t t = 0; t < 5'000'000; t += 33'333) {
        ASSERT_TRUE(enc.push_video_frame(frame_at(t)).ok());
        if (t >= 2'500'000 && t < 2'533'333) {
          ASSERT_TRUE(enc.push_audio_samples(tone(2'500'000, 4'800)).ok());
        }
        if (t > 1'100'000) {
          EXPECT_GE(enc.audio_cursor_us() + 1'100'000, t) << t;
        }
      }
      if (finish) {
        enc.set_end_time(5'000'000);
        ASSERT_TRUE(enc.finalize().ok());
      }
    }
    auto file = read_mp4(path);
    const auto* v = stream(file, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v) << finish;
    EXPECT_GE(v->end(), finish ? 5'000'000 : 2'000'000) << finish;
    if (!finish) continue;
    EXPECT_NEAR(sound_after_picture_us(file), 0, 1'400);
    auto sound = decode(path, AVMEDIA_TYPE_AUDIO);
    const std::size_t at = 120'000 + kPriming;  // 2.5 s at 48 kHz
    EXPECT_LT(rms(sound.left, at - 20'000, at - 500), 0.01);
    EXPECT_GT(rms(sound.left, at + 300, at + 4'500), 0.15);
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
