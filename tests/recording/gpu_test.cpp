/*
 * Checks the choice of hardware encoder, the GPU vendor lookup and the one-time notice about a
 * missing encoder, mostly without real hardware. The probe gets its answers from replaceable
 * functions, the vendor lookup reads a made-up sysfs tree, and the notice works on a marker file.
 * Only one test asks the real machine, and it skips itself where graphics hardware is found.
 */
#include "platform/gpu.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "recording/hw_notice.h"
#include "support/temp_home.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using platform::HwProbeEnv;

// Builds a probe environment with fixed answers. va has three states: true and false are the
// node's answer about H.264 encoding, nullopt means the node could not be asked. The lambdas
// capture by value because they outlive this call.
HwProbeEnv fake_env(fs::path dri, std::optional<bool> va, bool has_vaapi, bool has_nvenc,
                    bool driver) {
  HwProbeEnv env;
  env.dri_dir = std::move(dri);
  env.va_h264_encode = [va](const fs::path&) { return va; };
  env.has_encoder = [=](const char* n) {
    return std::string(n) == "h264_vaapi"   ? has_vaapi
           : std::string(n) == "h264_nvenc" ? has_nvenc
                                            : false;
  };
  env.nvenc_driver = [driver] { return driver; };
  return env;
}

TEST(HwProbe, AbsenceFailureAndFinds) {
  lv::test::TempHome home;
  const fs::path dri = home.root() / "dri";
  lv::test::write_file(dri / "renderD128", "");
  lv::test::write_file(dri / "card0", "");
  // Each row gives the faked machine first, then the expected result. With nullopt the encoder
  // counts as present although no node is named, so a failed question is not taken for a missing
  // encoder.
  struct Case {
    fs::path dir;
    std::optional<bool> va;
    bool vaapi, nvenc, driver;
    bool present;
    std::string node;
    bool uses_nvenc;
  } cases[] = {
      {home.root() / "none", true, true, true, false, false, "", false},  // no render nodes
      {dri, false, true, false, false, false, "", false},  // a node without H.264 encode
      {dri, true, true, false, false, true, (dri / "renderD128").string(), false},
      {dri, true, false, false, false, false, "", false},        // FFmpeg has no h264_vaapi
      {dri, std::nullopt, true, false, false, true, "", false},  // a node we may not open
      {dri, false, true, true, true, true, "", true},
      {dri, false, true, true, false, false, "", false},  // NVENC without its driver
  };
  for (const auto& c : cases) {
    auto r = platform::probe_hw_encoders(fake_env(c.dir, c.va, c.vaapi, c.nvenc, c.driver));
    EXPECT_EQ(r.present(), c.present) << c.dir << " " << c.vaapi << c.nvenc << c.driver;
    EXPECT_EQ(r.vaapi_node, c.node);
    auto v = platform::preferred_h264_encoder(r);
    // Only the NVENC choice is checked here; a row with false does not say which other kind is
    // returned.
    EXPECT_EQ(v.kind == platform::Mp4Video::Kind::Nvenc, c.uses_nvenc);
  }
}

// FFmpeg's encoder list lives in the media module: a machine whose answer cannot depend on it
// (no render node, no NVENC driver) answers without asking it, so without loading FFmpeg.
TEST(HwProbe, FfmpegIsAskedOnlyWhenItsAnswerCounts) {
  lv::test::TempHome home;
  const fs::path dri = home.root() / "dri", empty = home.root() / "empty";
  lv::test::write_file(dri / "renderD128", "");
  lv::test::write_file(empty / "card0", "");
  struct Case {
    fs::path dir;
    bool driver;
    // The encoder names in the order they were asked, each followed by a space, so a repeated or
    // reordered question fails too.
    std::string asked;
  } cases[] = {
      {home.root() / "none", false, ""},
      {empty, false, ""},  // a card without a render node
      {dri, false, "h264_vaapi "},
      {home.root() / "none", true, "h264_nvenc "},
      {dri, true, "h264_vaapi h264_nvenc "},
  };
  for (const auto& c : cases) {
    std::string asked;
    // The node refuses H.264 while both encoders are on offer, so VAAPI never succeeds and the
    // result is present exactly when the driver is.
    auto env = fake_env(c.dir, false, true, true, c.driver);
    // A copy of the fake answer, taken before the hook is replaced; calling env.has_encoder from
    // inside the new lambda would call itself without end.
    auto has = env.has_encoder;
    env.has_encoder = [&](const char* n) {
      asked += std::string(n) + " ";
      return has(n);
    };
    auto r = platform::probe_hw_encoders(env);
    EXPECT_EQ(asked, c.asked) << c.dir << " " << c.driver;
    EXPECT_EQ(r.present(), c.driver);
  }
}

TEST(HwProbe, ThisMachineWithoutDri) {
  // Either path can mean a usable encoder, and then the expected "none" would not hold.
  if (fs::exists("/dev/dri") || fs::exists("/usr/lib/x86_64-linux-gnu/libnvidia-encode.so.1"))
    GTEST_SKIP() << "graphics hardware is present";
  EXPECT_FALSE(platform::check_hw_video_encoder());
}

// Writes one card's entry in the fake sysfs tree, each value ending in a newline. Without boot_vga
// no such file is written, which is different from a card that says "0".
void card(const fs::path& sys, const std::string& name, const std::string& vendor,
          std::optional<std::string> boot_vga = std::nullopt) {
  lv::test::write_file(sys / "class/drm" / name / "device/vendor", vendor + "\n");
  if (boot_vga)
    lv::test::write_file(sys / "class/drm" / name / "device/boot_vga", *boot_vga + "\n");
}

// The steps after the table share one tree and build on each other, so their order matters.
TEST(GpuVendor, TableAndCardChoice) {
  for (auto [id, name] : {std::pair{0x1002u, "amd"},
                          {0x1022u, "amd"},
                          {0x10DEu, "nvidia"},
                          {0x8086u, "intel"},
                          {0x1AF4u, ""},
                          {0u, ""}})
    EXPECT_EQ(platform::vendor_name(id), name);
  lv::test::TempHome home;
  const fs::path sys = home.root() / "sys";
  // Nothing has been written below sys yet: a missing tree gives an empty name, not an error.
  EXPECT_EQ(platform::gpu_vendor(sys), "");
  card(sys, "card1", "0x10de", "0");
  card(sys, "card10", "0x1002");
  // A connector entry, not a card: its Intel id must not win. card1 is chosen over card10, and its
  // boot_vga of "0" does not make it the boot card.
  card(sys, "card1-HDMI-A-1", "0x8086");
  EXPECT_EQ(platform::gpu_vendor(sys), "nvidia") << "the lowest card without a boot card";
  card(sys, "card2", "0x8086", "1");
  EXPECT_EQ(platform::gpu_vendor(sys), "intel") << "the boot card first";
  // The boot card decides even when its vendor is unknown: the answer is empty and does not fall
  // back to card1's "nvidia".
  card(sys, "card2", "0x1234", "1");
  EXPECT_EQ(platform::gpu_vendor(sys), "");
  // An id that is not a number ends the same way as an unknown one.
  card(sys, "card2", "garbage", "1");
  EXPECT_EQ(platform::gpu_vendor(sys), "");
}

TEST(HwNotice, OnceWithTheMarkerWrittenFirst) {
  lv::test::TempHome home;
  const fs::path marker = paths::logs_dir() / recording::kHwNoticeMarker;
  lv::states().emplace<UiLang>();
  // The lock is a temporary that is released at the end of this statement, so it is not held while
  // the notice runs. The language is fixed because the English text is compared word for word
  // below.
  lv::states().get<UiLang>().lang.lock().operator*() = "en";
  int shown = 0;
  // The marker is checked inside the callback, the only moment at which the order of writing and
  // showing can be seen.
  auto show = [&](const std::string& title, const std::string& text) {
    ++shown;
    EXPECT_EQ(lv::test::read_file(marker), "1") << "the marker comes before the notice";
    EXPECT_EQ(title, "Lumivane");
    EXPECT_EQ(text,
              "No hardware video encoder was detected on this PC, so recordings are downscaled "
              "(long edge "
              "≤1920px).\nUpdating your graphics driver enables full-resolution recording.");
  };
  recording::show_hw_encoder_notice(show);
  // The marker from the first call is there now, so the callback must not run again.
  recording::show_hw_encoder_notice(show);
  EXPECT_EQ(shown, 1);
  // Without the marker the notice appears again in the same process, so "once" depends on the file
  // and not on a flag in memory.
  fs::remove(marker);
  lv::states().get<UiLang>().lang.lock().operator*() = "ko";
  std::string text;
  recording::show_hw_encoder_notice([&](const std::string&, const std::string& t) { text = t; });
  EXPECT_EQ(text, recording::hw_notice_text(false));
}

}  // namespace
}  // namespace lv
