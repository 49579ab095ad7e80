// Real windows and web views under Xvfb (label "desktop"); skipped without DISPLAY.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/log.h"
#include "core/paths.h"
#include "runtime/main_loop.h"
#include "webview/error_dialog.h"
#include "desktop_fixture.h"
#include "support/wait.h"

// X11 last: its macros would shadow names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace lv::webview {
namespace {

namespace fs = std::filesystem;
using test::desktop;
using test::run_with_loop;
using test::wait_for_page;

std::string result(const ScriptResult& r) {
  if (auto* s = std::get_if<std::string>(&r)) return *s;
  return "error: " + std::get<ScriptError>(r).message;
}

nlohmann::json json_result(const ScriptResult& r) {
  auto s = result(r);
  try {
    return nlohmann::json::parse(s);
  } catch (...) {
    return s;
  }
}

platform::WindowOptions opts(const std::string& label, bool visible = false) {
  platform::WindowOptions o;
  o.label = label;
  o.popup = true;
  o.visible = visible;
  o.bounds = platform::Rect{10, 20, 400, 300};
  return o;
}

TEST(Desktop, WindowFromAWorkerRunsScriptAndAnswers) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  std::atomic<int> destroyed{0};
  w->on_destroyed([&](const std::string& label) {
    if (label == "w_eval") ++destroyed;
  });
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_eval", true)).ok());
    EXPECT_FALSE(w->create(opts("w_eval")).ok());  // label taken
    EXPECT_FALSE(w->create(opts("bad label")).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_eval"));
    EXPECT_EQ(result(w->call_script("w_eval", "return 6 * 7;")), "42");
    EXPECT_EQ(result(w->call_script("w_eval", "return Promise.resolve({a: [1, 'x']});")),
              R"({"a":[1,"x"]})");
    EXPECT_EQ(result(w->call_script("w_eval", "return location.href;")),
              R"("lumivane://localhost/")");
    EXPECT_TRUE(w->exists("w_eval"));
    EXPECT_EQ(w->bounds("w_eval"), (platform::Rect{10, 20, 400, 300}));
    EXPECT_TRUE(w->set_bounds("w_eval", {50, 60, 320, 240}));
    EXPECT_EQ(w->bounds("w_eval"), (platform::Rect{50, 60, 320, 240}));
    // Cloaked: still visible to the program, its page still running, placed off-screen.
    EXPECT_TRUE(w->set_cloaked("w_eval", true));
    EXPECT_TRUE(w->is_visible("w_eval"));
    EXPECT_EQ(w->bounds("w_eval"), (platform::Rect{50, 60, 320, 240}));
    EXPECT_EQ(result(w->call_script("w_eval", "return document.visibilityState;")),
              R"("visible")");
    EXPECT_TRUE(w->set_cloaked("w_eval", false));
    EXPECT_TRUE(w->set_click_through("w_eval", true));
    EXPECT_TRUE(w->set_zoom("w_eval", 2.0));
    EXPECT_FALSE(w->set_zoom("w_eval", 0.0));
    EXPECT_TRUE(w->set_icon("w_eval", 2, 1, std::vector<std::uint8_t>(8, 200)));
    EXPECT_FALSE(w->set_icon("w_eval", 2, 2, std::vector<std::uint8_t>(8, 200)));
    EXPECT_NE(w->native_id("w_eval"), 0ul);
    EXPECT_TRUE(w->close("w_eval"));
    EXPECT_TRUE(lv::test::eventually([&] { return !w->exists("w_eval"); })) << "the closed window stays";
    EXPECT_FALSE(w->show("w_eval"));
    EXPECT_TRUE(std::holds_alternative<ScriptError>(w->call_script("w_eval", "return 1;")));
  });
  EXPECT_EQ(destroyed.load(), 1);
}

// A window asked for from another thread is queued for the main thread and the request
// returns at once: it does not wait for the main thread, even while that one is busy. What
// the request gets wrong is refused before it is queued.
TEST(Desktop, WindowRequestFromAWorkerDoesNotWaitForTheMainThread) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  run_with_loop([&] {
    auto released = std::make_shared<std::promise<void>>();
    auto by_worker = std::make_shared<std::atomic<bool>>(false);
    auto held = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(runtime::post([released, by_worker, held] {
      held->set_value();
      // Held until the worker's requests have returned; a request that waited for this
      // thread would only return after the deadline.
      *by_worker = released->get_future().wait_for(lv::test::kGenerous) == std::future_status::ready;
    }));
    held->get_future().wait();
    auto first = w->create(opts("w_async"));
    auto again = w->create(opts("w_async"));
    auto bad = w->create(opts("no spaces"));
    auto url = [] {
      auto o = opts("w_url");
      o.url = "https://example.invalid/";
      return o;
    }();
    auto bad_url = w->create(url);
    released->set_value();
    EXPECT_TRUE(first.ok());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "a window with label `w_async` already exists");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
    ASSERT_FALSE(bad_url.ok());
    EXPECT_EQ(bad_url.error(), "window url must be a page path such as \"/?mode=toast\"");
    // What is sent next runs after the creation: the window is there for it.
    EXPECT_TRUE(w->exists("w_async"));
    EXPECT_TRUE(by_worker->load()) << "a request waited for the busy main thread";
    EXPECT_FALSE(w->exists("w_url"));
    // A closed label can be asked for again at once; the new window follows the old one's end.
    EXPECT_TRUE(w->close("w_async"));
    EXPECT_TRUE(w->create(opts("w_async")).ok());
    EXPECT_TRUE(w->exists("w_async"));
    EXPECT_TRUE(wait_for_page(*w, "w_async"));
    EXPECT_TRUE(w->close("w_async"));
  });
}

// A creation that fails on the main thread is logged there; run inline, it is answered too.
// (A closed window's label is free at once, but its window goes only when the queued
// destruction runs: a new window of that label made inline before then cannot be made.)
TEST(Desktop, ACreationThatFailsOnTheMainThreadIsLogged) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  log->set_pattern("%l %v");
  auto& runtime_log = lv::log::target("event_loop_runtime");
  runtime_log.sinks().push_back(log);
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_again")).ok());
    auto inline_answer = runtime::call([&] {
      w->close("w_again");
      return w->create(opts("w_again"));
    });
    ASSERT_FALSE(inline_answer.ok());
    EXPECT_EQ(inline_answer.error(), "a window with label `w_again` already exists");
    std::string all;
    for (auto& l : log->last_formatted()) all += l;
    EXPECT_NE(all.find("error a window with label `w_again` already exists\n"), std::string::npos) << all;
    // Once the old window has gone the label is free, and a new window of it can be made.
    EXPECT_FALSE(w->exists("w_again"));
    EXPECT_TRUE(w->create(opts("w_again")).ok());
    EXPECT_TRUE(w->exists("w_again"));
    w->close("w_again");
  });
  auto& sinks = runtime_log.sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), log), sinks.end());
}

// Every new web view is announced to the pages with its label.
TEST(Desktop, NewWebViewsAreAnnouncedToEveryPage) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_hears")).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_hears"));
    ASSERT_EQ(result(w->call_script("w_hears", R"(
      window.__created = [];
      return window.lumivane.listen('lumivane://webview-created', (e) => window.__created.push(e.payload))
        .then(() => true);)")),
              "true");
    ASSERT_TRUE(w->create(opts("w_new1")).ok());
    ASSERT_TRUE(w->create(opts("w_new2")).ok());
    nlohmann::json got;
    EXPECT_TRUE(lv::test::eventually([&] {
      got = json_result(w->call_script("w_hears", "return window.__created;"));
      return got.size() >= 2;
    })) << got;
    EXPECT_EQ(got, nlohmann::json::parse(R"([{"label":"w_new1"},{"label":"w_new2"}])"));
    for (auto l : {"w_hears", "w_new1", "w_new2"}) w->close(l);
  });
}

// The raw device events this client has selected on the root window, as the X server
// holds them for it: whether the key, button and motion events of every master device are.
bool raw_device_events_selected() {
  return runtime::call([] {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    int n = 0;
    XIEventMask* masks = XIGetSelectedEvents(x, DefaultRootWindow(x), &n);
    bool all = false;
    for (int i = 0; i < n; ++i)
      if (masks[i].deviceid == XIAllMasterDevices) {
        all = true;
        for (int e : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
          all = all && masks[i].mask_len > e / 8 && XIMaskIsSet(masks[i].mask, e);
      }
    if (masks) XFree(masks);
    return all;
  });
}

// Who has the keyboard focus on the X server, from a connection of the test's own.
unsigned long x_focus() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return 0;
  ::Window w = 0;
  int revert = 0;
  XGetInputFocus(x, &w, &revert);
  XCloseDisplay(x);
  return w;
}

TEST(Desktop, DeviceEventFilterSelectsRawInputOnTheServer) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  run_with_loop([&] {
    auto& loop = w->event_loop();
    ASSERT_TRUE(loop.set_device_event_filter(2));
    EXPECT_TRUE(raw_device_events_selected());
    ASSERT_TRUE(loop.set_device_event_filter(0));
    EXPECT_FALSE(raw_device_events_selected());

    // While focused only: ours has the focus, then another client's window takes it.
    auto o = opts("w_devices", true);
    o.popup = false;
    o.focused = true;
    ASSERT_TRUE(w->create(o).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_devices"));
    ASSERT_TRUE(loop.set_device_event_filter(1));
    w->focus("w_devices");
    EXPECT_TRUE(lv::test::eventually([&] { return raw_device_events_selected(); }))
        << "not selected while our window has the focus (X focus " << x_focus() << ", ours "
        << w->native_id("w_devices") << ")";
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ::Window theirs = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 50, 50, 0, 0, 0);
    XMapRaised(other, theirs);
    XSync(other, False);
    EXPECT_TRUE(lv::test::eventually([&] {
      XSetInputFocus(other, theirs, RevertToParent, CurrentTime);
      XSync(other, False);
      return x_focus() == theirs && !raw_device_events_selected();
    })) << "raw input still selected while another client has the focus";
    XDestroyWindow(other, theirs);
    XCloseDisplay(other);
    ASSERT_TRUE(loop.set_device_event_filter(0));
    w->close("w_devices");
  });
}

TEST(Desktop, CommandsWithoutAHandlerAreNotFound) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  w->set_ipc_handler(nullptr);
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_nohandler")).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_nohandler"));
    auto r = json_result(w->call_script("w_nohandler",
                                        "return window.lumivane.invoke('get_settings').then(() => 'resolved', (e) => e);"));
    EXPECT_EQ(r, "Command get_settings not found");
    w->close("w_nohandler");
  });
}

TEST(Desktop, CommandRoundTripThroughIpc) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  w->set_ipc_handler([](ipc::Request r, ipc::Responder respond) {
    if (r.command == "echo") return respond(ipc::Response::json(r.body));
    if (r.command == "caller") return respond(ipc::Response::json("\"" + r.caller_label + "\""));
    if (r.command == "fail") return respond(ipc::Response::error("E_TEST_FAIL"));
    if (r.command == "later") {
      // Answered from another thread, as task commands are.
      std::thread([respond] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        respond(ipc::Response::json("\"late\""));
      }).detach();
      return;
    }
    if (r.command == "raw") {
      bool same = !r.json_body;
      for (std::size_t i = 0; same && i < r.body.size(); ++i)
        same = static_cast<unsigned char>(r.body[i]) == ((i * 7 + 3) & 255);
      nlohmann::json j{{"size", r.body.size()},
                       {"same", same},
                       {"width", r.headers.count("x-width") ? r.headers.at("x-width") : ""}};
      return respond(ipc::Response::json(j.dump()));
    }
    respond(ipc::Response::error("Command " + r.command + " not found"));
  });
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_ipc")).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_ipc"));
    auto r = json_result(w->call_script("w_ipc", R"(
      const b = window.lumivane;
      return (async () => {
        const out = {};
        out.echo = await b.invoke('echo', {monitorIndex: 2, text: '한글', pngBytes: new Uint8Array([1, 255])});
        out.caller = await b.invoke('caller');
        out.later = await b.invoke('later');
        try { await b.invoke('fail', {}); out.fail = 'resolved'; } catch (e) { out.fail = e; }
        try { await b.invoke('Get_settings'); } catch (e) { out.missing = e; }
        return out;
      })();)"));
    EXPECT_EQ(r["echo"],
              (nlohmann::json{{"monitorIndex", 2}, {"text", "한글"}, {"pngBytes", {1, 255}}}));
    EXPECT_EQ(r["caller"], "w_ipc");
    EXPECT_EQ(r["later"], "late");
    EXPECT_EQ(r["fail"], "E_TEST_FAIL");
    EXPECT_EQ(r["missing"], "Command Get_settings not found");

    // 33 MB raw body with a header, checked byte for byte on the native side.
    auto raw = json_result(w->call_script("w_ipc", R"(
      const n = 33 * 1024 * 1024;
      const bytes = new Uint8Array(n);
      for (let i = 0; i < n; i++) bytes[i] = (i * 7 + 3) & 255;
      return window.lumivane.invoke('raw', bytes, {headers: {'x-width': '1920'}});)",
                                          std::chrono::seconds(60)));
    EXPECT_EQ(raw["size"], 33u * 1024 * 1024);
    EXPECT_EQ(raw["same"], true);
    EXPECT_EQ(raw["width"], "1920");
    w->close("w_ipc");
  });
  w->set_ipc_handler(nullptr);
}

// A command with a body cap of its own: a larger call is refused with the cap's text while its
// body is still coming (whole, in parts, or by a raw fetch that declares its length), and never
// reaches the command layer; a call within the cap does.
TEST(Desktop, ABodyOverItsCommandsCapIsRefusedBeforeItIsReadWhole) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  std::atomic<int> reached{0};
  std::atomic<std::size_t> largest{0};
  w->set_ipc_handler([&](ipc::Request r, ipc::Responder respond) {
    if (r.command == "capped" || r.command == "uncapped") {
      ++reached;
      largest = std::max<std::size_t>(largest, r.body.size());
    }
    respond(ipc::Response::json(std::to_string(r.body.size())));
  });
  w->set_ipc_body_caps([](std::string_view command) -> std::optional<ipc::BodyCap> {
    if (command != "capped") return std::nullopt;
    return ipc::BodyCap{64 * 1024, "capped: too large"};
  });
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_cap")).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_cap"));
    auto r = json_result(w->call_script("w_cap", R"(
      const b = window.lumivane;
      const tryIt = async (f) => { try { return await f(); } catch (e) { return 'refused: ' + e; } };
      return (async () => {
        const out = {};
        out.small = await tryIt(() => b.invoke('capped', {text: 'x'.repeat(1000)}));
        out.whole = await tryIt(() => b.invoke('capped', {text: 'x'.repeat(1024 * 1024)}));
        out.parts = await tryIt(() => b.invoke('capped', {text: 'x'.repeat(20 * 1024 * 1024)}));
        out.raw = await tryIt(() => b.invoke('capped', new Uint8Array(2 * 1024 * 1024)));
        out.other = await tryIt(() => b.invoke('uncapped', {text: 'x'.repeat(1024 * 1024)}));
        return out;
      })();)",
                                        std::chrono::seconds(60)));
    EXPECT_EQ(r["small"], 1011) << r.dump();
    EXPECT_EQ(r["whole"], "refused: capped: too large");
    EXPECT_EQ(r["parts"], "refused: capped: too large");
    EXPECT_EQ(r["raw"], "refused: capped: too large");
    EXPECT_EQ(r["other"], 1024 * 1024 + 11);
    w->close("w_cap");
  });
  EXPECT_EQ(reached.load(), 2);
  EXPECT_EQ(largest.load(), 1024u * 1024 + 11);
  w->set_ipc_body_caps(nullptr);
  w->set_ipc_handler(nullptr);
}

TEST(Desktop, EventsReachListeners) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_ev1")).ok());
    ASSERT_TRUE(w->create(opts("w_ev2")).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_ev1"));
    ASSERT_TRUE(wait_for_page(*w, "w_ev2"));
    for (auto l : {"w_ev1", "w_ev2"})
      ASSERT_EQ(result(w->call_script(l, R"(
        window.__got = [];
        return window.lumivane.listen('test-event', (e) => window.__got.push([e.event, e.payload]))
          .then(() => true);)")),
                "true");
    EXPECT_TRUE(w->emit_to("w_ev1", "test-event", R"({"n":1,"s":"</script>한"})"));
    w->emit_all("test-event", "2");
    EXPECT_FALSE(w->emit_to("nobody", "test-event", "3"));
    // A page's own emit is a framework operation, answered above the transport (the
    // program's desktop tests cover it). Events arrive in order: once the last one sent has
    // come, every one before it has too.
    nlohmann::json got1, got2;
    EXPECT_TRUE(lv::test::eventually([&] {
      got1 = json_result(w->call_script("w_ev1", "return window.__got;"));
      got2 = json_result(w->call_script("w_ev2", "return window.__got;"));
      return got1.size() >= 2 && !got2.empty();
    })) << got1
        << " " << got2;
    EXPECT_EQ(
        got1,
        nlohmann::json::parse(
            R"([["test-event",{"n":1,"s":"</script>한"}],["test-event",2]])"));
    EXPECT_EQ(got2, nlohmann::json::parse(R"([["test-event",2]])"));
    w->close("w_ev1");
    w->close("w_ev2");
  });
}

TEST(Desktop, RefusesForeignCallsFilesAndNavigation) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  auto inside = paths::capture_temp_dir() / "shot.jpg";
  ASSERT_TRUE(paths::ensure_private_dir(paths::capture_temp_dir()));
  lv::test::write_file(inside, "0123456789");
  auto outside = test::desktop_home() / "secret.txt";
  lv::test::write_file(outside, "secret");
  fs::create_symlink(outside, paths::capture_temp_dir() / "link.txt");
  w->set_ipc_handler([](ipc::Request, ipc::Responder respond) {
    respond(ipc::Response::json("\"dispatched\""));
  });
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_sec")).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_sec"));
    nlohmann::json paths_js{{"inside", inside.string()},
                            {"outside", outside.string()},
                            {"link", (paths::capture_temp_dir() / "link.txt").string()}};
    auto r = json_result(w->call_script("w_sec", "const p = " + paths_js.dump() + ";" + R"(
      const b = window.lumivane;
      const st = (u, init) => fetch(u, init).then(async (r) => [r.status, await r.text()], (e) => String(e));
      return (async () => ({
        wrongKey: await st('ipc://localhost/get_settings', {method: 'POST', body: '{}',
          headers: {'Content-Type': 'application/json', 'Lumivane-Invoke-Key': 'guess',
                    'Lumivane-Callback': '1', 'Lumivane-Error': '2'}}),
        inside: await st(b.convertFileSrc(p.inside)),
        range: await st(b.convertFileSrc(p.inside), {headers: {Range: 'bytes=2-5'}}),
        outside: await st(b.convertFileSrc(p.outside)),
        link: await st(b.convertFileSrc(p.link)),
        missing: await st(b.convertFileSrc(p.inside + '.none')),
        csp: await fetch('/').then((r) => r.headers.get('Content-Security-Policy')),
      }))();)"));
    EXPECT_EQ(r["wrongKey"][0], 403) << r.dump();
    EXPECT_EQ(r["inside"], nlohmann::json::parse(R"([200, "0123456789"])"));
    EXPECT_EQ(r["range"], nlohmann::json::parse(R"([206, "2345"])"));
    EXPECT_EQ(r["outside"][0], 403);
    EXPECT_EQ(r["link"][0], 403);
    EXPECT_EQ(r["missing"][0], 404);
    EXPECT_NE(r["csp"].get<std::string>().find("default-src 'self'"), std::string::npos);

    // Navigation away from the program's pages is refused: the page is asked once the
    // refusal was decided (and logged).
    auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    log->set_pattern("%v");
    auto& webview_log = lv::log::target("screen_capture_lib::webview");
    webview_log.sinks().push_back(log);
    w->call_script("w_sec", "location.href = 'https://example.invalid/'; return true;");
    EXPECT_TRUE(lv::test::eventually([&] {
      for (const auto& line : log->last_formatted())
        if (line.find("navigation refused: https://example.invalid/") != std::string::npos) return true;
      return false;
    })) << "the navigation away was never decided";
    auto& sinks = webview_log.sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log), sinks.end());
    EXPECT_EQ(result(w->call_script("w_sec", "return location.origin;")),
              R"("lumivane://localhost")");
    w->close("w_sec");
  });
  w->set_ipc_handler(nullptr);
}

// Not a check: with LUMIVANE_DEMO_SCREENSHOT=<png> it leaves a screenshot of the entry page.
TEST(Desktop, EntryPageScreenshot) {
  LV_REQUIRE_DISPLAY();
  const char* out = std::getenv("LUMIVANE_DEMO_SCREENSHOT");
  if (!out) GTEST_SKIP() << "LUMIVANE_DEMO_SCREENSHOT not set";
  auto w = desktop();
  run_with_loop([&] {
    auto o = opts("w_demo", true);
    o.popup = false;
    o.bounds = platform::Rect{0, 0, 900, 700};
    ASSERT_TRUE(w->create(o).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_demo"));
    // Shot once the page has put its view into the root and painted two frames since.
    ASSERT_TRUE(lv::test::eventually([&] {
      return result(w->call_script(
                 "w_demo",
                 "const r = document.getElementById('root');"
                 "if (!r || r.innerHTML.length === 0) return false;"
                 "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")) ==
             "true";
    })) << "the entry page never drew its view";
    std::cout
        << "[demo] "
        << result(w->call_script(
               "w_demo",
               "const r = document.getElementById('root'); return [r ? r.innerHTML.length : -1,"
               " document.documentElement.getAttribute('data-mode'), "
               "document.body.innerText.slice(0, 80)];"))
        << "\n";
    std::string cmd = std::string("import -window root '") + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    w->close("w_demo");
  });
}

}  // namespace
}  // namespace lv::webview

namespace lv::webview {
namespace {

TEST(Desktop, WindowEventsAndHideOnClose) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  std::mutex m;
  std::vector<WindowEvent> seen;
  auto id = w->add_window_listener([&](const WindowEvent& e) {
    if (e.label != "w_events") return;
    std::lock_guard<std::mutex> l(m);
    seen.push_back(e);
  });
  auto has = [&](auto pred) {
    return lv::test::eventually([&] {
      std::lock_guard<std::mutex> l(m);
      for (auto& e : seen)
        if (pred(e)) return true;
      return false;
    });
  };
  using K = WindowEvent::Kind;
  run_with_loop([&] {
    auto o = opts("w_events", true);
    o.popup = false;
    o.hide_on_close = true;
    ASSERT_TRUE(w->create(o).ok());
    EXPECT_TRUE(w->set_bounds("w_events", {30, 40, 500, 350}));
    EXPECT_TRUE(has([](const WindowEvent& e) {
      return e.kind == K::Resized && e.width == 500 && e.height == 350;
    }));
    EXPECT_TRUE(has([](const WindowEvent& e) { return e.kind == K::Moved; }));
    // A close request from the desktop only hides a hide-on-close window.
    EXPECT_TRUE(runtime::call([&] {
      auto* win = gtk_window_list_toplevels();
      for (GList* l = win; l; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
            std::string(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == "Lumivane")
          gtk_window_close(GTK_WINDOW(l->data));
      g_list_free(win);
      return true;
    }));
    EXPECT_TRUE(has([](const WindowEvent& e) { return e.kind == K::CloseRequested; }));
    EXPECT_TRUE(w->exists("w_events"));
    EXPECT_FALSE(w->is_visible("w_events"));
    EXPECT_TRUE(w->close("w_events"));
    EXPECT_TRUE(has([](const WindowEvent& e) { return e.kind == K::Destroyed; }));
  });
  w->remove_window_listener(id);
}

// The service's windows live in the runtime's windows table: table listeners see (and may
// refuse) a desktop close request, queries by id reach the real window, and a web view moved
// into another window keeps its relative place when that window is resized.
TEST(Desktop, ServiceWindowsAreTableWindows) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  auto& loop = w->event_loop();
  using runtime::WindowOp;
  using runtime::WebviewOp;
  run_with_loop([&] {
    auto a = opts("w_table_a", true), b = opts("w_table_b", true);
    a.popup = b.popup = false;
    ASSERT_TRUE(w->create(a).ok());
    ASSERT_TRUE(w->create(b).ok());
    auto ia = w->ids("w_table_a"), ib = w->ids("w_table_b");
    ASSERT_TRUE(ia && ib);
    EXPECT_TRUE(w->set_title("w_table_a", "table-a"));
    EXPECT_EQ(loop.windows().query_as<std::string>(ia->window, WindowOp::Title), "table-a");

    std::atomic<bool> keep{true};
    std::atomic<int> close_requests{0};
    ASSERT_TRUE(loop.windows().send(
        ia->window, WindowOp::AddListener,
        runtime::ListenerEntry{1, runtime::WindowListener([&](const runtime::WindowEvent& e) {
                                 if (e.kind != runtime::WindowEvent::Kind::CloseRequested) return;
                                 ++close_requests;
                                 if (keep) e.close->prevent();
                               })}));
    auto desktop_close = [&] {
      runtime::call([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
          if (std::string(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == "table-a")
            gtk_window_close(GTK_WINDOW(l->data));
        g_list_free(all);
      });
    };
    auto wait = [](auto pred) { return lv::test::eventually(pred); };

    // b's web view moves onto a's fixed layer, placed at a quarter of a's client area and
    // kept there in proportion.
    auto moved = loop.webviews().ask(ib->window, ib->webview, WebviewOp::MoveToWindow, ia->window);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(moved));
    loop.webviews().send(ia->window, ib->webview, WebviewOp::SetWebviewBounds,
                         runtime::UnitRect{{true, 100, 75}, {true, 200, 150}});
    loop.webviews().send(ia->window, ib->webview, WebviewOp::SetAutoResize, true);
    EXPECT_TRUE(w->set_bounds("w_table_a", {30, 40, 800, 600}));
    auto size_of_moved = [&] {
      auto r = loop.webviews().ask(ia->window, ib->webview, WebviewOp::GetSize);
      auto* s = std::get_if<runtime::PixelSize>(&r);
      return s ? *s : runtime::PixelSize{};
    };
    EXPECT_TRUE(wait([&] { return size_of_moved() == runtime::PixelSize{400, 300}; }))
        << size_of_moved().width << "x" << size_of_moved().height;

    desktop_close();
    EXPECT_TRUE(wait([&] { return close_requests.load() == 1; }));
    EXPECT_TRUE(w->exists("w_table_a"));
    EXPECT_TRUE(w->is_visible("w_table_a"));
    keep = false;
    desktop_close();
    EXPECT_TRUE(wait([&] { return !w->exists("w_table_a"); }));
    EXPECT_EQ(close_requests.load(), 2);
    EXPECT_THROW(loop.windows().query(ia->window, WindowOp::Title), runtime::SendError);
    // b's view went with a; b itself lives on without one.
    EXPECT_TRUE(w->exists("w_table_b"));
    EXPECT_TRUE(std::holds_alternative<ScriptError>(
        w->call_script("w_table_b", "return 1;", std::chrono::seconds(2))));
    w->close("w_table_b");
    EXPECT_TRUE(wait([&] { return !w->exists("w_table_b"); }));
  });
}

// A closed window's label can be used again at once, and a closed web view stops its page.
TEST(Desktop, ClosedWindowsAndWebviewsAreGone) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_again")).ok());
    EXPECT_TRUE(w->close("w_again"));
    EXPECT_TRUE(w->create(opts("w_again")).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_again"));
    auto ids = w->ids("w_again");
    ASSERT_TRUE(ids);
    w->event_loop().webviews().send(ids->window, ids->webview, runtime::WebviewOp::CloseWebview);
    EXPECT_TRUE(std::holds_alternative<ScriptError>(
        w->call_script("w_again", "return 1;", std::chrono::seconds(2))));
    bool in_window = runtime::call([&] {
      bool found = false;
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next)
        if (std::string(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == "Lumivane") {
          std::function<void(GtkWidget*)> walk = [&](GtkWidget* c) {
            if (WEBKIT_IS_WEB_VIEW(c)) found = true;
            if (GTK_IS_CONTAINER(c))
              gtk_container_forall(
                  GTK_CONTAINER(c),
                  [](GtkWidget* x, gpointer d) {
                    (*static_cast<std::function<void(GtkWidget*)>*>(d))(x);
                  },
                  &walk);
          };
          walk(GTK_WIDGET(l->data));
        }
      g_list_free(all);
      return found;
    });
    EXPECT_FALSE(in_window);
    w->close("w_again");
  });
}

// A page element going full screen takes its window with it, and back.
TEST(Desktop, WindowFollowsThePageIntoFullScreen) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  run_with_loop([&] {
    auto o = opts("w_full", true);
    o.popup = false;
    ASSERT_TRUE(w->create(o).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_full"));
    auto ids = w->ids("w_full");
    ASSERT_TRUE(ids);
    auto full = [&] {
      return w->event_loop().windows().query_as<bool>(ids->window, runtime::WindowOp::IsFullscreen);
    };
    auto wait = [](auto pred) { return lv::test::eventually(pred); };
    EXPECT_FALSE(full());
    auto r = w->call_script("w_full",
                            "return document.documentElement.requestFullscreen().then(() => 'in', "
                            "(e) => String(e));");
    EXPECT_EQ(result(r), R"("in")");
    EXPECT_TRUE(wait(full));
    w->call_script("w_full", "return document.exitFullscreen().then(() => 'out');");
    EXPECT_TRUE(wait([&] { return !full(); }));
    w->close("w_full");
  });
}

// The engine's page processes that this process started and that still run.
int page_processes() {
  int n = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    char state = line[close + 2];
    long parent = std::strtol(line.c_str() + close + 4, nullptr, 10);
    if (parent == getpid() && state != 'Z' &&
        line.compare(open + 1, close - open - 1, "WebKitWebProces") == 0)
      ++n;
  }
  return n;
}

// A window closed while its page is going full screen: the engine's entry waits for the
// page's next frame and still calls into the view when the page's process ends, after the
// window has gone. The program lives on. (A window that cannot become full screen keeps the
// page from drawing anew, so the wait is still open when the window closes.)
TEST(Desktop, AWindowClosedOnItsWayIntoFullScreenOutlivesItsPageProcess) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  run_with_loop([&] {
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(w->create(opts("w_fs_close", true)).ok());
      ASSERT_TRUE(wait_for_page(*w, "w_fs_close"));
      ASSERT_GT(page_processes(), 0);
      auto r = w->call_script("w_fs_close",
                              "return document.documentElement.requestFullscreen().then(() => 'in', "
                              "(e) => String(e));");
      ASSERT_EQ(result(r), R"("in")");
      ASSERT_TRUE(w->close("w_fs_close"));
      // The only page gone, the engine ends its process; the program hears of it on its loop.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (page_processes() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(page_processes(), 0) << "the page process did not end within 60 s";
    }
    // A new window and its page load later on the same loop: the end of the earlier process
    // has been handled by then.
    ASSERT_TRUE(w->create(opts("w_fs_close", true)).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_fs_close"));
    EXPECT_EQ(result(w->call_script("w_fs_close", "return 6 * 7;")), "42");
    w->close("w_fs_close");
  });
}

TEST(Desktop, ErrorDialogShowsEscapedTextWithLinks) {
  LV_REQUIRE_DISPLAY();
  desktop();
  std::string shown;
  bool returned = false;
  run_with_loop([&] {
    runtime::post([&] {
      show_error_dialog("<b>not bold</b> see <a href=\"https://example.org/x\">help</a>");
      returned = true;
    });
    // The dialog runs a nested loop; queued work still runs, so answer it from here.
    // Looked for again and again until one is found (the dialog comes when its loop runs).
    std::atomic<bool> found{false};
    EXPECT_TRUE(lv::test::eventually([&] {
      runtime::call([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
          if (!GTK_IS_MESSAGE_DIALOG(l->data)) continue;
          if (std::string(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") != "Error") continue;
          gchar* text = nullptr;
          g_object_get(l->data, "secondary-text", &text, nullptr);
          shown = text ? text : "";
          g_free(text);
          gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
          found = true;
        }
        g_list_free(all);
      });
      return found.load();
    })) << "no error dialog";
    EXPECT_TRUE(lv::test::eventually([&] { return runtime::call([&] { return returned; }); })) << "the dialog never returned";
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(shown,
            "&lt;b&gt;not bold&lt;/b&gt; see <a href=\"https://example.org/x\">help</a>");
}

}  // namespace
}  // namespace lv::webview

namespace lv::webview {
namespace {

TEST(Desktop, CloakedPageKeepsRenderingAndPolicyBlocksInlineScript) {
  LV_REQUIRE_DISPLAY();
  auto w = desktop();
  run_with_loop([&] {
    ASSERT_TRUE(w->create(opts("w_cloak", true)).ok());
    ASSERT_TRUE(wait_for_page(*w, "w_cloak"));
    // Cloaking moves the window off-screen on the server before it returns.
    ASSERT_TRUE(w->set_cloaked("w_cloak", true));
    auto frames = json_result(w->call_script("w_cloak", R"(
      return new Promise((done) => {
        let n = 0;
        const t0 = performance.now();
        const tick = () => { n++; if (n < 30) requestAnimationFrame(tick); else done(n); };
        requestAnimationFrame(tick);
      });)",
                                             lv::test::kGenerous));
    // However slow the machine, a page that keeps rendering gets its frames.
    EXPECT_EQ(frames, 30) << "animation frames while cloaked";
    auto inline_ran = json_result(w->call_script("w_cloak", R"(
      window.__inline = false;
      // The refusal is reported as a policy violation: by then the script had its chance.
      const refused = new Promise((done) => document.addEventListener('securitypolicyviolation', done, {once: true}));
      const s = document.createElement('script');
      s.textContent = 'window.__inline = true;';
      document.head.appendChild(s);
      return refused.then(() => window.__inline);)",
                                                 lv::test::kGenerous));
    EXPECT_EQ(inline_ran, false);
    w->close("w_cloak");
  });
}

}  // namespace
}  // namespace lv::webview
