#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "support/call_helper.h"
#include "recording/commands.h"
#include "recording/trace.h"
#include "support/temp_home.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> entries(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto n = it->path().filename().string();
    if (n.rfind(prefix, 0) == 0 && n.find('-') == std::string::npos) out.push_back(it->path());
  }
  return out;
}

bool ffmpeg_encodes(const std::string& encoder_args) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel quiet -f lavfi -i color=c=gray:s=256x256:d=0.1 " +
                          encoder_args + " -frames:v 1 -f null - >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Whether this machine encodes H.264 in hardware, as the ffmpeg command finds it (a frame
// through VA-API on a render node, or through NVENC); a render node we may not open is a
// question without an answer, which counts as an encoder.
bool machine_encodes_h264_in_hardware() {
  for (const auto& node : entries("/dev/dri", "renderD")) {
    if (::access(node.c_str(), R_OK | W_OK) != 0) return true;
    if (ffmpeg_encodes("-vaapi_device " + node.string() + " -vf format=nv12,hwupload -c:v h264_vaapi")) return true;
  }
  void* nvenc = dlopen("libnvidia-encode.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (nvenc) dlclose(nvenc);
  return nvenc && ffmpeg_encodes("-c:v h264_nvenc");
}

// The vendors of the machine's graphics cards, from the PCI id in each card's device record.
std::vector<std::string> card_vendors() {
  std::vector<std::string> out;
  for (const auto& card : entries("/sys/class/drm", "card")) {
    std::ifstream in(card / "device/uevent");
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("PCI_ID=", 0) != 0) continue;
      const std::string id = l.substr(7, 4);
      out.push_back(id == "8086" ? "intel" : (id == "1002" || id == "1022" ? "amd" : (id == "10DE" ? "nvidia" : "")));
    }
  }
  return out;
}

// The commands answer what the machine has, told apart here without the program's probe: the
// ffmpeg command tries the hardware encoders itself, and the cards' PCI ids name the vendor.
TEST(RecordingCommands, HardwareQueriesAnswerWhatTheMachineHas) {
  commands::reset_bindings_for_test();
  recording::bind_recording_commands();
  auto hw = test::invoke("check_hw_video_encoder");
  ASSERT_TRUE(hw.ok) << hw.body;
  auto vendor = test::invoke("gpu_vendor");
  ASSERT_TRUE(vendor.ok) << vendor.body;
  EXPECT_EQ(hw.body, machine_encodes_h264_in_hardware() ? "true" : "false");
  const auto vendors = card_vendors();
  if (vendors.size() <= 1) {
    EXPECT_EQ(vendor.body, "\"" + (vendors.empty() ? std::string() : vendors[0]) + "\"");
  } else {
    // Of several cards, the boot card's.
    const std::string v = vendor.body.size() >= 2 ? vendor.body.substr(1, vendor.body.size() - 2) : "?";
    EXPECT_NE(std::find(vendors.begin(), vendors.end(), v), vendors.end()) << vendor.body;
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
  ASSERT_TRUE(states().emplace<recording::TraceWriteHook>(recording::TraceWriteHook{[&, released] {
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  }}));
  recording::append_trace_line("held");
  entered.get_future().wait();
  const std::string msg(33u << 20, 'm');
  auto r = test::invoke("debug_event", "{\"msg\": \"" + msg + "\"}");
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.body, "null");
  release.set_value();
  ASSERT_TRUE(recording::flush_trace());
  states().clear();  // the hook holds this test's promises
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
