// A program whose lumivane-media.so does not load (a test program of its own: the module is
// loaded once per process). Recording reports the loader's error through its usual error
// texts, and so does the system sound's stream; the scaler fails its pictures; the hardware
// question answers "none offered".
#include <gtest/gtest.h>

#include "platform/gpu.h"
#include "platform/linux/module_loader.h"
#include "platform/recording_capture.h"
#include "platform/recording_media.h"
#include "recording/encoders/mp4_encoder.h"
#include "support/temp_home.h"

namespace lv::recording {
namespace {

constexpr const char* kCause = "cannot load lumivane-media.so: ";

class MediaUnavailable : public testing::Test {
 protected:
  // A folder without the module: the first use in this process looks there.
  void SetUp() override { platform::set_module_dir_for_test(home_.root() / "no-modules"); }
  void TearDown() override { platform::set_module_dir_for_test({}); }
  test::TempHome home_;
};

TEST_F(MediaUnavailable, Mp4RecordingFailsToStartWithTheLoadersText) {
  WindowsMfEncoder enc;  // the hardware choice too goes through the missing module
  EncoderConfig c;
  c.output_path = home_.root() / "rec.mp4";
  c.width = 64;
  c.height = 48;
  c.fps = 30;
  c.sample_rate = 48000;
  c.audio = true;
  auto s = enc.init(c);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), EncoderError::Kind::Init);
  const std::string text = s.error().text();
  EXPECT_EQ(text.rfind(std::string("init failed: recording unavailable: ") + kCause, 0), 0u) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(c.output_path));
  // Asked again, the same answer (the failed load is not retried half-way).
  auto again = platform::open_mp4_writer({});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), text.substr(std::string("init failed: ").size()));
}

TEST_F(MediaUnavailable, TheSoundStreamFailsWithTheLoadersText) {
  for (int i = 0; i < 2; ++i) {
    auto loop = platform::open_default_output_loopback();
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().rfind(std::string("recording unavailable: ") + kCause, 0), 0u) << loop.error();
    EXPECT_NE(loop.error().find("No such file or directory"), std::string::npos) << loop.error();
  }
}

TEST_F(MediaUnavailable, ScalerFailsAndNoHardwareEncoderIsOffered) {
  std::vector<std::uint8_t> src(8 * 8 * 4, 7), dst(4 * 4 * 4, 0);
  platform::RgbaScaler scaler(2);
  EXPECT_FALSE(scaler.scale(src.data(), 8, 8, dst.data(), 4, 4));
  EXPECT_FALSE(scaler.scale(src.data(), 8, 8, dst.data(), 4, 4));
  EXPECT_EQ(dst, std::vector<std::uint8_t>(dst.size(), 0));
  // Without the module FFmpeg offers nothing and no render node is asked: "none", not "the
  // question failed" (which would count as present).
  auto env = platform::real_hw_probe_env();
  EXPECT_FALSE(env.has_encoder("libx264"));
  EXPECT_EQ(env.va_h264_encode("/dev/dri/renderD128"), std::optional<bool>(false));
  EXPECT_FALSE(platform::probe_hw_encoders(env).present());
}

}  // namespace
}  // namespace lv::recording
