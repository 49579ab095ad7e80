// The real program's hardware queries, asked by the main page as the settings panel does.
#include <gtest/gtest.h>

#include "desktop/road.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

TEST_F(Road, HardwareQueriesAnswerTheSettingsPanel) {
  std::string e;
  auto hw = eval_main("window.lumivane.invoke('check_hw_video_encoder')", &e);
  ASSERT_TRUE(hw) << e;
  auto vendor = eval_main("window.lumivane.invoke('gpu_vendor')", &e);
  ASSERT_TRUE(vendor) << e;
  const bool gpu = fs::exists("/dev/dri") || fs::exists("/sys/class/drm/card0");
  if (gpu) {
    EXPECT_TRUE(*hw == "true" || *hw == "false") << *hw;
  } else {
    // A machine without graphics devices (CI under Xvfb): no encoder, no vendor.
    EXPECT_EQ(*hw, "false");
    EXPECT_EQ(*vendor, "\"\"");
  }
}

}  // namespace
}  // namespace lv::test
