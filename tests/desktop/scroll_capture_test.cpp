// Scrolling capture on the real program: a test client shows a long document and scrolls on
// the wheel; the long image saved on disk is that document, each row once and in order; it
// is on the clipboard as PNG and filed as "scroll". Esc held through XTest stops and keeps
// what was captured; a click in the scroll picker captures the window under the pointer.
#include <fstream>
#include <iterator>

#include "imaging/image.h"
#include "road.h"
#include "support/scroll_document.h"

namespace lv::test {
namespace {

class ScrollCapture : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_ = home_.root() / "shots";
    set_setting("save_folder", "\"" + folder_.string() + "\"");
  }
  void TearDown() override { client_.reset(); }

  // Starts the client and answers its window id.
  std::string start_client(int doc_rows) {
    spec_.doc_rows = doc_rows;
    offset_file_ = home_.root() / "offset";
    client_ = std::make_unique<Process>(std::vector<std::string>{LV_SCROLL_DOC_CLIENT, "Scroll document",
                                                                 offset_file_.string(), std::to_string(doc_rows)});
    const std::string id = visible_window_id("Scroll document");
    EXPECT_FALSE(id.empty());
    return id;
  }
  int client_offset() {
    std::ifstream in(offset_file_);
    int v = -1;
    in >> v;
    return v;
  }
  std::optional<imaging::Image> saved_png() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
      if (e.path().extension() != ".png") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      if (auto img = imaging::decode_png(bytes)) return std::move(*img);
    }
    return std::nullopt;
  }

  lv::testing::DocSpec spec_;
  std::filesystem::path folder_, offset_file_;
  std::unique_ptr<Process> client_;
};

TEST_F(ScrollCapture, TheLongImageIsTheDocument) {
  std::string id = start_client(780);
  ASSERT_FALSE(id.empty());
  std::string e;
  auto r = eval_main("window.lumivane.invoke('start_scroll_capture', {hwnd: " + id +
                         "}).then(() => 'started', e => String(e))",
                     &e);
  ASSERT_TRUE(r) << e;
  std::optional<imaging::Image> png;
  ASSERT_TRUE(wait_until([&] { return (png = saved_png()).has_value(); }, std::chrono::seconds(40)));
  auto want = lv::testing::doc_expected(spec_, spec_.max_offset());
  EXPECT_GT(png->height, spec_.view_height);
  ASSERT_EQ(png->width, want.width);
  ASSERT_EQ(png->height, want.height);
  EXPECT_TRUE(png->rgba == want.rgba);

  EXPECT_NE(run_command("xclip -selection clipboard -t TARGETS -o").out.find("image/png"), std::string::npos);
  ASSERT_TRUE(wait_until(
      [&] {
        return eval_main(
                   "window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 10})"
                   ".then(l => l.map(c => c.capture_kind + ':' + c.height).join(','))") ==
               "\"scroll:" + std::to_string(want.height) + "\"";
      },
      std::chrono::seconds(10)));
}

TEST_F(ScrollCapture, EscKeepsWhatWasCaptured) {
  std::string id = start_client(6000);
  ASSERT_FALSE(id.empty());
  std::string e;
  ASSERT_TRUE(eval_main("(window.lumivane.invoke('start_scroll_capture', {hwnd: " + id + "}), 'sent')", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return client_offset() >= 240; }, std::chrono::seconds(20)));
  // The key is held until the program has seen it (it looks between its steps).
  run_command("xdotool keydown Escape");
  const auto log = home_.root() / ".local/state/Lumivane/logs/Lumivane.log";
  EXPECT_TRUE(wait_until([&] { return read_file(log).find("[scroll] 중단 키 감지") != std::string::npos; },
                         std::chrono::seconds(20)));
  run_command("xdotool keyup Escape");
  std::optional<imaging::Image> png;
  ASSERT_TRUE(wait_until([&] { return (png = saved_png()).has_value(); }, std::chrono::seconds(20)));
  ASSERT_GT(png->height, spec_.view_height);
  ASSERT_LT(png->height, 6000);
  auto want = lv::testing::doc_expected(spec_, png->height - spec_.view_height);
  EXPECT_TRUE(png->rgba == want.rgba);
}

// The shortcut opens the scroll picker; it highlights the window under the pointer, and a
// click there captures that window.
TEST_F(ScrollCapture, AClickInThePickerCapturesTheWindowUnderThePointer) {
  std::string id = start_client(780);
  ASSERT_FALSE(id.empty());
  run_command("xdotool mousemove --window " + id + " 200 150");
  run_command("xdotool key ctrl+alt+l");
  std::string e;
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port_, "mode=scroll-picker", "document.querySelector('.scroll-picker-label')?.textContent ?? ''", &e) ==
               "\"Scroll document\"";
      },
      std::chrono::seconds(20)))
      << e;
  run_command("xdotool click 1");
  std::optional<imaging::Image> png;
  ASSERT_TRUE(wait_until([&] { return (png = saved_png()).has_value(); }, std::chrono::seconds(40)));
  auto want = lv::testing::doc_expected(spec_, spec_.max_offset());
  ASSERT_EQ(png->height, want.height);
  EXPECT_TRUE(png->rgba == want.rgba);
  EXPECT_TRUE(wait_until([&] { return run_command("xdotool search --name 'Select a window to scroll-capture'").out.empty(); },
                         std::chrono::seconds(5)));
}

}  // namespace
}  // namespace lv::test
