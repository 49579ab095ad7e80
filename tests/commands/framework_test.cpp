// The pages' framework operations: the allow list of the embedded application
// configuration, opener's scope, and the operations answered over the platform fakes.
#include "commands/framework.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/app_config.h"
#include "diagnostics/report.h"
#include "core/panic.h"
#include "runtime/main_loop.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_snapshot.h"
#include "platform/fake/fake_windows.h"
#include "platform/snapshot_services.h"
#include "support/monitors.h"
#include "support/temp_home.h"
#include "support/test_context.h"
#include "support/wait.h"
#include "core/shared_states.h"
#include "core/state_registry.h"

namespace lv::framework {
namespace {

using commands::app_config;
using commands::glob_match;

// The pattern has to cover the whole text, so "main" does not take "main2". A star may stand for
// nothing: "editor_*" takes "editor_", but not "editor", which lacks the underscore.
TEST(Glob, StarMatchesAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"editor_*", "editor_", true},
      {"editor_*", "editor_7", true},
      {"editor_*", "editor", false},
      {"*", "", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*_window", "archive_window", true},
      {"https://*", "https://x.org/a", true},
      {"https://*", "http://x.org", false},
  };
  // The rows share one expectation, so the message names the pattern and text that failed.
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// The embedded configuration is the pages' app-config.json as it stands in the source: each
// operation granted to each window it names and to no window it leaves out, and the version
// the program reports elsewhere.
TEST(AllowList, EmbeddedConfigurationIsThePagesConfigurationFile) {
  // The open is asserted before the parse, so that a wrong path stops the test with the path in
  // its message instead of a parse exception.
  std::ifstream in(LV_APP_CONFIG_FILE);
  ASSERT_TRUE(in) << LV_APP_CONFIG_FILE;
  const auto file = nlohmann::json::parse(in);
  const auto& c = app_config();
  EXPECT_EQ(c.product_name, file.at("productName").get<std::string>());
  EXPECT_EQ(c.identifier, file.at("identifier").get<std::string>());
  EXPECT_EQ(c.version, file.at("version").get<std::string>());
  // The version is held to the file and to the program's own constant, so a new version has to
  // reach both. MonitorsAndAppIdentity also spells it out as "1.9.0".
  EXPECT_EQ(c.version, diagnostics::kAppVersion);
  // These are vector comparisons, so the order of the patterns counts as well as their text.
  EXPECT_EQ(c.window_patterns, file.at("windowPatterns").get<std::vector<std::string>>());
  EXPECT_EQ(c.opener_url_scope, file.at("openerUrlScope").get<std::vector<std::string>>());
  // A label for each pattern: a star stands for a window's number.
  auto label_of = [](std::string p) {
    // "editor_*" becomes "editor_7", and a pattern without a star is its own label. The parameter
    // is a copy, so the configuration's pattern is left unchanged.
    for (auto& ch : p)
      if (ch == '*') ch = '7';
    return p;
  };
  // One operation may stand in several permission entries. Their windows are merged here, and the
  // set keeps a pattern named twice from counting twice.
  std::map<std::string, std::set<std::string>> granted_to;  // plugin|operation -> patterns
  for (const auto& perm : file.at("permissions"))
    for (const auto& op : perm.at("operations").get<std::vector<std::string>>())
      for (const auto& w : perm.at("windows").get<std::vector<std::string>>())
        granted_to[perm.at("plugin").get<std::string>() + "|" + op].insert(w);
  std::size_t checked = 0;
  for (const auto& [name, patterns] : granted_to) {
    // The key is split at its first bar, the one put in when the map was filled, so a plugin name
    // must not contain a bar itself.
    const auto bar = name.find('|');
    const std::string plugin = name.substr(0, bar), op = name.substr(bar + 1);
    EXPECT_TRUE(c.known(plugin, op)) << name;
    // The loop runs over the configuration's whole pattern list, not just the windows granted, so
    // a grant too many fails as surely as a missing one. It relies on a made-up label fitting no
    // pattern but its own: with overlapping patterns a label could hold a grant that
    // patterns.count does not show.
    for (const auto& pattern : c.window_patterns) {
      EXPECT_EQ(c.granted(label_of(pattern), plugin, op), patterns.count(pattern) == 1) << name << " for " << pattern;
      ++checked;
    }
  }
  EXPECT_EQ(c.updater_endpoint_path, file.at("updater").at("endpointPath").get<std::string>());
  // Without this, an empty permission or pattern list would pass with nothing compared.
  EXPECT_GT(checked, 0u);
  EXPECT_FALSE(c.known("app", "no_such_operation"));
  // The operation is one that "main" is granted, so the refusal here comes from the label alone.
  EXPECT_FALSE(c.granted("stranger", "app", "version"));
}

// The test above follows whatever the configuration file says, so it also accepts a grant changed
// there by mistake. These rows are written by hand and hold chosen grants and refusals in place; a
// deliberate change of a grant may need a row changed too.
TEST(AllowList, EachOperationIsGrantedToExactlyItsWindows) {
  struct Case {
    const char* label;
    const char* op;  // plugin|operation
    bool granted;
  } cases[] = {
      // Granted to every pattern.
      {"main", "app|version", true},
      {"toast_3", "event|emit", true},
      {"capture_flash", "window|available_monitors", true},
      {"vrov_overlay", "window|theme", true},
      {"scroll_progress", "window|scale_factor", true},
      {"window_picker", "path|join", true},
      // close: all but scroll_progress.
      {"ocr_result", "window|close", true},
      {"overlay_main", "window|close", true},
      {"scroll_progress", "window|close", false},
      {"scroll_picker", "window|close", true},
      // A toast may hide itself but not show or focus itself.
      {"toast_0", "window|hide", true},
      {"toast_0", "window|show", false},
      {"toast_0", "window|set_focus", false},
      {"overlay_main", "window|hide", true},
      {"main", "window|hide", false},
      // An editor may show, focus and set its title.
      {"editor_1", "window|show", true},
      {"editor_1", "window|set_focus", true},
      {"editor_1", "window|set_title", true},
      {"editor_1", "window|start_dragging", false},
      {"window_picker", "window|set_title", true},
      {"window_picker", "window|set_focus", false},
      {"ocr_result", "window|start_dragging", true},
      {"preview_window", "window|show", false},
      // Dialogs: library, editors, preview.
      {"archive_window", "dialog|message", true},
      {"editor_2", "dialog|save", true},
      {"preview_window", "dialog|open", true},
      {"main", "dialog|message", false},
      {"editor_1", "dialog|ask", false},
      // Opener from main and the library only; an editor is refused.
      {"main", "opener|open_url", true},
      {"archive_window", "opener|reveal_item_in_dir", true},
      {"editor_1", "opener|open_url", false},
      {"toast_0", "opener|open_url", false},
      // Main only.
      {"main", "process|restart", true},
      {"archive_window", "process|restart", false},
      {"main", "updater|check", true},
      {"editor_1", "updater|check", false},
      {"main", "global-shortcut|register", true},
      {"archive_window", "global-shortcut|register", false},
      // Never granted: creation, moving, resizing; an unknown label; a label that only
      // starts like a pattern.
      {"main", "window|create", false},
      {"main", "window|set_size", false},
      {"main", "window|set_position", false},
      {"main", "log|log", false},
      {"stranger", "app|version", false},
      {"mainx", "app|version", false},
      {"", "app|version", false},
  };
  for (const auto& c : cases) {
    std::string op = c.op;
    // "global-shortcut|register" is split at index 15, which gives "global-shortcut" and
    // "register"; the bar belongs to neither part.
    auto bar = op.find('|');
    EXPECT_EQ(app_config().granted(c.label, op.substr(0, bar), op.substr(bar + 1)), c.granted)
        << c.label << " " << c.op;
  }
}

// The URL is matched as it stands, with no trimming and no change of case, so a leading space or
// "HTTPS" puts it out of scope. The scope also takes ms-windows-store, yet being in scope does not
// mean that a URL opens: OpenerOpensWithinItsScopeOnly expects that one to be answered as
// unsupported.
TEST(AllowList, OpenerScopeTakesMailTelAndWebOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.org/help", true},
      {"http://example.org", true},
      {"mailto:a@b.c", true},
      {"tel:+821012345678", true},
      {"ms-windows-store://pdp", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://x", false},
      {"HTTPS://example.org", false},
      {" https://example.org", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app_config().url_in_opener_scope(c.url), c.allowed) << c.url;
}

// Runs framework operations against the fakes of a fresh TestContext, so windows, dialogs and
// opened URLs recorded by one test are not seen by the next. Tests send a command through call()
// and then look at both the answer and what the fakes recorded.
class Framework : public testing::Test {
 protected:
  void SetUp() override {
    set_main_thread();  // the calls run here, as on the program's main thread
    // Two monitors stand side by side, the second at x 1920 with a scale of 2.
    // MonitorsAndAppIdentity expects these numbers in its exact JSON.
    display->set({test::monitor(0, 0, 1920, 1080), test::monitor(1920, 0, 1280, 1024, 2.0)}, {});
    // Only these windows exist. Tests also call from labels such as "overlay_main" and
    // "preview_window", which works for operations that need the label's grant but not the window
    // itself.
    for (const char* l : {"main", "editor_1", "toast_0", "archive_window", "ocr_result"}) {
      platform::WindowOptions o;
      o.label = l;
      // inner_size and outer_position are expected to report these numbers. No title is set, and
      // the tests count on "Lumivane" as the title of a window that no call has renamed.
      o.bounds = platform::Rect{100, 50, 400, 300};
      // Windows start hidden, so a visible one proves that show ran, and a refused show can be
      // seen to have done nothing.
      o.visible = false;
      windows->create(o);
    }
  }
  // Sends one command as the window `label` and waits for its answer. The handler is built anew
  // for each call, so hooks that a test assigns take effect from its next call. The promise is
  // shared with the callback, which keeps it alive if the answer comes after the wait has ended.
  ipc::Response call(const std::string& label, const std::string& command, const std::string& body = "{}") {
    auto p = std::make_shared<std::promise<ipc::Response>>();
    auto f = p->get_future();
    with_framework_operations(t.ctx, hooks, nullptr)({command, label, {}, body, true},
                                                     [p](ipc::Response r) { p->set_value(std::move(r)); });
    // An answer that never comes gives status 0 and a text that no test expects, so the test fails
    // instead of hanging.
    if (f.wait_for(lv::test::kGenerous) != std::future_status::ready) return {0, "", "(no answer)"};
    return f.get();
  }

  // This must stay the first member: the pointers below are initialised from its fakes, and
  // members are initialised in the order of their declaration.
  test::TestContext t;
  std::shared_ptr<platform::fake::FakeWindows> windows = t.fakes.windows;
  // Left empty unless a test fills it; update checks without a hook are expected to answer null.
  Hooks hooks;  // the shell's, given with each call
  std::shared_ptr<platform::fake::FakeDialogs> dialogs = t.fakes.dialogs;
  std::shared_ptr<platform::fake::FakeOpener> opener = t.fakes.opener;
  std::shared_ptr<platform::fake::FakeDisplay> display = t.fakes.display;
};

// Three kinds of refusal are told apart by their text: the window lacks the grant, the build does
// not support the operation, or the command has no such name.
TEST_F(Framework, RefusedAndUnsupportedAndUnknownHaveTheirTexts) {
  auto r = call("toast_0", "plugin:window|show");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, refusal_text("toast_0", "window", "show"));
  // The literal fixes the wording itself. The comparison above ties it to refusal_text, which lets
  // other tests use that function in place of the text.
  EXPECT_EQ(r.body, "window.show not allowed on window \"toast_0\"");
  // The refusal must come before the effect, so the window is still hidden.
  EXPECT_FALSE(windows->window("toast_0")->visible);
  r = call("main", "plugin:menu|new");
  EXPECT_EQ(r.body, "menu.new: unsupported on this build");
  r = call("main", "plugin:window|is_maximized");
  EXPECT_EQ(r.body, "window.is_maximized: unsupported on this build");
  // Without a bar there is no operation to look up, so the whole name is reported as not found,
  // its prefix included.
  EXPECT_EQ(call("main", "plugin:nothing").body, "Command plugin:nothing not found");
  EXPECT_EQ(call("main", "list_monitors").body, "Command list_monitors not found");
  // "[1]" is well-formed JSON, but a body has to be an object.
  EXPECT_EQ(call("main", "plugin:app|name", "[1]").body, "invalid JSON body");
}

// Each refusal of a granted call is the page's rejection with its own text.
TEST_F(Framework, RefusalsOfGrantedCallsHaveTheirTexts) {
  // The labels are chosen to hold the grant for their command. With another label, such as "main"
  // for dialog|message, the allow list's refusal would come first and the argument would never be
  // looked at.
  struct Case {
    const char *label, *command, *body, *answer;
  } cases[] = {
      {"editor_1", "window|set_title", "{}", "invalid args `value` for command `window|set_title`: expected a string"},
      {"editor_1", "window|show", R"({"label":"main"})", "window operations act on the calling window only"},
      {"main", "window|monitor_from_point", R"({"x":1})", "monitor_from_point: x and y required"},
      {"editor_1", "dialog|message", "{}", "invalid args `message` for command `dialog|message`: expected a string"},
      {"editor_1", "dialog|message", R"({"message":"m","buttons":"Maybe"})", "dialog: unknown buttons \"Maybe\""},
      {"main", "event|emit", R"({"event":"a b"})",
       "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {"main", "event|emit_to", R"({"event":"x"})", "emit_to: a target window label is required"},
      {"archive_window", "opener|reveal_item_in_dir", R"({"paths":[]})", "reveal_item_in_dir: no path"},
      {"archive_window", "opener|reveal_item_in_dir", "{}",
       "invalid args `path` for command `opener|reveal_item_in_dir`: expected a string"},
  };
  for (const auto& c : cases) {
    // The table leaves out the "plugin:" prefix because the expected texts name the command
    // without it.
    auto r = call(c.label, std::string("plugin:") + c.command, c.body);
    EXPECT_EQ(r.status, 400) << c.command << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.command << " " << c.body;
  }
  // Besides its text, a refusal must leave no trace: no event sent, no dialog shown, and editor_1
  // still hidden although one row asked to show a window.
  EXPECT_TRUE(windows->events.empty());
  EXPECT_TRUE(dialogs->messages().empty());
  EXPECT_FALSE(windows->window("editor_1")->visible);
}

TEST_F(Framework, WindowOperationsActOnTheCallingWindow) {
  // An operation with no result to give answers with JSON null, so "null" stands for success here.
  EXPECT_EQ(call("editor_1", "plugin:window|set_title", R"({"value":"편집기"})").body, "null");
  EXPECT_EQ(windows->window("editor_1")->options.title, "편집기");
  EXPECT_EQ(call("editor_1", "plugin:window|show").body, "null");
  EXPECT_TRUE(windows->window("editor_1")->visible);
  EXPECT_EQ(call("editor_1", "plugin:window|set_focus").body, "null");
  EXPECT_TRUE(windows->window("editor_1")->focused);
  EXPECT_EQ(call("toast_0", "plugin:window|hide").body, "null");
  // The numbers are the bounds from SetUp, and the members come in order of name, height before
  // width.
  EXPECT_EQ(call("main", "plugin:window|inner_size").body, R"({"height":300,"width":400})");
  EXPECT_EQ(call("main", "plugin:window|outer_position").body, R"({"x":100,"y":50})");
  // Another window's label is not served.
  auto r = call("editor_1", "plugin:window|set_title", R"({"label":"main","value":"x"})");
  EXPECT_EQ(r.status, 400);
  // The status alone would not show whether the other window had been changed before the refusal,
  // so its title is checked too.
  EXPECT_EQ(windows->window("main")->options.title, "Lumivane");
  // Closing removes the window from the fake, so this is done to one that no other step of the
  // test uses.
  EXPECT_EQ(call("ocr_result", "plugin:window|close").body, "null");
  EXPECT_FALSE(windows->exists("ocr_result"));
  // The default body "{}" has no `value`, and a missing title is refused, not taken as empty.
  EXPECT_EQ(call("editor_1", "plugin:window|set_title").status, 400);
}

// A call from another thread must only be queued there and be carried out when the main thread
// runs its queue. The test looks before and after the drain, at the answer and at the title, to
// show that neither comes early.
TEST_F(Framework, CallsFromTheTransportThreadRunOnTheMainThread) {
  std::promise<ipc::Response> answer;
  std::thread other([&] {
    dispatch(t.ctx, hooks, {"plugin:window|set_title", "editor_1", {}, R"({"value":"t"})", true},
             [&](ipc::Response r) { answer.set_value(std::move(r)); });
  });
  // The join makes sure that dispatch has returned. Without it, the missing answer below might
  // only mean that the thread had not started yet.
  other.join();
  auto f = answer.get_future();
  // A wait of zero only reads the state of the future. Waiting longer would be of no use, because
  // the queue runs on this very thread.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(windows->window("editor_1")->options.title, "Lumivane");
  // Exactly one task was queued, so the call is neither split up nor posted twice.
  EXPECT_EQ(runtime::drain_for_test(), 1u);
  // Asserted, because get() on a future without an answer would block the test for good.
  ASSERT_EQ(f.wait_for(lv::test::kGenerous), std::future_status::ready);
  EXPECT_EQ(f.get().body, "null");
  EXPECT_EQ(windows->window("editor_1")->options.title, "t");
}

TEST_F(Framework, MonitorsAndAppIdentity) {
  // The whole text is compared, so member order and number forms count as well. The second monitor
  // keeps its size of 1280 by 1024, not divided by its scale of 2, and each work area equals its
  // monitor.
  EXPECT_EQ(call("overlay_main", "plugin:window|available_monitors").body,
            R"([{"name":null,"position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920},)"
            R"("workArea":{"position":{"x":0,"y":0},"size":{"height":1080,"width":1920}}},)"
            R"({"name":null,"position":{"x":1920,"y":0},"scaleFactor":2.0,"size":{"height":1024,"width":1280},)"
            R"("workArea":{"position":{"x":1920,"y":0},"size":{"height":1024,"width":1280}}}])");
  // The second monitor starts at x 1920, so finding an x of 0 is enough to tell the first one.
  EXPECT_NE(call("overlay_main", "plugin:window|primary_monitor").body.find(R"("x":0)"), std::string::npos);
  // The window "main" lies at 100,50, inside the first monitor, whose origin is 0,0.
  EXPECT_EQ(call("main", "plugin:window|current_monitor").body.find(R"("x":0,"y":0)") != std::string::npos, true);
  EXPECT_EQ(call("main", "plugin:app|name").body, "\"Lumivane\"");
  EXPECT_EQ(call("toast_0", "plugin:app|version").body, "\"1.9.0\"");
  // A platform failure reaches the page with its text unchanged. This comes last because nothing
  // in the test clears the error again.
  display->error = "RandR: no monitors";
  auto r = call("main", "plugin:window|available_monitors");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "RandR: no monitors");
}

TEST_F(Framework, OpenerOpensWithinItsScopeOnly) {
  EXPECT_EQ(call("main", "plugin:opener|open_url", R"({"url":"https://example.org/help"})").body, "null");
  EXPECT_EQ(opener->urls, std::vector<std::string>{"https://example.org/help"});
  // Both calls come from a window that holds the grant, so it is the URL that gets them refused.
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd"}) {
    auto r = call("main", "plugin:opener|open_url", std::string(R"({"url":")") + url + "\"}");
    EXPECT_EQ(r.status, 400) << url;
    EXPECT_NE(r.body.find("not allowed by the scope"), std::string::npos) << r.body;
  }
  // This URL passes the scope, so the refusal has to name the build and not the scope.
  auto store = call("main", "plugin:opener|open_url", R"({"url":"ms-windows-store://pdp"})");
  EXPECT_EQ(store.status, 400);
  EXPECT_NE(store.body.find("unsupported on this build"), std::string::npos);
  // The reverse case: the URL is in scope, but the window has no grant. Both conditions have to
  // hold for a URL to open.
  EXPECT_EQ(call("editor_1", "plugin:opener|open_url", R"({"url":"https://example.org"})").body,
            refusal_text("editor_1", "opener", "open_url"));
  // Still the one URL from the first call, so none of the four refused calls got as far as the
  // opener.
  EXPECT_EQ(opener->urls.size(), 1u);
  EXPECT_EQ(call("archive_window", "plugin:opener|reveal_item_in_dir", R"({"paths":["/a/b.png"]})").body, "null");
  EXPECT_EQ(opener->revealed, std::vector<std::string>{"/a/b.png"});
}

TEST_F(Framework, MessageBoxAnswersThePressedLabelAndAFailureIsAnError) {
  // The press is queued before the call because the fake answers as soon as the box is shown. The
  // number is the button's position: 0 is the first label, "계속".
  dialogs->queue_button(0);
  auto r = call("editor_1", "plugin:dialog|message",
                R"({"message":"다시 캡처할까요?","title":"다시 캡처","kind":"warning","buttons":{"ok":"계속","cancel":"취소"}})");
  EXPECT_EQ(r.body, "\"계속\"");
  // Asserted, so that the index below is never used on an empty list.
  ASSERT_EQ(dialogs->messages().size(), 1u);
  auto m = dialogs->messages()[0];
  EXPECT_EQ(m.buttons, (std::vector<std::string>{"계속", "취소"}));
  EXPECT_EQ(m.kind, "warning");
  // The box belongs to the window that asked for it.
  EXPECT_EQ(m.parent, windows->native_id("editor_1"));
  // Closed without a button: the cancel label.
  dialogs->queue_button(std::nullopt);
  // YesNo has no Cancel, so "No" takes that part when the box is closed.
  EXPECT_EQ(call("editor_1", "plugin:dialog|message", R"({"message":"m","buttons":"YesNo"})").body, "\"No\"");
  dialogs->queue_button(0);
  // Without `buttons` the box has a single button, answered as "Ok".
  EXPECT_EQ(call("archive_window", "plugin:dialog|message", R"({"message":"m"})").body, "\"Ok\"");
  // A dialog that cannot be shown is the page's error, not a cancel.
  dialogs->fail_next("no display");
  // OkCancel is used because it has a cancel answer: a failure taken for a cancel would come back
  // as "Cancel", not as status 400.
  r = call("editor_1", "plugin:dialog|message", R"({"message":"m","buttons":"OkCancel"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "dialog: no display");
}

// A standard set of buttons shows its labels in the program's language and answers with the
// set's own names, whatever the language.
TEST_F(Framework, AStandardSetOfButtonsIsShownInTheProgramsLanguage) {
  lv::states().emplace<UiLang>();
  auto lang = lv::states().try_get<UiLang>();
  // `shown` is what the user sees and `answer` what the page gets. In the first row button 0 reads
  // "확인" but is answered as "Ok", so a page can compare with one name in whichever language is
  // set.
  struct Case {
    const char* lang;
    const char* args;
    std::vector<std::string> shown;
    std::optional<std::size_t> pressed;
    const char* answer;
  } cases[] = {
      {"ko", R"({"message":"m","buttons":"OkCancel"})", {"확인", "취소"}, 0, "\"Ok\""},
      {"en", R"({"message":"m","buttons":"OkCancel"})", {"OK", "Cancel"}, 1, "\"Cancel\""},
      {"ko", R"({"message":"m","buttons":"YesNoCancel"})", {"예", "아니요", "취소"}, std::nullopt, "\"Cancel\""},
      {"ko", R"({"message":"m"})", {"확인"}, 0, "\"Ok\""},
      // Labels of the caller's own are shown and answered as given.
      {"ko", R"({"message":"m","okButtonLabel":"Go"})", {"Go"}, 0, "\"Go\""},
  };
  // Counting from what is already recorded, each row must add exactly one box, which also makes
  // back() the box of that row.
  std::size_t n = dialogs->messages().size();
  for (const auto& c : cases) {
    // The language is changed between calls, so the labels have to be looked up anew for each box.
    lang->lang.set(c.lang);
    dialogs->queue_button(c.pressed);
    EXPECT_EQ(call("archive_window", "plugin:dialog|message", c.args).body, c.answer) << c.args;
    ASSERT_EQ(dialogs->messages().size(), ++n);
    EXPECT_EQ(dialogs->messages().back().buttons, c.shown) << c.args;
  }
}

TEST_F(Framework, ASaveDialogIsTitledInTheProgramsLanguageAndStartsInTheSaveFolder) {
  test::TempHome home;
  // The test never creates this folder, so the directory check further down shows that the save
  // operation does.
  const auto folder = home.root() / "Pictures" / "저장 폴더";
  // The hook takes a copy of the path, because hooks is a member of the fixture and outlives this
  // local variable.
  hooks = {.restart = {}, .check_update = {}, .save_folder = [folder] { return folder.string(); }};
  lv::states().emplace<UiLang>();
  auto lang = lv::states().try_get<UiLang>();
  struct Case {
    const char* lang;
    const char* options;
    std::string title, path;
  } cases[] = {
      // Only a name, as the preview gives it: in the save folder, with the system's words.
      {"ko", R"({"defaultPath":"Lumivane-20261215-120000.mp4"})", "다른 이름으로 저장",
       (folder / "Lumivane-20261215-120000.mp4").string()},
      {"en", R"({"defaultPath":"clip.gif","filters":[{"name":"GIF","extensions":["gif"]}]})", "Save As",
       (folder / "clip.gif").string()},
      // No path at all: the folder itself.
      {"en", R"({})", "Save As", folder.string()},
      // A full path and a title of the caller's own stay as given.
      {"ko", R"({"defaultPath":"/srv/x/a.png","title":"내 제목"})", "내 제목", "/srv/x/a.png"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    lang->lang.set(c.lang);
    // Each row needs its own queued choice: with nothing queued the fake acts as if the user had
    // cancelled, which the call without a choice further down relies on.
    dialogs->queue_paths({"/chosen/a.mp4"});
    auto r = call("preview_window", "plugin:dialog|save", std::string(R"({"options":)") + c.options + "}");
    EXPECT_EQ(r.body, "\"/chosen/a.mp4\"") << c.options;
    auto seen = dialogs->file_dialogs();
    ASSERT_EQ(seen.size(), ++n);
    EXPECT_TRUE(seen.back().save);
    EXPECT_EQ(seen.back().title, c.title) << c.options;
    EXPECT_EQ(seen.back().default_path, c.path) << c.options;
  }
  // Index 1 is the "clip.gif" row, the only one with filters, so this depends on the order of the
  // table.
  EXPECT_EQ(dialogs->file_dialogs()[1].filters.at(0).extensions, std::vector<std::string>{"gif"});
  // The folder the dialog opens in exists.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Cancelled: null.
  EXPECT_EQ(call("preview_window", "plugin:dialog|save", R"({"options":{"defaultPath":"b.mp4"}})").body, "null");
  // Several files chosen: their list; one whose name is not UTF-8 cannot be named to the page.
  dialogs->queue_paths({"/c/a.png", "/c/\xEC\xBA\xA1.png"});
  // With `multiple` the answer is a list, and a valid UTF-8 name passes through as its own bytes,
  // not as an escape.
  EXPECT_EQ(call("preview_window", "plugin:dialog|open", R"({"options":{"multiple":true}})").body,
            "[\"/c/a.png\",\"/c/\xEC\xBA\xA1.png\"]");
  // The byte FF occurs nowhere in UTF-8. The answer has to be an error, since a name with that
  // byte replaced would no longer be the chosen file's.
  dialogs->queue_paths({"/c/\xFF.png"});
  auto bad = call("preview_window", "plugin:dialog|open", R"({"options":{}})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("UTF-8"), std::string::npos) << bad.body;
  // The language is held in lv::states() and not in a member of the fixture, so the test ends with
  // it at "ko", which is also where the last row of the button test leaves it.
  lang->lang.set("ko");
}

TEST_F(Framework, EventsGoToEveryWindowOrOne) {
  EXPECT_EQ(call("vrov_overlay", "plugin:event|emit", R"({"event":"vpanel-sync","payload":{"a":1}})").body, "null");
  ASSERT_EQ(windows->events.size(), 1u);
  // An emit without a target is recorded as "*", one event for all windows and not one for each.
  EXPECT_EQ(windows->events[0].target, "*");
  EXPECT_EQ(windows->events[0].payload, R"({"a":1})");
  EXPECT_EQ(call("main", "plugin:event|emit_to",
                 R"({"target":{"kind":"WebviewWindow","label":"editor_1"},"event":"x"})")
                .body,
            "null");
  // The target may be an object, of which the label is used; the loop further down gives it as a
  // plain string.
  EXPECT_EQ(windows->events.back().target, "editor_1");
  // An event sent without a payload carries JSON null, not an empty text.
  EXPECT_EQ(windows->events.back().payload, "null");
  EXPECT_EQ(call("main", "plugin:event|emit", "{}").status, 400);
  EXPECT_EQ(call("main", "plugin:event|unlisten", R"({"event":"x","eventId":1})").body, "null");
  // An event nested 100,000 deep is refused with the nesting limit's text, and nothing is sent.
  const std::string deep = R"({"event":"x","payload":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::size_t sent = windows->events.size();
  auto r = call("main", "plugin:event|emit", deep);
  EXPECT_EQ(r.status, 400);
  // Twenty-three bytes stand before the first bracket, so byte 150 is 127 bytes further on: the
  // parser gives up early in the run and never goes 100,000 levels deep.
  EXPECT_EQ(r.body, "invalid JSON body: recursion limit exceeded at byte 150");
  EXPECT_EQ(windows->events.size(), sent);
  // Shallow nesting still passes after that refusal. This sends an event, which is why the count
  // is taken again below.
  EXPECT_EQ(call("main", "plugin:event|emit", R"({"event":"x","payload":[[1]]})").body, "null");
  // A name that no page can listen for is refused, to every window or to one.
  const std::size_t before = windows->events.size();
  // The doubled backslash puts the JSON escape into the body, and the name decodes to x and a zero
  // character; a real zero byte would end the C string early. The other names are refused for
  // being empty, for a space and for a letter outside ASCII.
  for (const char* name : {"", "a b", "é", "x\\u0000"}) {
    for (const char* op : {"emit", "emit_to"}) {
      r = call("main", std::string("plugin:event|") + op,
               std::string(R"({"target":"editor_1","event":")") + name + R"("})");
      EXPECT_EQ(r.status, 400) << op << " " << name;
      EXPECT_EQ(r.body, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.") << op << " " << name;
    }
  }
  EXPECT_EQ(windows->events.size(), before);
}

TEST_F(Framework, UpdaterChecksThroughTheShellAndNeverInstalls) {
  // With no hook to ask, the answer is null, not an error.
  EXPECT_EQ(call("main", "plugin:updater|check").body, "null");
  // The hook's text is JSON already and must be passed on as it is, not quoted once more as a
  // string.
  hooks = {.restart = {}, .check_update = [] { return std::string(R"({"version":"2.0.0"})"); }, .save_folder = {}};
  EXPECT_EQ(call("main", "plugin:updater|check").body, R"({"version":"2.0.0"})");
  // The hook that reports a new version is still set here, and installing is refused all the same.
  for (const char* op : {"download", "install", "download_and_install"}) {
    auto r = call("main", std::string("plugin:updater|") + op);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "updater: installing updates is unavailable on this build");
  }
  // The hook's error text becomes the page's rejection word for word.
  hooks = {.restart = []() -> Status { return err("restart: spawn failed"); }, .check_update = {}, .save_folder = {}};
  EXPECT_EQ(call("main", "plugin:process|restart").body, "restart: spawn failed");
  // The hook would answer "restart: spawn failed", so getting the refusal text shows that the
  // grant is settled before the hook's answer counts.
  EXPECT_EQ(call("archive_window", "plugin:process|restart").body,
            refusal_text("archive_window", "process", "restart"));
}

}  // namespace
}  // namespace lv::framework
