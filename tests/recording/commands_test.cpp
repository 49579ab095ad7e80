#include <gtest/gtest.h>

#include <filesystem>

#include "support/call_helper.h"
#include "recording/bind.h"

namespace lv {
namespace {

TEST(RecordingCommands, HardwareQueriesAnswerJson) {
  commands::reset_bindings_for_test();
  recording::bind_recording_commands();
  auto hw = test::invoke("check_hw_video_encoder");
  ASSERT_TRUE(hw.ok) << hw.body;
  EXPECT_TRUE(hw.body == "true" || hw.body == "false") << hw.body;
  auto vendor = test::invoke("gpu_vendor");
  ASSERT_TRUE(vendor.ok) << vendor.body;
  if (!std::filesystem::exists("/dev/dri") && !std::filesystem::exists("/sys/class/drm/card0")) {
    EXPECT_EQ(hw.body, "false");
    EXPECT_EQ(vendor.body, R"("")");
  }
  commands::reset_bindings_for_test();
}

}  // namespace
}  // namespace lv
