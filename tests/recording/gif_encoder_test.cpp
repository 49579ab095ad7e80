/*
 * Checks GIF recording in layers, from plain arithmetic to finished files read back from disk. The
 * first tests cover output sizes, frame admission, delays and the reduction of one frame to a
 * palette. WriterRig then feeds finished frames straight to the writer thread, which must restore
 * their order and take each delay from the next frame's stamp. The last tests drive the whole
 * encoder: init, pushed frames, then finalize or cancel. Writing runs beside the pushes, so a
 * write error shows up in finalize, and the file is read back only after the writer has ended or
 * by polling.
 */
#include "recording/encoders/gif_encoder.h"

#include <gtest/gtest.h>
#include "support/wait.h"
#include <sys/resource.h>

#include <csignal>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "gif_readback.h"
#include "platform/recording_media.h"
#include "recording/encoder.h"
#include "recording/encoders/neuquant.h"
#include "support/temp_home.h"

namespace lv::recording {
namespace {

using lv::test::read_gif;

struct Rgb {
  std::uint8_t r, g, b;
};

// A BGRA frame of w x h filled with one colour.
VideoFrame bgra_frame(std::uint32_t w, std::uint32_t h, Rgb c, std::uint64_t t) {
  VideoFrame f;
  f.timestamp_us = t;
  f.pixels.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
    // Captured frames store blue first and red third. The job buffers built by rgba below use the
    // opposite order, so the two helpers cannot stand in for each other.
    f.pixels[i] = c.b, f.pixels[i + 1] = c.g, f.pixels[i + 2] = c.r, f.pixels[i + 3] = 255;
  }
  return f;
}

// The buffer is shared, so a test can pass the same picture as the current frame of one job and
// the previous frame of another.
RgbaBuffer rgba(std::uint32_t w, std::uint32_t h, Rgb c) {
  auto v = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < v->size(); i += 4) {
    (*v)[i] = c.r, (*v)[i + 1] = c.g, (*v)[i + 2] = c.b, (*v)[i + 3] = 255;
  }
  return v;
}

// The quality lists frames per second, scale in percent and number of colours. The GIF's pace
// comes from its first number, so the default gives 15 frames a second although the capture is
// declared at 30.
EncoderConfig gif_config(const std::filesystem::path& p, std::uint32_t w, std::uint32_t h,
                         GifQuality q = {15, 100, 256}) {
  EncoderConfig c;
  c.output_path = p;
  c.quality = q;
  c.width = w;
  c.height = h;
  c.fps = 30;
  c.max_duration_ms = 20000;
  return c;
}

// The largest difference in any single channel, over a canvas of three bytes per pixel. An empty
// canvas gives 0, so callers check first that the file was read.
int max_channel_error(const std::vector<std::uint8_t>& canvas, Rgb c) {
  int e = 0;
  for (std::size_t i = 0; i + 2 < canvas.size(); i += 3)
    e = std::max({e, std::abs(canvas[i] - c.r), std::abs(canvas[i + 1] - c.g),
                  std::abs(canvas[i + 2] - c.b)});
  return e;
}

// The scaler shared by the GIF encoder and the recording's fit: its threaded road gives the
// same bytes as one thread, over sizes that do and do not divide evenly, and the same
// scaler keeps answering when the sizes change between calls.
TEST(RgbaScalerTest, ThreadsGiveTheSameBytesAsOne) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{3840, 2160, 1920, 1080}, {1001, 777, 640, 480}, {641, 37, 320, 18}};
  platform::RgbaScaler one, four(4);
  for (const Case& c : cases) {
    std::vector<std::uint8_t> src(std::size_t(c.sw) * c.sh * 4);
    // The multiplication scatters the values, so neighbouring pixels and rows differ and a band
    // that one thread puts in the wrong place changes the bytes.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t((i * 2654435761u) >> 13);
    // The two outputs start with different fill values, so a pixel that neither scaler writes
    // shows up as a difference instead of passing as equal.
    std::vector<std::uint8_t> a(std::size_t(c.dw) * c.dh * 4, 1), b(a.size(), 2);
    ASSERT_TRUE(one.scale(src.data(), c.sw, c.sh, a.data(), c.dw, c.dh)) << c.sw << "x" << c.sh;
    ASSERT_TRUE(four.scale(src.data(), c.sw, c.sh, b.data(), c.dw, c.dh)) << c.sw << "x" << c.sh;
    EXPECT_TRUE(a == b) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// The size is scaled, limited to 1280 on the longer side and rounded down to even numbers of at
// least 2. So 2560 x 1440 at 75 % would be 1920 x 1080 and becomes 1280 x 720, while 3 x 3 at 50 %
// is lifted to 2 x 2.
TEST(GifSizes, OutputSize) {
  struct Case {
    std::uint32_t w, h, scale, ow, oh;
  } cases[] = {
      {2560, 1440, 50, 1280, 720},
      {2560, 1440, 75, 1280, 720},
      {1001, 601, 100, 1000, 600},
      {3, 3, 50, 2, 2},
      {1, 5000, 100, 2, 1280},
      {1920, 1080, 50, 960, 540},
      {0, 0, 50, 2, 2},
  };
  for (const auto& c : cases) {
    auto s = gif_output_size(c.w, c.h, c.scale);
    EXPECT_EQ(s.width, c.ow) << c.w << "x" << c.h << " at " << c.scale;
    EXPECT_EQ(s.height, c.oh) << c.w << "x" << c.h << " at " << c.scale;
  }
}

// Both values are divided and cut down, not rounded: 15 frames a second give 1,000,000 / 15 =
// 66,666 us and 100 / 15 = 6 cs. A rate of 0 counts as 1, and 150 a second would give a delay of
// 0, which is raised to 1.
TEST(GifSizes, TimingWorkersAndSampling) {
  struct T {
    std::uint32_t fps;
    std::uint64_t interval;
    std::uint16_t delay;
  } timing[] = {{15, 66'666, 6}, {0, 1'000'000, 100}, {150, 6'666, 1}, {30, 33'333, 3}};
  for (const auto& t : timing) {
    auto g = gif_timing(t.fps);
    EXPECT_EQ(g.interval_us, t.interval) << t.fps;
    EXPECT_EQ(g.delay_cs, t.delay) << t.fps;
  }
  // The last argument is a processor count. Few or none still give 4 workers and many give at most
  // 8, but big frames lower the number: 8 processors get 6 workers at 3840 x 2160 and 2 at 7680 x
  // 4320.
  EXPECT_EQ(gif_workers(3840, 2160, 8), 6u);
  EXPECT_EQ(gif_workers(3840, 2160, 2), 4u);
  EXPECT_EQ(gif_workers(7680, 4320, 8), 2u);
  EXPECT_EQ(gif_workers(1920, 1080, 16), 8u);
  EXPECT_EQ(gif_workers(1920, 1080, 0), 4u);
  EXPECT_EQ(gif_workers(0, 0, 8), 8u);
  // A higher factor learns from fewer pixels, which a small palette can afford. The limits are
  // inclusive: 64 colours still use 30, and 65 use 20.
  for (auto [colors, factor] :
       {std::pair{64u, 30u}, {65u, 20u}, {128u, 20u}, {129u, 10u}, {256u, 10u}})
    EXPECT_EQ(gif_sample_factor(colors), factor) << colors;
}

TEST(GifAdmission, SixtyToFifteenAndAfterAPause) {
  // Unset until the first frame, which is therefore taken at any stamp. Later calls read and move
  // this value, so the order of the calls matters.
  std::optional<std::uint64_t> due;
  const std::uint64_t interval = gif_timing(15).interval_us;
  std::vector<std::uint64_t> admitted;
  for (std::uint64_t t : {0ull, 16'667ull, 33'333ull, 50'000ull, 66'667ull, 83'333ull, 100'000ull,
                          116'667ull, 133'333ull})
    if (gif_admit(due, interval, t)) admitted.push_back(t);
  EXPECT_EQ(admitted, (std::vector<std::uint64_t>{0, 66'667, 133'333}));
  // After a second without frames the next one is taken at once and the cadence restarts.
  EXPECT_TRUE(gif_admit(due, interval, 1'150'000));
  // The late frame restarts the count, making the next one due at 1,150,000 + 66,666 = 1,216,666.
  // Had the due time moved on by only one interval from the old one, 1,200,000 would be accepted
  // here.
  EXPECT_FALSE(gif_admit(due, interval, 1'200'000));
  EXPECT_TRUE(gif_admit(due, interval, 1'150'000 + interval));
}

TEST(GifDelay, FromSuccessorStamps) {
  // A fresh object for each call, so no rounding is carried over from the case before.
  auto one = [](std::uint64_t a, std::uint64_t b) { return GifDelays().next(a, b); };
  EXPECT_EQ(one(0, 66'667), 7);
  EXPECT_EQ(one(0, 10'000), 2);
  EXPECT_EQ(one(5, 5), 2);
  // A successor with an earlier stamp is treated as no time passed and gets the minimum of 2; an
  // unsigned subtraction would wrap round to a huge delay.
  EXPECT_EQ(one(100, 5), 2);
  EXPECT_EQ(one(0, 700'000'000), 65'535);
  EXPECT_EQ(one(0, 1'000'000), 100);
}

TEST(GifDelay, TheRoundingIsCarriedSoTheFramesEndWhereTheStampsDo) {
  // 15 frames a second for ten seconds: 7, 7, 6, … adding up to the recorded 1000 cs, where
  // each rounded on its own (7) they would play 10.5 s.
  GifDelays d;
  std::uint64_t total = 0;
  std::vector<int> first;
  for (int i = 0; i < 150; ++i) {
    // Each stamp is computed from its index, so the cut fractions do not add up over the 150
    // frames.
    const auto at = [](int n) { return std::uint64_t(n) * 1'000'000 / 15; };
    const int cs = d.next(at(i), at(i + 1));
    if (i < 6) first.push_back(cs);
    total += std::uint64_t(cs);
  }
  // Each delay is the rounded end time less what was already written. The ends fall at 6.67,
  // 13.33, 20, 26.67, 33.33 and 40 cs, rounded to 7, 13, 20, 27, 33 and 40, and their differences
  // are 7, 6, 7, 7, 6 and 7.
  EXPECT_EQ(first, (std::vector<int>{7, 6, 7, 7, 6, 7}));
  EXPECT_EQ(total, 1000u);
  // 30 frames a second (3.33 cs) likewise, and frames closer than 2 cs take their excess
  // from the next ones.
  GifDelays e;
  total = 0;
  for (int i = 0; i < 300; ++i) total += e.next(std::uint64_t(i) * 33'333, std::uint64_t(i + 1) * 33'333);
  EXPECT_NEAR(double(total), 1000.0, 1.0);
  GifDelays f;
  EXPECT_EQ(f.next(0, 5'000), 2);       // owed 1 (rounded 0.5), written 2
  EXPECT_EQ(f.next(5'000, 10'000), 2);  // owed 0, written 2: 4 for 1 cs
  EXPECT_EQ(f.next(10'000, 100'000), 6);  // owed 10 − 4
  // A gap beyond the longest delay is cut, and what follows is timed afresh.
  GifDelays g;
  EXPECT_EQ(g.next(0, 100'000), 10);
  // 700 s are 70,000 cs, but the delay field is 16 bits wide. The 4,465 cs that do not fit are
  // dropped, so the next frame gets its plain 10.
  EXPECT_EQ(g.next(100'000, 700'100'000), 65'535);
  EXPECT_EQ(g.next(700'100'000, 700'200'000), 10);
}

FrameJob job_of(RgbaBuffer cur, RgbaBuffer prev, std::uint32_t w, std::uint32_t h,
                std::shared_ptr<FrameStats> stats, std::uint64_t colors = 256) {
  FrameJob j;
  j.current = std::move(cur);
  j.previous = std::move(prev);
  j.out_width = w;
  j.out_height = h;
  j.stats = std::move(stats);
  j.colors = colors;
  // Arbitrary values, there to show that the job hands its sequence number and stamp on to the
  // result.
  j.seq = 3;
  j.pts_us = 1234;
  return j;
}

TEST(GifFrameJob, StillDeltaAndWhole) {
  auto stats = std::make_shared<FrameStats>();
  const std::uint32_t w = 20, h = 20;  // 400 pixels: 340 is exactly 85 %
  auto base = rgba(w, h, {10, 20, 30});

  // With no previous frame there is nothing to compare with, so all pixels are written and no
  // palette entry is kept for transparency.
  auto whole = quantize_frame(job_of(base, nullptr, w, h, stats));
  EXPECT_EQ(whole.width, w);
  EXPECT_EQ(whole.height, h);
  EXPECT_FALSE(whole.transparent);
  EXPECT_EQ(whole.indices.size(), 400u);
  EXPECT_EQ(whole.palette.size(), 256u * 3);
  EXPECT_EQ(whole.seq, 3u);
  EXPECT_EQ(whole.pts_us, 1234u);

  // The previous picture is a separate buffer with equal bytes, so stillness has to be found by
  // comparing the contents. The result is a single transparent pixel, which carries the frame's
  // time without changing the picture.
  auto still = quantize_frame(job_of(base, rgba(w, h, {10, 20, 30}), w, h, stats));
  EXPECT_EQ(still.indices, std::vector<std::uint8_t>{0});
  EXPECT_EQ(still.palette, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_TRUE(still.transparent);
  EXPECT_EQ(still.transparent_index, 0);
  EXPECT_EQ(still.width, 1);
  EXPECT_EQ(still.left, 0);

  // Alpha alone changed: still.
  auto alpha = std::make_shared<std::vector<std::uint8_t>>(*base);
  for (std::size_t i = 3; i < alpha->size(); i += 4) (*alpha)[i] = 7;
  EXPECT_EQ(quantize_frame(job_of(alpha, base, w, h, stats)).width, 1);

  // Changes only the red of the first n pixels in reading order, so the changed rectangle starts
  // at the top left and grows row by row.
  auto changed = [&](std::size_t n) {
    auto v = std::make_shared<std::vector<std::uint8_t>>(*base);
    for (std::size_t i = 0; i < n; ++i) (*v)[i * 4] = 200;
    return v;
  };
  auto at85 = quantize_frame(job_of(changed(340), base, w, h, stats));
  EXPECT_TRUE(at85.transparent) << "exactly 85 % is a changed rectangle";
  EXPECT_EQ(at85.transparent_index, 255);
  EXPECT_EQ(at85.top, 0);
  // 340 changed pixels in rows of 20 fill exactly 17 rows.
  EXPECT_EQ(at85.height, 17);
  auto over = quantize_frame(job_of(changed(341), base, w, h, stats));
  EXPECT_FALSE(over.transparent) << "one pixel more is a whole frame";
  EXPECT_EQ(over.indices.size(), 400u);
  // The whole frames are the first one and the 341 pixel one; the still ones are the identical
  // picture and the one that differs only in alpha.
  EXPECT_EQ(stats->full.load(), 2u);
  EXPECT_EQ(stats->still.load(), 2u);
  EXPECT_EQ(stats->delta.load(), 1u);
}

TEST(GifFrameJob, OneChangedPixelGetsItsOwnColour) {
  auto stats = std::make_shared<FrameStats>();
  const std::uint32_t w = 32, h = 16;
  auto base = rgba(w, h, {128, 128, 128});
  // The last palette entry is kept for transparency, leaving n - 1 for colours. With n = 2 the one
  // changed pixel has to fit index 0.
  for (std::uint64_t n : {256u, 16u, 2u}) {
    auto cur = std::make_shared<std::vector<std::uint8_t>>(*base);
    // Column 9 of row 5, times four bytes; the rectangle checked below must be exactly this pixel.
    std::size_t i = (5 * w + 9) * 4;
    (*cur)[i] = 250, (*cur)[i + 1] = 10, (*cur)[i + 2] = 40;
    auto q = quantize_frame(job_of(cur, base, w, h, stats, n));
    EXPECT_EQ(q.left, 9);
    EXPECT_EQ(q.top, 5);
    EXPECT_EQ(q.width, 1);
    EXPECT_EQ(q.height, 1);
    ASSERT_EQ(q.palette.size(), n * 3);
    EXPECT_TRUE(q.transparent);
    EXPECT_EQ(q.transparent_index, n - 1);
    ASSERT_EQ(q.indices.size(), 1u);
    // An index of n - 1 would make the changed pixel transparent and leave the old grey showing.
    ASSERT_LT(q.indices[0], n - 1);
    const std::uint8_t* c = &q.palette[q.indices[0] * 3];
    // Learned from the one pixel, not the untrained grey ramp.
    EXPECT_LE(std::abs(c[0] - 250) + std::abs(c[1] - 10) + std::abs(c[2] - 40), 12) << n;
  }
}

TEST(NeuQuantTest, LearnsTwoTones) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 5000; ++i) {
    bool a = (i / 7) % 2;
    px.insert(px.end(), {std::uint8_t(a ? 230 : 20), std::uint8_t(a ? 40 : 180),
                         std::uint8_t(a ? 60 : 90), 255});
  }
  NeuQuant nq(px, 10, 64);
  auto pal = nq.palette_rgb();
  ASSERT_EQ(pal.size(), 64u * 3);
  for (Rgb c : {Rgb{230, 40, 60}, Rgb{20, 180, 90}}) {
    int idx = nq.index_of(c.r, c.g, c.b, 255);
    // The differences of the three channels are added up, so 6 leaves about 2 for each channel.
    EXPECT_LE(std::abs(pal[idx * 3] - c.r) + std::abs(pal[idx * 3 + 1] - c.g) +
                  std::abs(pal[idx * 3 + 2] - c.b),
              6);
  }
}

// Results given straight to the writer, as jobs would send them.
struct WriterRig {
  std::filesystem::path path;
  ResultChannel::Sender tx;
  TokenChannel::Sender tokens;
  // Shared with the writer's thread, so a test can cancel while frames are still on their way.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // finish has to be called before the rig goes away, because destroying a thread that is still
  // joinable ends the program.
  std::thread thread;
  // Written by the writer's thread and read only after the join, which is why it needs no lock.
  Result<std::uint64_t> outcome = std::uint64_t{0};

  WriterRig(std::filesystem::path p, std::uint16_t delay) : path(std::move(p)) {
    auto [rtx, rrx] = ResultChannel::make(0);
    auto [ttx, trx] = TokenChannel::make(16);
    tx = std::move(rtx);
    tokens = std::move(ttx);
    // The canvas is 4 x 4, the size of the frames that send makes.
    auto opened = platform::open_gif_stream(path, 4, 4);
    EXPECT_TRUE(opened.ok()) << opened.error();
    // The receivers and the stream move into the thread, so only the senders stay in the rig. The
    // thread also keeps a pointer to the rig, which therefore must not be moved while it runs.
    thread = std::thread([this, r = std::move(rrx), t = std::move(trx),
                          s = opened ? std::move(*opened) : nullptr, delay]() mutable {
      outcome = run_gif_writer(std::move(r), std::move(t), std::move(s), cancelled, delay);
    });
  }
  void send(std::uint64_t seq, std::uint64_t pts, bool placeholder = false) {
    QuantizedFrame q;
    q.seq = seq;
    q.pts_us = pts;
    // A placeholder carries only its number and stamp. It fills the gap in the sequence, so the
    // writer does not wait for a frame that was skipped.
    if (!placeholder) {
      q.indices.assign(16, std::uint8_t(seq % 2));
      q.palette = {255, 0, 0, 0, 0, 255};
      q.width = q.height = 4;
    }
    tokens.send(GifToken{});
    tx.send(std::move(q));
  }
  // Dropping both senders closes the channels, which is how the writer learns that no more frames
  // will come. Joining before that could wait for ever.
  Result<std::uint64_t> finish() {
    tx.reset();
    tokens.reset();
    thread.join();
    return outcome;
  }
};

std::vector<int> delays(const lv::test::GifFile& g) {
  std::vector<int> d;
  for (auto& f : g.frames) d.push_back(f.delay_cs);
  return d;
}

TEST(GifWriter, RestoresOrderAndDelays) {
  lv::test::TempHome home;
  WriterRig rig(home.root() / "order.gif", 6);
  // The numbers arrive as 2, 0, 1, so the writer has to hold frame 2 back until both earlier ones
  // are there.
  rig.send(2, 133'333);
  rig.send(0, 0);
  rig.send(1, 66'667);
  auto out = rig.finish();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, 3u);
  auto g = read_gif(rig.path);
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(delays(g), (std::vector<int>{7, 6, 6}));  // 0 → 7 → 13 cs, then the fixed last
  // Frame order: the even frame has index 0 (red), the odd one index 1 (blue).
  EXPECT_EQ(g.frames[0].canvas[0], 255);
  EXPECT_EQ(g.frames[1].canvas[2], 255);
  EXPECT_EQ(g.frames[1].canvas[0], 0);
}

TEST(GifWriter, PlaceholdersEqualStampsAndLongGaps) {
  lv::test::TempHome home;
  WriterRig rig(home.root() / "gaps.gif", 6);
  rig.send(0, 0);
  rig.send(1, 50'000, true);  // a skipped frame writes nothing
  rig.send(2, 100'000);
  rig.send(3, 100'000);      // equal stamps
  rig.send(4, 700'200'000);  // 700 s later
  rig.send(5, 700'300'000);
  auto out = rig.finish();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, 5u);
  auto g = read_gif(rig.path);
  ASSERT_TRUE(g.ok) << g.error;
  // Frame 0 lasts until the next written frame at 100,000, past the placeholder's stamp, giving
  // 10. Equal stamps give the minimum of 2, and 700.1 s are cut to 65,535. The frame after the gap
  // is timed afresh at 10, and the last gets the fixed 6.
  EXPECT_EQ(delays(g), (std::vector<int>{10, 2, 65'535, 10, 6}));
}

TEST(GifWriter, CancelStopsWriting) {
  lv::test::TempHome home;
  {
    WriterRig rig(home.root() / "cancel.gif", 6);
    // Set before the first frame is sent, so no timing between the threads can let one through.
    rig.cancelled->store(true);
    rig.send(0, 0);
    rig.send(1, 100'000);
    auto out = rig.finish();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, 0u);
    auto g = read_gif(rig.path);
    EXPECT_TRUE(g.frames.empty());
  }
  {
    // Cancelled while running: what was written before stays counted, nothing after.
    WriterRig rig(home.root() / "later.gif", 6);
    rig.send(0, 0);
    rig.send(1, 100'000);
    rig.cancelled->store(true);
    rig.send(2, 200'000);
    rig.send(3, 300'000);
    auto out = rig.finish();
    ASSERT_TRUE(out.ok()) << out.error();
    // The writer may or may not have been quick enough for frame 0. Frame 1 cannot be written,
    // because its delay needs the stamp of frame 2, which is sent only after the cancel.
    EXPECT_LE(*out, 1u);
    EXPECT_EQ(read_gif(rig.path).frames.size(), *out);
  }
}

TEST(GifEncoderTest, HeaderBytes) {
  lv::test::TempHome home;
  auto path = home.root() / "one.gif";
  GifEncoder enc;
  // 40 x 30 at 50 % is 20 x 15, and the odd height is rounded down to the 14 expected in the
  // header.
  ASSERT_TRUE(enc.init(gif_config(path, 40, 30, {15, 50, 256})).ok());
  ASSERT_TRUE(enc.push_video_frame(bgra_frame(40, 30, {90, 90, 90}, 0)).ok());
  ASSERT_TRUE(enc.finalize().ok());
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  const std::vector<std::uint8_t> head = {
      'G', 'I', 'F', '8', '9', 'a', 20, 0, 14, 0, 0x80, 0, 0,  // 20 x 14 canvas
      0, 0, 0, 0, 0, 0,                                         // two black entries
      0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
      3, 1, 0, 0, 0, 0x21, 0xF9, 4, 0x04, 6, 0, 0, 0,  // disposal 1, no
                                                                            // transparency, delay
                                                                            // 6, index 0
      0x2C};
  // Checked first, since the comparison below would read past the end of a shorter file.
  ASSERT_GE(b.size(), head.size());
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + long(head.size())), head);
  // 0x3B is the GIF trailer, showing that finalize completed the file.
  EXPECT_EQ(b.back(), 0x3B);
}

TEST(GifEncoderTest, FlatAndTwoToneFramesReadBack) {
  lv::test::TempHome home;
  auto path = home.root() / "rec.gif";
  const std::uint32_t w = 64, h = 48;
  GifEncoder enc;
  ASSERT_TRUE(enc.init(gif_config(path, w, h, {15, 100, 128})).ok());
  // Sound has no place in a GIF, so it is accepted without an error and leaves no trace in the
  // file.
  EXPECT_TRUE(enc.push_audio_samples(AudioChunk{{1, 2}, 0}).ok());
  // This end lies before the last stamp, so it cannot give the last frame a length; that frame
  // keeps the fixed 6 cs seen in the delays below.
  enc.set_end_time(5);
  const Rgb flat{40, 120, 200};
  ASSERT_TRUE(enc.push_video_frame(bgra_frame(w, h, flat, 0)).ok());
  ASSERT_TRUE(enc.push_video_frame(bgra_frame(w, h, flat, 66'667)).ok());  // still
  // Two tones: the top-left 16 x 8 block turns orange.
  auto two = bgra_frame(w, h, flat, 133'334);
  const Rgb orange{240, 140, 20};
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      auto* p = &two.pixels[(y * w + x) * 4];
      p[0] = orange.b, p[1] = orange.g, p[2] = orange.r;
    }
  ASSERT_TRUE(enc.push_video_frame(std::move(two)).ok());
  ASSERT_TRUE(enc.finalize().ok());

  auto g = read_gif(path);
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.width, 64);
  EXPECT_EQ(g.height, 48);
  EXPECT_TRUE(g.loops_for_ever);
  ASSERT_EQ(g.frames.size(), 3u);
  EXPECT_EQ(delays(g), (std::vector<int>{7, 6, 6}));
  const auto& f0 = g.frames[0];
  EXPECT_EQ(f0.width, 64);
  EXPECT_EQ(f0.transparent, -1);
  EXPECT_EQ(f0.table_size, 128);
  EXPECT_EQ(f0.disposal, DISPOSE_DO_NOT);
  EXPECT_LE(max_channel_error(f0.canvas, flat), 8);
  const auto& f1 = g.frames[1];
  // A colour table has at least two entries, so the single black entry of a still frame is filled
  // up to two.
  EXPECT_EQ(f1.width, 1);
  EXPECT_EQ(f1.table_size, 2);
  EXPECT_EQ(f1.transparent, 0);
  // The still frame must leave the picture exactly as it was, without even a rounding difference.
  EXPECT_EQ(f1.canvas, f0.canvas);
  const auto& f2 = g.frames[2];
  EXPECT_EQ(f2.left, 0);
  EXPECT_EQ(f2.top, 0);
  EXPECT_EQ(f2.width, 16);
  EXPECT_EQ(f2.height, 8);
  // The last of the 128 entries marks unchanged pixels.
  EXPECT_EQ(f2.transparent, 127);
  std::vector<std::uint8_t> block, rest;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // The canvas is split into the changed block and the rest, because the delta frame must
      // paint the one and leave the other as the first frame drew it.
      auto* c = &f2.canvas[(std::size_t(y) * 64 + std::size_t(x)) * 3];
      (x < 16 && y < 8 ? block : rest).insert((x < 16 && y < 8 ? block : rest).end(), c, c + 3);
    }
  EXPECT_LE(max_channel_error(block, orange), 8);
  EXPECT_LE(max_channel_error(rest, flat), 8);
}

TEST(GifEncoderTest, WrongSizeFrameIsSkippedAndTheNextIsWhole) {
  lv::test::TempHome home;
  auto path = home.root() / "skip.gif";
  GifEncoder enc;
  ASSERT_TRUE(enc.init(gif_config(path, 32, 32)).ok());
  ASSERT_TRUE(enc.push_video_frame(bgra_frame(32, 32, {1, 2, 3}, 0)).ok());
  // One column short, so the frame is dropped, yet the push reports success and the recording goes
  // on. The stamps are 70 ms apart, more than the 66,666 us interval, so the pace alone refuses
  // none of them.
  ASSERT_TRUE(enc.push_video_frame(bgra_frame(31, 32, {1, 2, 3}, 70'000)).ok());
  ASSERT_TRUE(enc.push_video_frame(bgra_frame(32, 32, {1, 2, 3}, 140'000)).ok());
  ASSERT_TRUE(enc.finalize().ok());
  auto g = read_gif(path);
  ASSERT_TRUE(g.ok);
  ASSERT_EQ(g.frames.size(), 2u);
  EXPECT_EQ(g.frames[0].delay_cs, 14);  // up to the next written frame
  // The third picture equals the first and would otherwise shrink to a single transparent pixel.
  EXPECT_EQ(g.frames[1].width, 32) << "after a skipped frame the next is whole";
  EXPECT_EQ(g.frames[1].transparent, -1);
}

TEST(GifEncoderTest, ErrorTexts) {
  lv::test::TempHome home;
  {
    GifEncoder enc;
    auto e = enc.push_video_frame(bgra_frame(2, 2, {}, 0));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text(), "encode failed: encoder not initialized");
    EXPECT_EQ(enc.finalize().error().text(), "finalize failed: init not called");
    EXPECT_TRUE(enc.cancel().ok());
  }
  {
    auto path = home.root() / "none.gif";
    GifEncoder enc;
    ASSERT_TRUE(enc.init(gif_config(path, 8, 8)).ok());
    // Finalizing without a frame fails and also removes the file that init had created. The
    // encoder then counts as not initialized, as the push below shows.
    auto e = enc.finalize();
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().kind(), EncoderError::Kind::Finalize);
    EXPECT_EQ(e.error().text(), "finalize failed: no frames captured");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(enc.push_video_frame(bgra_frame(8, 8, {}, 0)).error().text(),
              "encode failed: encoder not initialized");
  }
  {
    GifEncoder enc;
    auto e = enc.init(gif_config(home.root() / "missing" / "x.gif", 8, 8));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text(), "encode failed: create output: No such file or directory");
    // A failed init still counts as having been called, so the message differs from that of an
    // untouched encoder.
    EXPECT_EQ(enc.finalize().error().text(), "finalize failed: no frames captured");
  }
  EXPECT_EQ(EncoderError::io(std::make_error_code(std::errc::permission_denied)).text(),
            "io: Permission denied");
}

TEST(GifEncoderTest, AWriteErrorIsReturnedByFinalize) {
  // A file size limit makes the writes past the header fail (EFBIG) as a full disk would.
  lv::test::TempHome home;
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error that the encoder can report.
  auto restore_signal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, because a process without privileges could not raise the hard
  // one again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  GifEncoder enc;
  ASSERT_TRUE(enc.init(gif_config(home.root() / "full.gif", 128, 128)).ok()) << "the header waits in the buffer";
  // The pattern compresses badly and changes from frame to frame, so the output passes 4096 bytes.
  // The pushes still succeed, since the failure happens in the writer.
  for (int i = 0; i < 4; ++i) {
    auto f = bgra_frame(128, 128, {}, std::uint64_t(i) * 70'000);
    for (std::size_t p = 0; p < f.pixels.size(); ++p)
      f.pixels[p] = std::uint8_t((p * 7919 + i * 31) % 251);
    ASSERT_TRUE(enc.push_video_frame(std::move(f)).ok());
  }
  auto e = enc.finalize();
  // The limit and the signal are put back before the final checks, so that a failing one does not
  // carry them into other tests.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, restore_signal);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text(), "encode failed: write_frame: Failed to write to given file");
}

TEST(GifEncoderTest, AnExistingFileOrALinkIsNeverWrittenThrough) {
  lv::test::TempHome home;
  const auto taken = home.root() / "taken.gif";
  lv::test::write_file(taken, "keep");
  // The link points to a file that does not exist. Opening it in the ordinary way would create
  // that file, so the output has to be created exclusively.
  std::filesystem::create_symlink(home.root() / "elsewhere.gif", home.root() / "link.gif");
  for (const auto& p : {taken, home.root() / "link.gif"}) {
    GifEncoder enc;
    auto st = enc.init(gif_config(p, 16, 16));
    ASSERT_FALSE(st.ok()) << p;
    EXPECT_EQ(st.error().text(), "encode failed: create output: File exists") << p;
  }
  EXPECT_EQ(lv::test::read_file(taken), "keep");
  EXPECT_FALSE(std::filesystem::exists(home.root() / "elsewhere.gif"));
  // A new file is private to the user.
  GifEncoder enc;
  ASSERT_TRUE(enc.init(gif_config(home.root() / "new.gif", 16, 16)).ok());
  auto perms = std::filesystem::status(home.root() / "new.gif").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(enc.cancel().ok());
}

TEST(GifEncoderTest, CancelRemovesTheFile) {
  lv::test::TempHome home;
  auto path = home.root() / "c.gif";
  GifEncoder enc;
  ASSERT_TRUE(enc.init(gif_config(path, 16, 16)).ok());
  ASSERT_TRUE(enc.push_video_frame(bgra_frame(16, 16, {5, 5, 5}, 0)).ok());
  EXPECT_TRUE(enc.cancel().ok());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GifEncoderTest, ColoursOutsideTheByteRangeAreClamped) {
  lv::test::TempHome home;
  for (std::uint32_t colors : {0u, 1u, 1000u}) {
    auto path = home.root() / ("k" + std::to_string(colors) + ".gif");
    GifEncoder enc;
    ASSERT_TRUE(enc.init(gif_config(path, 16, 16, {15, 100, colors})).ok());
    ASSERT_TRUE(enc.push_video_frame(bgra_frame(16, 16, {5, 5, 5}, 0)).ok());
    auto d = bgra_frame(16, 16, {5, 5, 5}, 70'000);
    // Byte 0 is the blue of the first pixel; the other pixels stay equal, so this becomes a small
    // rectangle with a transparent entry.
    d.pixels[0] = 200;  // one changed pixel: a delta frame
    ASSERT_TRUE(enc.push_video_frame(std::move(d)).ok());
    ASSERT_TRUE(enc.finalize().ok()) << colors;
    auto g = read_gif(path);
    ASSERT_TRUE(g.ok);
    ASSERT_EQ(g.frames.size(), 2u);
    // The count is held between 2 and 256: 0 and 1 become 2, and 1000 becomes 256. The transparent
    // entry is the last one, hence 1 or 255.
    EXPECT_EQ(g.frames[0].table_size, colors < 2 ? 2 : 256) << colors;
    EXPECT_EQ(g.frames[1].transparent, colors < 2 ? 1 : 255) << colors;
  }
}

TEST(GifEncoderTest, DroppedWithoutFinalizeCompletesTheFileAlone) {
  lv::test::TempHome home;
  auto path = home.root() / "dropped.gif";
  {
    // The encoder is destroyed at the end of this block without finalize, and the queued frames
    // must still reach the file.
    auto enc = create_encoder(true);
    ASSERT_TRUE(enc->init(gif_config(path, 64, 64)).ok());
    for (int i = 0; i < 6; ++i)
      ASSERT_TRUE(
          enc->push_video_frame(bgra_frame(64, 64, {std::uint8_t(i * 40), 0, 0}, i * 70'000ull))
              .ok());
  }
  lv::test::GifFile g;
  // The file is finished in the background, so it is read again until it parses and holds all six
  // frames; a partly written one does not count.
  lv::test::eventually([&] {
    g = read_gif(path);
    return g.ok && g.frames.size() == 6;
  });
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.frames.size(), 6u);
}

TEST(GifEncoderTest, TheFramesLastAsLongAsTheRecording) {
  // A 60 Hz capture taken at 15 frames a second for 4.3 s: the delays add up to the recorded
  // time within one frame, the last frame lasting until the recording's end.
  lv::test::TempHome home;
  auto path = home.root() / "timed.gif";
  GifEncoder enc;
  ASSERT_TRUE(enc.init(gif_config(path, 16, 16, {15, 100, 16})).ok());
  // 258 frames at 16,667 us, of which every fourth is due: 4 x 16,667 = 66,668, just over the
  // interval of 66,666. That makes 65 written frames, the last one stamped 4,266,752.
  for (std::uint64_t i = 0; i * 16'667 < 4'300'000; ++i)
    ASSERT_TRUE(enc.push_video_frame(bgra_frame(16, 16, {std::uint8_t(i), 0, 0}, i * 16'667)).ok());
  // Without this the last frame would get the fixed delay; with it the frame lasts the remaining
  // 33,248 us, about 3 cs.
  enc.set_end_time(4'300'000);
  ASSERT_TRUE(enc.finalize().ok());
  auto g = read_gif(path);
  ASSERT_TRUE(g.ok) << g.error;
  int total = 0;
  for (int d : delays(g)) total += d;
  EXPECT_NEAR(total, 430, 7) << g.frames.size() << " frames";
  EXPECT_GE(g.frames.size(), 64u);
}

TEST(EncoderFactory, DiscardWithoutInitCreatesNoFile) {
  lv::test::TempHome home;
  // Destroying an encoder that was never initialized must work for both kinds, with no writer to
  // wait for and no output path set.
  create_encoder(true).reset();
  create_encoder(false).reset();
  EXPECT_EQ(EncoderError::finalize("no frames captured").text(),
            "finalize failed: no frames captured");
}

}  // namespace
}  // namespace lv::recording
