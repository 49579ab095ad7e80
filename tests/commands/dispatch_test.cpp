/*
 * Drives the command dispatcher from request to answer: finding the command by name, checking its
 * body cap and state, decoding arguments, choosing the thread and encoding the result. A test
 * first binds a handler and registers the state its command needs, then sends a request through
 * the helper, which makes the calling thread the main one and waits for a single answer. Tests
 * about other threads call the dispatcher directly and drain the main loop by hand. Successful
 * text answers are JSON strings with quotes, while errors are plain text.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "support/call_helper.h"
#include "core/state_registry.h"
#include "runtime/main_loop.h"

namespace lv::commands {
namespace {

using test::invoke;
using test::json_request;

struct CaptureInProgress {
  std::atomic<bool> held{false};
};
// Empty because the raw body test only has to register it and reads nothing from it.
struct SnapshotState {};

// Bindings and states outlive a single test. A name can be bound only once, and confirm_capture is
// bound by more than one test, so each test has to start from a reset table. The reset afterwards
// also drops handlers that hold references to the finished test's locals.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_bindings_for_test();
    states().clear();
  }
  void TearDown() override {
    reset_bindings_for_test();
    states().clear();
  }
};

TEST_F(Dispatch, UnknownAndUnboundNamesAnswerNotFound) {
  // Names match exactly, so a capital letter or a trailing space is enough to miss. The plain
  // get_settings fails because nothing has been bound since the reset. The error repeats the name
  // as given, even when it is empty.
  for (std::string name : {"Get_settings", "get_settings ", "", "x", "plugin:dialog|open",
                           "get_settings_and_more_than_thirty_five_bytes", "get_settings"}) {
    auto r = invoke(name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Command " + name + " not found");
  }
}

TEST_F(Dispatch, ConstantCommandsIgnoreTheirPayload) {
  // These commands answer without a bound handler and never look at the body, so even text that is
  // not JSON succeeds.
  for (std::string body : {"{}", "[1,2]", "not json", R"({"x":1})"}) {
    EXPECT_EQ(invoke("check_screen_recording_permission", body).body, "true");
    EXPECT_EQ(invoke("request_screen_recording_permission", body).body, "true");
    EXPECT_EQ(invoke("open_screen_recording_settings", body).body, "null");
  }
  ipc::Request raw = json_request("check_screen_recording_permission", "\x01\x02");
  raw.json_body = false;
  EXPECT_EQ(invoke(std::move(raw)).body, "true");
}

TEST_F(Dispatch, ArgumentRulesRejectBeforeTheHandlerRuns) {
  states().emplace<CaptureInProgress>();
  declare_state<CaptureInProgress>("CaptureInProgress");
  std::atomic<int> runs{0};
  ASSERT_TRUE(bind("confirm_capture", [&](Call& c) {
    ++runs;
    // Fetches the state by its field name on the command, guard, and not by the type name it was
    // declared under.
    c.state<CaptureInProgress>("guard");
    return Answer::text(std::to_string(c.i32("x")) + "," + std::to_string(c.i32("y")) + "," +
                        std::to_string(c.u32("width")) + "," + std::to_string(c.u32("height")));
  }));
  const std::string P = "invalid args `";
  struct Case {
    const char* body;
    std::string answer;
    bool ok;
  } cases[] = {
      {R"({"x":-5,"y":-6,"width":7,"height":8,"extra":"ignored"})", R"("-5,-6,7,8")", true},
      {R"({"x":1,"y":2,"height":3})",
       "invalid args `width` for command `confirm_capture`: command confirm_capture missing required key width", false},
      {R"({"y":2,"height":3})",
       "invalid args `x` for command `confirm_capture`: command confirm_capture missing required key x", false},
      {R"({"x":1,"y":2,"width":-1,"height":3})",
       "invalid args `width` for command `confirm_capture`: invalid value: integer `-1`, expected u32", false},
      {R"({"x":10.0,"y":2,"width":1,"height":3})",
       "invalid args `x` for command `confirm_capture`: invalid type: floating point `10.0`, expected i32", false},
      {R"({"x":1,"y":2,"width":4294967296,"height":3})",
       "invalid args `width` for command `confirm_capture`: invalid value: integer `4294967296`, expected u32", false},
      {R"({"x":1,"y":2,"width":null,"height":3})",
       "invalid args `width` for command `confirm_capture`: invalid type: null, expected u32", false},
      {"[1,2,3,4]",
       "invalid args `x` for command `confirm_capture`: command confirm_capture missing required key x", false},
      {R"({"x":1,"x":5,"y":2,"width":1,"height":3})", R"("5,2,1,3")", true},
  };
  int expected_runs = 0;
  // Arguments are checked in declared order, so a body lacking both x and width is blamed on x. An
  // array body counts as an object without keys. 10.0 is refused for an integer although it is
  // whole, and of two x keys the last one wins, giving 5.
  for (const auto& c : cases) {
    auto r = invoke("confirm_capture", c.body);
    ASSERT_TRUE(r.answered) << c.body;
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
    if (c.ok) ++expected_runs;
  }
  // Two of the nine cases are accepted, so any higher count would mean that a refused call had
  // still reached the handler.
  EXPECT_EQ(runs.load(), expected_runs);

  // A bytes payload is never searched for keys, and the error says so instead of calling x
  // missing.
  ipc::Request raw = json_request("confirm_capture", "\x01\x02\x03");
  raw.json_body = false;
  auto r = invoke(std::move(raw));
  EXPECT_EQ(r.body,
            "invalid args `x` for command `confirm_capture`: command confirm_capture expected a "
            "value for key x but the IPC call used a bytes payload");

  // 1e400 is beyond the range of a double, so the JSON parse itself fails. Such failures are
  // reported against the first argument.
  EXPECT_EQ(invoke("confirm_capture", R"({"x":1e400,"y":2,"width":1,"height":3})").body,
            "invalid args `x` for command `confirm_capture`: number out of range");
  auto bad_utf8 = invoke("confirm_capture", "{\"x\":\"\xff\",\"y\":2,\"width\":1,\"height\":3}");
  EXPECT_EQ(bad_utf8.body.rfind(P + "x` for command `confirm_capture`: invalid unicode code point", 0), 0u)
      << bad_utf8.body;
  // x is complete and valid here, yet it gets the blame, because the body is parsed as a whole
  // before any argument is taken. Only the start of the message is compared, leaving the parser's
  // own wording free.
  auto broken = invoke("confirm_capture", R"({"x":1,)");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.body.rfind(P + "x` for command `confirm_capture`: ", 0), 0u) << broken.body;
}

TEST_F(Dispatch, MissingStateIsReportedInDeclaredOrder) {
  // The handler never asks for state, so the error must come from what the command itself
  // requires. The empty body lacks every argument too, which shows that state is checked first.
  bind("confirm_capture", [](Call&) { return Answer::null(); });
  // Not declared at all, then declared but not registered: the same text, before any argument.
  auto r = invoke("confirm_capture", "{}");
  EXPECT_EQ(r.body,
            "state not managed for field `guard` on command `confirm_capture`. You must call "
            "`.manage()` before using this command");
  declare_state<CaptureInProgress>("CaptureInProgress");
  EXPECT_EQ(invoke("confirm_capture", "{}").body, r.body);
}

TEST_F(Dispatch, OptionalArgumentsAbsentOrNullGiveNone) {
  std::vector<std::string> seen;
  std::mutex m;
  bind("list_captures", [&](Call& c) {
    // The handler may run on another thread. The reads of seen further down need no lock, because
    // each call has been answered by then.
    std::lock_guard<std::mutex> l(m);
    seen.push_back(c.opt_text("search").value_or("<none>") + "|" +
                   c.opt_text("mediaType").value_or("<none>") + "|" +
                   std::to_string(c.flag("pinnedOnly")) + "|" + std::to_string(c.u32("offset")) +
                   "|" + std::to_string(c.u32("limit")));
    return Answer::json("[]");
  });
  EXPECT_EQ(invoke("list_captures", R"({"pinnedOnly":false,"offset":0,"limit":5})").body, "[]");
  EXPECT_EQ(invoke("list_captures", R"({"pinnedOnly":true,"offset":1,"limit":5,"search":null,"mediaType":"gif"})").body, "[]");
  EXPECT_EQ(invoke("list_captures", R"({"pinnedOnly":true,"offset":1,"limit":5,"search":"창"})").body, "[]");
  // Only the optional arguments may be left out. A required one that is absent is an error, and an
  // optional one of the wrong type is refused instead of being read as none.
  EXPECT_EQ(invoke("list_captures", R"({"offset":1,"limit":5})").body,
            "invalid args `pinnedOnly` for command `list_captures`: command list_captures missing required key pinnedOnly");
  EXPECT_EQ(invoke("list_captures", R"({"pinnedOnly":true,"offset":1,"limit":5,"search":3})").body,
            "invalid args `search` for command `list_captures`: invalid type: integer `3`, expected a string");
  // Five calls were made, but the two refused ones never ran the handler.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "<none>|<none>|0|0|5");
  EXPECT_EQ(seen[1], "<none>|gif|1|1|5");
  EXPECT_EQ(seen[2], "창|<none>|1|1|5");
}

// A command with a cap of its own refuses a larger body before a byte of it is parsed (not
// even a body that would not parse), in the interface's language; at the cap it is served.
TEST_F(Dispatch, ABodyOverItsCommandsCapIsRefusedBeforeItIsParsed) {
  struct SettingsState {};
  states().emplace<SettingsState>();
  declare_state<SettingsState>("SettingsState");
  // Accepts any JSON as the record, so the outcome below depends on the body's size alone. The
  // handler doesn't read the record.
  register_record_decoder("Settings", [](const nlohmann::json&) -> Result<std::any> { return std::any(0); });
  std::atomic<int> runs{0};
  bind("update_settings", [&](Call&) {
    ++runs;
    return Answer::null();
  });
  const std::uint64_t cap = kMaxSettingsRequestBytes;
  ASSERT_EQ(find_command("update_settings")->max_body, cap);
  std::string at_cap = R"({"newSettings":{"language":")";
  // The opening text takes 28 bytes and the closing quote and braces take 3, so 65505 letters
  // bring the body to exactly 65536.
  at_cap += std::string(cap - at_cap.size() - 3, 'k') + R"("}})";
  ASSERT_EQ(at_cap.size(), cap);
  EXPECT_TRUE(invoke("update_settings", at_cap).ok);
  EXPECT_EQ(runs.load(), 1);
  // The first body is valid JSON that goes over by a single space. The second is never closed, so
  // a parse error in place of the size message would show that it had been parsed.
  for (const std::string& body : {at_cap + " ", "{\"newSettings\": [" + std::string(cap, '1')}) {
    auto r = invoke("update_settings", body);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "update_settings: 요청이 너무 큽니다 (최대 65536바이트)");
  }
  EXPECT_EQ(runs.load(), 1);
  // The transport asks the same caps; a command without one keeps the transport's own.
  auto caps = body_caps();
  ASSERT_TRUE(caps("update_settings"));
  EXPECT_EQ(caps("update_settings")->bytes, cap);
  // The same text as the dispatcher's own refusal, so the caller reads one message whichever side
  // stops the body.
  EXPECT_EQ(caps("update_settings")->refusal, "update_settings: 요청이 너무 큽니다 (최대 65536바이트)");
  EXPECT_FALSE(caps("get_settings"));
  EXPECT_FALSE(caps("no_such_command"));
}

TEST_F(Dispatch, RecordsAndOptionalRecords) {
  struct VideoOverlayState {};
  states().emplace<VideoOverlayState>();
  declare_state<VideoOverlayState>("VideoOverlayState");
  bind("start_video_overlay", [](Call& c) {
    // A record may come as an array in field order or as an object with named fields. In [1,2,3,4]
    // the third element is w, hence the 3 in the answers.
    auto rect = c.record<VideoRect>("rect");
    auto ratio = c.opt_record<VideoRatio>("ratio");
    return Answer::text(std::to_string(rect.w) + " " + ratio_text(ratio));
  });
  EXPECT_EQ(invoke("start_video_overlay", R"({"rect":[1,2,3,4]})").body, R"("3 None")");
  EXPECT_EQ(invoke("start_video_overlay", R"({"rect":[1,2,3,4],"ratio":null})").body, R"("3 None")");
  // The raw string needs the x delimiter because the expected text itself contains a closing
  // parenthesis followed by a quote, which would end it early.
  EXPECT_EQ(invoke("start_video_overlay", R"({"rect":{"x":1,"y":2,"w":3,"h":4},"ratio":[16,9]})").body,
            R"x("3 Some(VideoRatio { rw: 16, rh: 9 })")x");
  EXPECT_EQ(invoke("start_video_overlay", R"({"rect":{"x":1,"y":2,"w":3}})").body,
            "invalid args `rect` for command `start_video_overlay`: missing field `h`");
  // Null stands for none only where the record is optional; for a required one it is a type error.
  EXPECT_EQ(invoke("start_video_overlay", R"({"rect":null})").body,
            "invalid args `rect` for command `start_video_overlay`: invalid type: null, expected struct VideoRect");
  EXPECT_EQ(invoke("start_video_overlay", R"({"rect":[1,2,3,4],"ratio":[1]})").body,
            "invalid args `ratio` for command `start_video_overlay`: invalid length 1, expected struct VideoRatio with 2 elements");
}

TEST_F(Dispatch, ByteArraysAndTaskCommandsAnswerFromAWorker) {
  std::thread::id main_id = std::this_thread::get_id();
  std::atomic<bool> on_worker{false};
  bind("ocr_image_png", [&](Call& c) {
    // Two separate checks: the thread differs from the one that made the call, and the
    // dispatcher's own notion of the main thread agrees.
    on_worker = std::this_thread::get_id() != main_id && !is_main_thread();
    auto bytes = c.take_bytes("pngBytes");
    return Answer::text(std::to_string(bytes.size()) + ":" + std::to_string(bytes.empty() ? 0 : bytes.back()));
  });
  auto r = invoke("ocr_image_png", R"({"pngBytes":[137,80,78,71,255]})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, R"("5:255")");
  EXPECT_TRUE(on_worker.load());
  EXPECT_EQ(invoke("ocr_image_png", R"({"pngBytes":[1,256]})").body,
            "invalid args `pngBytes` for command `ocr_image_png`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(invoke("ocr_image_png", R"({"pngBytes":"iVBOR"})").body,
            "invalid args `pngBytes` for command `ocr_image_png`: invalid type: string \"iVBOR\", expected a sequence");
  // Spacing, long numbers and fractions leave the fast path and are still decoded or refused.
  EXPECT_EQ(invoke("ocr_image_png", R"({"pngBytes": [ 1 , 2 ,7 ] })").body, R"("3:7")");
  // Minus zero is still the byte 0, so the array has two elements and ends in 9. A leading zero as
  // in 0255 is not valid JSON and fails the parse.
  EXPECT_EQ(invoke("ocr_image_png", R"({"pngBytes":[-0,9]})").body, R"("2:9")");
  EXPECT_EQ(invoke("ocr_image_png", R"({"pngBytes":[1,0255]})").body.rfind("invalid args `pngBytes`", 0), 0u);
  // The number doesn't fit in 64 bits, yet the error must quote every digit and not a rounded
  // form.
  EXPECT_EQ(invoke("ocr_image_png", R"({"pngBytes":[12345678901234567890123]})").body,
            "invalid args `pngBytes` for command `ocr_image_png`: invalid value: integer `12345678901234567890123`, expected u8");
  EXPECT_EQ(invoke("ocr_image_png", R"({"pngBytes":[2.0]})").body,
            "invalid args `pngBytes` for command `ocr_image_png`: invalid type: floating point `2.0`, expected u8");
  // An empty array is valid and gives no bytes, which is why the handler checks before it calls
  // back(). Null is not taken as an empty array.
  EXPECT_EQ(invoke("ocr_image_png", R"({"pngBytes":[]})").body, R"("0:0")");
  EXPECT_EQ(invoke("ocr_image_png", R"({"pngBytes":null})").body,
            "invalid args `pngBytes` for command `ocr_image_png`: invalid type: null, expected a sequence");
}

TEST_F(Dispatch, MainThreadCommandsRunInsideTheCall) {
  std::atomic<bool> inside{false};
  bind("video_overlay_begin_drag", [&](Call& c) {
    inside = is_main_thread();
    (void)c.text("kind");
    return Answer::null();
  });
  // Nothing drains the main loop in this test, so a queued handler would never run and the helper
  // would time out. An answer means that it ran within dispatch itself.
  EXPECT_EQ(invoke("video_overlay_begin_drag", R"({"kind":"move"})").body, "null");
  EXPECT_TRUE(inside.load());
  EXPECT_EQ(invoke("video_overlay_begin_drag", "{}").body,
            "invalid args `kind` for command `video_overlay_begin_drag`: command video_overlay_begin_drag missing required key kind");
}

TEST_F(Dispatch, MainThreadCommandsFromAnotherThreadAreQueuedForTheMainThread) {
  // Needed here because dispatch is called directly, and it has to happen before the other thread
  // starts so that this one counts as main.
  set_main_thread();
  std::atomic<bool> ran_on_main{false};
  bind("video_overlay_end_drag", [&](Call&) {
    ran_on_main = is_main_thread();
    return Answer::null();
  });
  std::promise<ipc::Response> answer;
  std::thread other([&] {
    dispatch(json_request("video_overlay_end_drag", "{}"),
             [&](ipc::Response r) { answer.set_value(std::move(r)); });
  });
  other.join();
  auto f = answer.get_future();
  // The dispatching thread has already ended, yet there is no answer: the work is waiting in the
  // queue. Draining runs exactly one task, and the answer is ready after that.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(runtime::drain_for_test(), 1u);
  ASSERT_EQ(f.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_EQ(f.get().body, "null");
  EXPECT_TRUE(ran_on_main.load());
}

// The transport calls from its own thread: the arguments are decoded there, so a refused
// call never reaches the main thread and an accepted one reaches it decoded.
TEST_F(Dispatch, MainThreadCommandsFromAnotherThreadAreDecodedThere) {
  set_main_thread();
  std::atomic<int> runs{0};
  std::string seen;
  bind("video_overlay_begin_drag", [&](Call& c) {
    ++runs;
    seen = c.text("kind");
    return Answer::null();
  });
  auto from_other_thread = [](std::string body) {
    // Shared ownership, because the answer to a queued call arrives after this lambda has
    // returned. The body can be captured by reference, since the thread is joined before the body
    // goes away.
    auto answer = std::make_shared<std::promise<ipc::Response>>();
    std::thread([&body, answer] {
      dispatch(json_request("video_overlay_begin_drag", body),
               [answer](ipc::Response r) { answer->set_value(std::move(r)); });
    }).join();
    return answer->get_future();
  };
  const std::string big(4 * 1024 * 1024, 'k');
  // The answer is ready before any drain, and the drain then finds nothing, so a 4 MiB body with a
  // bad argument costs the main thread no work.
  auto refused = from_other_thread(R"({"kind":5,"pad":")" + big + R"("})");
  ASSERT_EQ(refused.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  EXPECT_EQ(refused.get().body,
            "invalid args `kind` for command `video_overlay_begin_drag`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(runtime::drain_for_test(), 0u);

  auto accepted = from_other_thread(R"({"kind":")" + big + R"("})");
  EXPECT_EQ(accepted.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(runtime::drain_for_test(), 1u);
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_EQ(accepted.get().body, "null");
  EXPECT_EQ(runs.load(), 1);
  // The long text arrives whole after being handed from one thread to the other.
  EXPECT_EQ(seen, big);
}

TEST_F(Dispatch, RawRequestReachesTheHandlerWithHeaders) {
  states().emplace<SnapshotState>();
  declare_state<SnapshotState>("SnapshotState");
  bind("complete_capture_rgba", [](Call& c) {
    // The dispatcher lets both kinds of body through for this command, so refusing JSON is up to
    // the handler.
    if (c.request().json_body) return Answer::error("expected raw rgba body");
    return Answer::text(c.request().headers.at("x-width") + "x" + std::to_string(c.request().body.size()));
  });
  EXPECT_EQ(invoke("complete_capture_rgba", "{}").body, "expected raw rgba body");
  // The length is given explicitly, so all 16 zero bytes count and none ends the string early.
  ipc::Request raw = json_request("complete_capture_rgba", std::string(16, '\0'));
  raw.json_body = false;
  raw.headers["x-width"] = "2";
  auto r = invoke(std::move(raw));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, R"("2x16")");
}

TEST_F(Dispatch, HandlerFailuresAndNeverAnswers) {
  bind("restart_app", [](Call&) { return Answer::never(); });
  // A main-thread command, called on the main thread: any answer comes before dispatch returns.
  auto r = invoke(json_request("restart_app", "{}"), std::chrono::milliseconds(0));
  EXPECT_FALSE(r.answered);
  bind("gif_duration_secs", [](Call& c) -> Answer {
    if (c.text("path") == "throw") throw std::runtime_error("boom");
    return Answer::of(0.0);
  });
  // A double keeps its fraction part, so zero is written as 0.0 and not as 0.
  EXPECT_EQ(invoke("gif_duration_secs", R"({"path":"a"})").body, "0.0");
  EXPECT_EQ(Answer::of(-3).body(), "-3");
  // The largest unsigned 64-bit value has to keep all its digits, which passing through a double
  // would lose.
  EXPECT_EQ(Answer::of(18446744073709551615ull).body(), "18446744073709551615");
  EXPECT_EQ(Answer::of(true).body(), "true");
  EXPECT_EQ(Answer::of(1e21).body(), "1e21");
  EXPECT_EQ(Answer::text("a\"b").body(), R"("a\"b")");
  EXPECT_EQ(Answer::opt_text(std::nullopt).body(), "null");
  EXPECT_EQ(Answer::record(std::optional<VideoRect>{}).body(), "null");
  // An exception from the handler becomes a failed answer with its message as the body, so the
  // caller isn't left waiting.
  auto t = invoke("gif_duration_secs", R"({"path":"throw"})");
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.body, "boom");
  // A handler asking for a parameter its command does not declare is rejected, not crashed.
  bind("debug_event", [](Call& c) { return Answer::of(c.flag("msg")); });
  auto wrong = invoke("debug_event", R"({"msg":"x"})");
  EXPECT_FALSE(wrong.ok);
}

TEST_F(Dispatch, BindAcceptsOnlyTableNamesOnce) {
  EXPECT_FALSE(bind("no_such_command", [](Call&) { return Answer::null(); }));
  EXPECT_TRUE(bind("gpu_vendor", [](Call&) { return Answer::text(""); }));
  EXPECT_FALSE(bind("gpu_vendor", [](Call&) { return Answer::text("x"); }));
  // The first binding stays in force: the answer is its empty text and not the "x" of the refused
  // second one.
  EXPECT_EQ(invoke("gpu_vendor", "[]").body, R"("")");
  // This name is answered by the dispatcher itself, so a handler can't take it over.
  EXPECT_FALSE(bind("check_screen_recording_permission", [](Call&) { return Answer::of(false); }));
}

}  // namespace
}  // namespace lv::commands
