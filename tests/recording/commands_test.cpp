#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/call_helper.h"
#include "platform/gpu.h"
#include "recording/bind.h"

namespace lv {
namespace {

// The commands answer what the machine has, told apart here without the program's probe: a
// hardware encoder needs a render node or the NVENC driver; a vendor needs a graphics card.
TEST(RecordingCommands, HardwareQueriesAnswerWhatTheMachineHas) {
  commands::reset_bindings_for_test();
  recording::bind_recording_commands();
  auto hw = test::invoke("check_hw_video_encoder");
  ASSERT_TRUE(hw.ok) << hw.body;
  auto vendor = test::invoke("gpu_vendor");
  ASSERT_TRUE(vendor.ok) << vendor.body;
  bool render_node = false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    render_node |= it->path().filename().string().rfind("renderD", 0) == 0;
  void* nvenc = dlopen("libnvidia-encode.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (nvenc) dlclose(nvenc);
  bool card = false;
  for (std::filesystem::directory_iterator it("/sys/class/drm", ec), end; !ec && it != end; it.increment(ec)) {
    const auto n = it->path().filename().string();
    card |= n.rfind("card", 0) == 0 && n.find('-') == std::string::npos;
  }
  if (!render_node && !nvenc) {
    EXPECT_EQ(hw.body, "false");
  } else {
    // With the devices there the probe's answer stands; it is one JSON boolean either way.
    EXPECT_EQ(hw.body, platform::check_hw_video_encoder() ? "true" : "false");
  }
  if (!card) {
    EXPECT_EQ(vendor.body, R"("")");
  } else {
    const std::string v = platform::gpu_vendor();
    EXPECT_TRUE(v.empty() || v == "amd" || v == "intel" || v == "nvidia") << v;
    EXPECT_EQ(vendor.body, "\"" + v + "\"");
  }
  commands::reset_bindings_for_test();
}

}  // namespace
}  // namespace lv
