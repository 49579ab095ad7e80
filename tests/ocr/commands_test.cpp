// The recognition commands and the result window through the dispatcher, over the fake
// window service and the scripted recognition platform.
#include <gtest/gtest.h>

#include "archive/fixture.h"
#include "support/call_helper.h"
#include "commands/dispatch.h"
#include "core/state_registry.h"
#include "ocr/commands.h"
#include "ocr/lines.h"
#include "ocr/result_window.h"
#include "platform/fake/fake_ocr.h"
#include "platform/fake/fake_windows.h"
#include "snapshot/snapshot.h"
#include "support/test_context.h"

namespace lv::ocr {
namespace {

using archive::test::LogCapture;
using lv::test::invoke;
using platform::fake::FakeOcr;
using platform::fake::FakeWindows;

// The windows the area had decorated, in order.
struct Decorations final : Needs {
  void decorate_window(const std::string& label) override { labels.push_back(label); }
  std::vector<std::string> labels;
};

// Command bindings and registered states are shared by the whole process, so each test clears both
// before it starts and after it ends. The binding is handed this fixture's context and
// decorations, which is why TearDown resets it while those members still exist.
class OcrCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    lv::states().clear();
    commands::reset_bindings_for_test();
    bind_ocr_commands(t.ctx, decorations);
    register_ocr_states();
    // Registered without a snapshot in it, so the region command finds the state but nothing held
    // until hold_snapshot fills it.
    lv::states().emplace<snapshot::SnapshotState>();
    windows = t.fakes.windows;
    fake = t.fakes.ocr;
    // Two Hangul syllables take six bytes in UTF-8, so the "2 chars" expected in the log lines
    // shows that characters are counted, not bytes.
    fake->scripts["ko"].lines = {{"안녕", {{0, 0, 10, 10}}}};
  }
  void TearDown() override {
    commands::reset_bindings_for_test();
    lv::states().clear();
  }
  // The image size is in pixels, while the command's x, y, w and h are multiplied by the scale: at
  // 1.5, a width of 100 covers 150 pixels.
  void hold_snapshot(int w, int h, double scale) {
    auto snap = std::make_shared<snapshot::Snapshot>();
    snap->image = imaging::Image(w, h);
    snap->scale = scale;
    lv::states().get<snapshot::SnapshotState>().replace(snap);
  }
  // The region size of the last region log line ("150×75").
  std::string last_region() {
    std::string out;
    // The prefix is 18 bytes long, so the size starts at offset 18 and runs to the next blank.
    // Later matches overwrite earlier ones, and with no region line the result stays empty.
    for (auto& l : log.lines())
      if (l.rfind("info|[ocr] region ", 0) == 0) out = l.substr(18, l.find(' ', 18) - 18);
    return out;
  }
  // Keeps only the result event, as "target payload" in sending order, so one comparison checks
  // the receiver, the content and the sequence.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& e : windows->events)
      if (e.event == kResultEvent) out.push_back(e.target + " " + e.payload);
    return out;
  }

  lv::test::TestContext t;
  Decorations decorations;
  std::shared_ptr<FakeWindows> windows;
  std::shared_ptr<FakeOcr> fake;
  LogCapture log{kLogTarget};
};

TEST_F(OcrCommands, ImageBytesAreRecognised) {
  auto png = archive::test::png_of(40, 20);
  std::string arr = "[";
  for (std::size_t i = 0; i < png.size(); ++i) arr += (i ? "," : "") + std::to_string(png[i]);
  auto r = invoke("ocr_image_png", R"({"pngBytes":)" + arr + "]}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "\"안녕\"");
  bool logged = false;
  for (auto& l : log.lines()) logged = logged || l.rfind("info|[ocr] image → 2 chars | ", 0) == 0;
  EXPECT_TRUE(logged);
  auto empty = invoke("ocr_image_png", R"({"pngBytes":[]})");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.body, "decode: not a PNG");
  // The empty input was recorded by the fake, so the refusal comes after the bytes are handed to
  // the platform, not from an earlier check in the command.
  EXPECT_TRUE(fake->decoded.back().empty());
}

TEST_F(OcrCommands, SnapshotRegionsTable) {
  hold_snapshot(400, 300, 1.5);
  struct Case {
    const char* args;
    const char* region;
  } cases[] = {
      {R"({"x":10,"y":20,"w":100,"h":50})", "150×75"},
      {R"({"x":10,"y":20,"w":0,"h":50})", "1×75"},
      {R"({"x":1000,"y":20,"w":100,"h":50})", "1×75"},
      {R"({"x":-5,"y":0,"w":1000,"h":1000})", "400×300"},
  };
  for (auto& c : cases) {
    auto r = invoke("ocr_snapshot_region", c.args);
    ASSERT_TRUE(r.ok) << c.args << " " << r.body;
    EXPECT_EQ(last_region(), c.region) << c.args;
  }
  // The 150 x 75 cut reaches the engine (a plain snapshot: nothing to enlarge).
  EXPECT_EQ(imaging::png_size(fake->decoded[0]), std::make_pair(150, 75));
  EXPECT_EQ(log.lines()[0].rfind("info|[ocr] region 150×75 → 2 chars | ", 0), 0u);
}

TEST_F(OcrCommands, NoSnapshotIsRefusedQuietly) {
  auto r = invoke("ocr_snapshot_region", R"({"x":0,"y":0,"w":10,"h":10})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "no snapshot");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(fake->decoded.empty());
}

TEST_F(OcrCommands, ResultStateBeforeAnyCall) {
  EXPECT_EQ(invoke("get_ocr_result_data").body, R"({"status":"","text":""})");
}

TEST_F(OcrCommands, SetWithoutWindowStoresAndSendsNothing) {
  // The \n inside the raw string is a JSON escape, two characters here, and must come back escaped
  // in the same way.
  EXPECT_EQ(invoke("set_ocr_result", R"({"status":"done","text":"a\nb"})").body, "null");
  EXPECT_EQ(invoke("get_ocr_result_data").body, R"({"status":"done","text":"a\nb"})");
  EXPECT_TRUE(events().empty());
}

TEST_F(OcrCommands, OpenCreatesTheWindowOnceAndUpdatesIt) {
  // An earlier result is stored first, so the busy state with empty text read below proves that
  // opening resets it.
  invoke("set_ocr_result", R"({"status":"done","text":"old"})");
  EXPECT_EQ(invoke("open_ocr_result_window").body, "null");
  EXPECT_EQ(invoke("get_ocr_result_data").body, R"({"status":"busy","text":""})");
  auto w = windows->window(kResultLabel);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "/?mode=ocr_result");
  EXPECT_EQ(w->options.title, "Lumivane");
  EXPECT_EQ(w->options.width, 480);
  EXPECT_EQ(w->options.height, 400);
  EXPECT_EQ(w->options.min_width, 360);
  EXPECT_EQ(w->options.min_height, 260);
  EXPECT_FALSE(w->options.decorations);
  EXPECT_FALSE(w->options.visible);  // shown once set up
  EXPECT_FALSE(w->options.bounds);   // centred on the primary monitor
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_TRUE(events().empty());  // a new window reads the state itself
  EXPECT_EQ(decorations.labels, std::vector<std::string>{kResultLabel});

  invoke("set_ocr_result", R"({"status":"done","text":"새 글"})");
  // A hidden window still exists: opening again must show that one, leaving the created count at
  // 1, and send it the busy state as an event, since it is already loaded.
  windows->hide(kResultLabel);
  EXPECT_EQ(invoke("open_ocr_result_window").body, "null");
  EXPECT_EQ(windows->created.size(), 1u);
  EXPECT_TRUE(windows->window(kResultLabel)->visible);
  EXPECT_EQ(events(), (std::vector<std::string>{R"(ocr_result {"status":"done","text":"새 글"})",
                                                R"(ocr_result {"status":"busy","text":""})"}));
  // Closing, unlike hiding, discards the window, so the next opening creates a second one.
  windows->close(kResultLabel);
  EXPECT_EQ(invoke("open_ocr_result_window").body, "null");
  EXPECT_EQ(windows->created.size(), 2u);
  // Each window made is decorated once; one brought up again is not.
  EXPECT_EQ(decorations.labels, (std::vector<std::string>{kResultLabel, kResultLabel}));
}

TEST_F(OcrCommands, FailedCreationRejectsAndStaysBusy) {
  windows->fail_create = "no display";
  auto r = invoke("open_ocr_result_window");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "no display");
  // The state was empty before the call, so busy is stored even though creation fails, and the
  // failure does not roll it back.
  EXPECT_EQ(invoke("get_ocr_result_data").body, R"({"status":"busy","text":""})");
}

}  // namespace
}  // namespace lv::ocr
