// Recordings a crash cut short: what of their files is whole, cut at every kind of place, and
// the start-up's recovery that keeps that part under the recording's own name and files it.
extern "C" {
#include <libavformat/avformat.h>
}
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "encoder_samples.h"
#include "core/files.h"
#include "gif_readback.h"
#include "recording/encoders/gif_encoder.h"
#include "recording/encoders/mp4_encoder.h"
#include "recording_fakes.h"

namespace lv::recording {
namespace {

namespace fs = std::filesystem;

using samples::H;
using samples::W;

using samples::frame_at;

using samples::tone;

// An MP4 recording of `us` that was never finished (its encoder dropped, as by a crash): no
// sound track, a tone, or a sound track that never got a sound (written silent a second
// behind the picture).
enum class Sound {
  None,
  Tone,
  Nothing
};
void unfinished_mp4(const fs::path& p, std::uint64_t us, Sound sound) {
  const bool audio = sound != Sound::None;
  auto enc = create_encoder(false);
  static_cast<WindowsMfEncoder*>(enc.get())->set_video_choice({});
  EncoderConfig c;
  c.output_path = p;
  c.width = W;
  c.height = H;
  c.fps = 30;
  c.bitrate = 400'000;
  c.sample_rate = 48000;
  c.audio_bitrate = 128000;
  c.max_duration_ms = 60000;
  c.audio = audio;
  ASSERT_TRUE(enc->init(c).ok());
  for (std::uint64_t t = 0; t < us; t += 33'333) {
    ASSERT_TRUE(enc->push_video_frame(frame_at(t, std::uint8_t(t / 33'333))).ok());
    if (sound == Sound::Tone) {
      ASSERT_TRUE(enc->push_audio_samples(tone(t, 1'600)).ok());
    }
  }
}

// A whole GIF of `frames` frames at 15 a second (the encoder finishes it).
void whole_gif(const fs::path& p, int frames) {
  GifEncoder enc;
  EncoderConfig c;
  c.output_path = p;
  c.quality = GifQuality{15, 100, 64};
  c.width = W;
  c.height = H;
  c.fps = 30;
  c.max_duration_ms = 20000;
  ASSERT_TRUE(enc.init(c).ok());
  for (int i = 0; i < frames; ++i)
    ASSERT_TRUE(enc.push_video_frame(frame_at(std::uint64_t(i) * 66'667, std::uint8_t(i * 9))).ok());
  enc.set_end_time(std::uint64_t(frames) * 66'667);
  ASSERT_TRUE(enc.finalize().ok());
}

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

// The packets of the file's video stream as libavformat reads them, and whether it opens.
struct Read {
  bool opened = false;
  int video = 0, audio = 0;
  double video_end = 0, audio_end = 0;  // seconds
};
Read read_packets(const fs::path& p) {
  Read r;
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, p.c_str(), nullptr, nullptr) < 0) return r;
  r.opened = avformat_find_stream_info(fc, nullptr) >= 0;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fc, pkt) >= 0) {
    const AVStream* st = fc->streams[pkt->stream_index];
    const double end = double(pkt->pts + pkt->duration) * av_q2d(st->time_base);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++r.video;
      r.video_end = std::max(r.video_end, end);
    }
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++r.audio;
      r.audio_end = std::max(r.audio_end, end);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fc);
  return r;
}

TEST(InterruptedRecording, TheNamesOfTheTemporaryFiles) {
  EXPECT_EQ(interrupted_recording_name(".Lumivane-20261217-120000.mp4.lvtmp-1a2B3c4d"),
            "Lumivane-20261217-120000.mp4");
  EXPECT_EQ(interrupted_recording_name(".Lumivane-20261217-120000-001.gif.lvtmp-00000000"),
            "Lumivane-20261217-120000-001.gif");
  for (const char* other : {".Lumivane-1.png.lvtmp-1a2b3c4d", "Lumivane-1.mp4", ".Lumivane-1.mp4.lvtmp-1a2b",
                            ".Lumivane-1.mp4.lvtmp-1a2b3c4d.x", "settings.json.tmp-1a2b3c4d"})
    EXPECT_FALSE(interrupted_recording_name(other)) << other;
  EXPECT_TRUE(files::is_temp_name(".Lumivane-20261217-120000.mp4.lvtmp-1a2B3c4d"));
}

TEST(InterruptedRecording, AnMp4IsKeptUpToItsLastWholeFragment) {
  lv::test::TempHome home;
  const fs::path src = home.root() / "src.mp4";
  unfinished_mp4(src, 4'500'000, Sound::Tone);
  const std::string all = bytes_of(src);
  auto whole = salvage_mp4(src);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->width, W);
  EXPECT_EQ(whole->height, H);
  EXPECT_TRUE(whole->has_audio);
  EXPECT_FALSE(whole->gif);
  EXPECT_FALSE(whole->add_trailer);
  // Fragments of about a second: three or four of the 4.5 s are in the file, the rest was
  // still being made.
  EXPECT_GE(whole->frames, 80u);
  EXPECT_LT(whole->frames, 135u);
  EXPECT_NEAR(double(whole->duration_ms), double(whole->frames) * 33.333, 40.0);
  EXPECT_LE(whole->keep_bytes, all.size());
  // Cut anywhere: what is kept never reaches past the cut, holds fewer frames the earlier the
  // cut, and reads back whole with exactly its frames.
  std::uint64_t last_frames = 0;
  int cuts_with_frames = 0;
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 0; cut < all.size(); cut += std::max<std::size_t>(1, all.size() / 97)) cuts.push_back(cut);
  cuts.push_back(all.size());
  for (std::size_t cut : cuts) {
    const fs::path p = home.root() / "cut.mp4";
    write_bytes(p, all.substr(0, cut));
    auto s = salvage_mp4(p);
    if (!s) {
      EXPECT_EQ(last_frames, 0u) << "at " << cut << ": " << s.error();
      continue;
    }
    ++cuts_with_frames;
    EXPECT_LE(s->keep_bytes, cut);
    EXPECT_GE(s->frames, last_frames);
    last_frames = s->frames;
    fs::resize_file(p, s->keep_bytes);
    auto again = salvage_mp4(p);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->keep_bytes, s->keep_bytes);
    EXPECT_EQ(again->frames, s->frames);
    Read r = read_packets(p);
    EXPECT_TRUE(r.opened) << cut;
    EXPECT_EQ(std::uint64_t(r.video), s->frames) << cut;
    EXPECT_GT(r.audio, 0) << cut;
  }
  EXPECT_GT(cuts_with_frames, 50);
  EXPECT_EQ(last_frames, whole->frames);
  // Nothing whole: no fragment yet, not an MP4, an MP4 without fragments.
  write_bytes(home.root() / "none.mp4", all.substr(0, 200));
  EXPECT_FALSE(salvage_mp4(home.root() / "none.mp4"));
  write_bytes(home.root() / "text.mp4", "hello, this is no MP4 file at all");
  EXPECT_FALSE(salvage_mp4(home.root() / "text.mp4"));
  EXPECT_FALSE(salvage_mp4(home.root() / "missing.mp4"));
}

TEST(InterruptedRecording, AGifIsKeptUpToItsLastWholeFrameAndGetsItsTrailer) {
  lv::test::TempHome home;
  const fs::path src = home.root() / "src.gif";
  whole_gif(src, 30);
  const std::string all = bytes_of(src);
  auto whole = salvage_gif(src);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->frames, 30u);
  EXPECT_FALSE(whole->add_trailer);
  EXPECT_EQ(whole->keep_bytes, all.size());
  EXPECT_EQ(whole->width, W);
  EXPECT_EQ(whole->height, H);
  EXPECT_NEAR(double(whole->duration_ms), 2000.0, 10.0);
  std::uint64_t last = 0;
  for (std::size_t cut = 0; cut < all.size(); cut += std::max<std::size_t>(1, all.size() / 211)) {
    const fs::path p = home.root() / "cut.gif";
    write_bytes(p, all.substr(0, cut));
    auto s = salvage_gif(p);
    if (!s) {
      EXPECT_EQ(last, 0u) << cut;
      continue;
    }
    EXPECT_TRUE(s->add_trailer);
    EXPECT_LE(s->keep_bytes, cut);
    EXPECT_GE(s->frames, last);
    EXPECT_LT(s->frames, 30u);
    last = s->frames;
    std::string kept = all.substr(0, s->keep_bytes) + "\x3B";
    write_bytes(p, kept);
    auto g = lv::test::read_gif(p);
    ASSERT_TRUE(g.ok) << cut << ": " << g.error;
    EXPECT_EQ(g.frames.size(), s->frames) << cut;
  }
  EXPECT_GE(last, 28u);
  write_bytes(home.root() / "head.gif", all.substr(0, 40));
  EXPECT_FALSE(salvage_gif(home.root() / "head.gif"));
}

class RecordingRecovery : public testing::Test, public lv::test::RecordingFixture {};

TEST_F(RecordingRecovery, TheStartFilesWhatAKillLeftAndRemovesWhatHoldsNothing) {
  const fs::path videos = home.root() / "lib" / "Videos", gifs = home.root() / "lib" / "GIFs";
  const fs::path month = videos / "2026-12", gmonth = gifs / "2026-12", fallback = home.root() / "private-temp";
  for (const auto& d : {month, gmonth, fallback}) fs::create_directories(d);
  const fs::path mp4 = month / ".Lumivane-20261217-120000.mp4.lvtmp-1a2b3c4d";
  unfinished_mp4(mp4, 3'500'000, Sound::Nothing);
  const fs::path gif = gmonth / ".Lumivane-20261217-120001.gif.lvtmp-5e6f7a8b";
  whole_gif(gif, 20);
  {  // cut in its twelfth frame, without its trailer
    std::string b = bytes_of(gif);
    auto s = salvage_gif(gif);
    ASSERT_TRUE(s.ok());
    write_bytes(gif, b.substr(0, b.size() * 12 / 20));
  }
  const fs::path empty = fallback / ".Lumivane-20261217-120002.mp4.lvtmp-00000000";
  write_bytes(empty, std::string("\0\0\0\x18"
                                 "ftypisom",
                                 12));
  const fs::path other = month / ".Lumivane-20261217-120003.png.lvtmp-11111111";
  write_bytes(other, "x");
  // The plain name is taken already: the recording gets the next free one.
  write_bytes(month / "Lumivane-20261217-120000.mp4", "another file");

  EXPECT_EQ(find_interrupted_recordings({videos, gifs}, fallback), 3u);
  // The start-up sweep that runs meanwhile leaves the recordings alone.
  EXPECT_EQ(sweep_recording_leftovers({videos, gifs}, fallback), 1u);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(mp4) && fs::exists(gif) && fs::exists(empty));

  EXPECT_EQ(recover_interrupted_recordings(), 2u);
  EXPECT_FALSE(fs::exists(mp4));
  EXPECT_FALSE(fs::exists(gif));
  EXPECT_FALSE(fs::exists(empty)) << "nothing whole: removed";
  EXPECT_EQ(bytes_of(month / "Lumivane-20261217-120000.mp4"), "another file");
  for (const auto& f : fs::directory_iterator(month))
    EXPECT_FALSE(files::is_temp_name(f.path().filename().string())) << f.path();
  seen->with([&](lv::test::Seen& s) {
    ASSERT_EQ(s.entries.size(), 2u);
    for (const auto& e : s.entries) {
      const auto* placed = std::get_if<archive::source::InPlace>(&e.source);
      ASSERT_TRUE(placed);
      const auto& file = *placed;
      EXPECT_EQ(e.meta.capture_kind, "region");
      EXPECT_EQ(e.uuid.size(), 36u);
      EXPECT_TRUE(fs::exists(file.path)) << file.path;
      EXPECT_FALSE(files::is_temp_name(file.path.filename().string()));
      EXPECT_EQ(e.meta.width, W);
      EXPECT_EQ(e.meta.height, H);
      EXPECT_GT(file.created_at_ms, 0);
      ASSERT_TRUE(e.meta.duration_ms);
      if (e.meta.media_type == "video") {
        EXPECT_EQ(file.path.parent_path(), month);
        EXPECT_NE(file.path.filename(), "Lumivane-20261217-120000.mp4");
        EXPECT_EQ(file.path.extension(), ".mp4");
        EXPECT_EQ(e.meta.has_audio, true);
        EXPECT_GE(*e.meta.duration_ms, 1900u);
        EXPECT_LE(*e.meta.duration_ms, 3500u);
        // Written anew: the sound, a second behind the picture when the recording was cut,
        // now lasts as long as it (else a player that waits for both stops short of the end).
        const Read r = read_packets(file.path);
        EXPECT_GE(r.video, 55);
        EXPECT_NEAR(r.video * 33.333, double(*e.meta.duration_ms), 40.0);
        EXPECT_GE(r.audio_end, r.video_end - 0.001) << "picture to " << r.video_end;
        EXPECT_LE(r.audio_end, r.video_end + 0.05);
        EXPECT_EQ(files::is_temp_name(file.path.filename().string()), false);
      } else {
        EXPECT_EQ(e.meta.media_type, "gif");
        EXPECT_EQ(file.path, gmonth / "Lumivane-20261217-120001.gif");
        auto g = lv::test::read_gif(file.path);
        ASSERT_TRUE(g.ok) << g.error;
        EXPECT_GE(g.frames.size(), 9u);
        EXPECT_LE(g.frames.size(), 12u);
        int cs = 0;
        for (auto& f : g.frames) cs += f.delay_cs;
        EXPECT_EQ(*e.meta.duration_ms, std::uint64_t(cs) * 10);
      }
    }
  });
  // Once only: the next start finds nothing.
  EXPECT_EQ(find_interrupted_recordings({videos, gifs}, fallback), 0u);
  EXPECT_EQ(recover_interrupted_recordings(), 0u);
}

}  // namespace
}  // namespace lv::recording
