#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/call_helper.h"
#include "platform/gpu.h"
#include "recording/bind.h"
#include "recording/trace.h"
#include "support/temp_home.h"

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

// A page's 33 MB message: the call answers while the trace writer is held (it never waits
// for the disk), and the file gets one capped line.
TEST(RecordingCommands, DebugEventIsCappedAndDoesNotWaitForTheFile) {
  test::TempHome home;
  commands::reset_bindings_for_test();
  recording::bind_recording_commands();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  recording::set_trace_write_hook([&, released] {
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  });
  recording::append_trace_line("held");
  entered.get_future().wait();
  const std::string msg(33u << 20, 'm');
  auto r = test::invoke("debug_event", "{\"msg\": \"" + msg + "\"}");
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.body, "null");
  release.set_value();
  ASSERT_TRUE(recording::flush_trace());
  recording::set_trace_write_hook(nullptr);
  const std::string t = test::read_file(home.root() / ".config/Lumivane" / recording::kTraceFile);
  const auto front = t.find(" front: mmm");
  ASSERT_NE(front, std::string::npos);
  const std::string line = t.substr(front + 1);
  const std::string cut = "… (" + std::to_string(7 + msg.size() - recording::kMaxTraceText) + " bytes cut)\n";
  EXPECT_EQ(line, "front: " + msg.substr(0, recording::kMaxTraceText - 7) + cut);
  commands::reset_bindings_for_test();
}

}  // namespace
}  // namespace lv
