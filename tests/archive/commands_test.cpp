/*
 * Sends library commands through the dispatcher as JSON text and checks the replies, so argument
 * parsing and result encoding are tested together with the operations. A refused command has ok
 * false and the error text as its body. Rows come from the fixture, and the window test polls
 * because its work outlasts the reply.
 */
#include <future>
#include <thread>

#include "archive/commands.h"
#include "commands/dispatch.h"
#include "fixture.h"
#include "support/wait.h"

namespace lv::archive::test {
namespace {

using BindingsTest = BoundLibraryTest;

TEST_F(BindingsTest, CommandsAnswerThroughTheDispatcher) {
  add_row("a", 1, 2);
  EXPECT_EQ(invoke("toggle_pin", R"({"uuid":"a"})").body, "true");
  auto list = invoke("recent_captures", R"({"limit":5})");
  ASSERT_TRUE(list.ok) << list.body;
  EXPECT_NE(list.body.find("\"pinned\":true"), std::string::npos);
  EXPECT_TRUE(invoke("set_capture_memo", R"({"uuid":"a"})").ok);  // memo key may be left out
  EXPECT_TRUE(invoke("set_capture_memo", R"({"uuid":"a","memo":null})").ok);
  EXPECT_EQ(invoke("archive_usage", "{}").body,
            "{\"total_bytes\":2,\"threshold_bytes\":10000000000,\"over_threshold\":false,\"count\":1}");
  EXPECT_TRUE(invoke("delete_capture", R"({"uuid":"a"})").ok);
  auto again = invoke("delete_capture", R"({"uuid":"a"})");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, "not found");
  EXPECT_EQ(invoke("finalize_delete", R"({"uuid":"a"})").body, "null");
}

// The limit is a 32-bit unsigned number: 4294967295 passes and 4294967296 is refused. A whole
// value written as 20.0 is refused too.
TEST_F(BindingsTest, LimitMustBeAnUnsignedInteger) {
  for (const char* bad : {R"({"limit":-1})", R"({"limit":2.5})", R"({"limit":20.0})", R"({"limit":"20"})",
                          R"({"limit":null})", "{}", R"({"limit":4294967296})"}) {
    auto r = invoke("recent_captures", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.body.rfind("invalid args `limit` for command `recent_captures`", 0), 0u) << r.body;
  }
  EXPECT_TRUE(invoke("recent_captures", R"({"limit":4294967295})").ok);
}

// The reply does not wait for the window, so its existence has to be polled for.
TEST_F(BindingsTest, OpenArchiveAnswersAtOnceAndBuildsTheWindow) {
  EXPECT_EQ(invoke("open_archive", "{}").body, "null");
  EXPECT_TRUE(lv::test::eventually([&] { return windows->exists("archive_window"); })) << "no library window";
}

}  // namespace
}  // namespace lv::archive::test
