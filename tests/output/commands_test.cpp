/*
 * Drives the output commands end to end through the command dispatcher, with the clipboard,
 * windows and trash replaced by fakes. A test sends a command name and a JSON body through call(),
 * then compares the reply's status and text with what the fakes recorded. The command bindings are
 * program-wide state, so they are reset before and after each test, and the tests share nothing
 * else through the fixture.
 */
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "output/commands.h"
#include "output/allowed_paths.h"
#include "output/toast.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_trash.h"
#include "platform/fake/fake_windows.h"
#include "support/call_helper.h"
#include "support/temp_home.h"
#include "support/test_context.h"

using namespace lv;

namespace {

class OutputCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::reset_bindings_for_test();
    // The fake trash goes into the context before the commands are bound to it, so that
    // move_to_trash reaches a folder inside the temporary home.
    t.ctx.platform.desktop.trash = platform::Need<platform::Trash>(bin);
    output::bind_output_commands(t.ctx);
  }
  void TearDown() override { commands::reset_bindings_for_test(); }
  test::Reply call(const std::string& command, const std::string& body, const std::string& caller = "main") {
    return test::invoke(command, body, caller);
  }

  // Members are built in this order: bin needs home.root(), and clip and windows are taken from
  // t.fakes, so home and t must stay above them.
  test::TempHome home;
  test::TestContext t;
  std::shared_ptr<platform::fake::FakeClipboard> clip = t.fakes.clipboard;
  std::shared_ptr<platform::fake::FakeWindows> windows = t.fakes.windows;
  std::shared_ptr<platform::fake::FakeTrash> bin =
      std::make_shared<platform::fake::FakeTrash>(home.root() / "bin");
};

}  // namespace

TEST_F(OutputCommands, CopyTextPutsTextAndShowsTheCopyToast) {
  auto r = call("copy_text_to_clipboard", R"({"text":"안녕 😀"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(clip->text(), "안녕 😀");
  EXPECT_EQ(call("get_toast_data", "{}").body, R"({"kind":"copy","path":""})");
  EXPECT_EQ(windows->labels().size(), 1u);

  auto missing = call("copy_text_to_clipboard", "{}");
  EXPECT_EQ(missing.status, 400);
  // rfind with position 0 matches only at the start, so this is a prefix test and whatever follows
  // in the message is free to change.
  EXPECT_EQ(missing.body.rfind("invalid args `text` for command `copy_text_to_clipboard`", 0), 0u)
      << missing.body;

  // A refused copy must report the failure and leave the text of the earlier copy in place, which
  // the last check of this test confirms.
  clip->held_by_other = true;
  auto held = call("copy_text_to_clipboard", R"({"text":"x"})");
  EXPECT_EQ(held.status, 400);
  EXPECT_EQ(held.body, "OpenClipboard: held by another program");
  EXPECT_EQ(clip->text(), "안녕 😀");
}

TEST_F(OutputCommands, CloseToastOnlyClosesTheCallingToast) {
  ASSERT_TRUE(output::show_toast("save", "/x.png").ok());
  const std::string label = windows->labels().at(0);
  // The caller's label decides: "main" is turned away and the toast survives, while the same
  // command sent under the toast's own label closes it.
  EXPECT_EQ(call("close_toast", "{}", "main").body, "not a toast window");
  EXPECT_TRUE(windows->exists(label));
  EXPECT_EQ(call("close_toast", "{}", label).body, "null");
  EXPECT_FALSE(windows->exists(label));
}

TEST_F(OutputCommands, MoveToTrashAndOpenFileAnswers) {
  test::write_file(home.root() / "elsewhere.png", "x");
  auto r = call("move_to_trash", R"({"path":")" + (home.root() / "elsewhere.png").string() + R"("})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "path not allowed");
  // The file inside the library root is accepted, and the single recorded call shows that the
  // refused path never reached the trash.
  test::write_file(output::library_root() / "a.png", "x");
  r = call("move_to_trash", R"({"path":")" + (output::library_root() / "a.png").string() + R"("})");
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(bin->calls.size(), 1u);
  EXPECT_EQ(call("open_file", R"({"path":"/nope/none.png"})").body, "file_not_found");
}
