// The page calls commands through window.lumivane; times are taken inside the page, so
// they cover the whole road: fetch, the ipc:// scheme, the handler, the answer, the promise.
// The stall figures come from a 5 ms GLib tick on the main loop: the longest gap between two
// ticks while one large call travels (a frozen loop shows as one long gap).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <atomic>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/dispatch.h"
#include "core/panic.h"
#include "core/shared_states.h"
#include "runtime/main_loop.h"
#include "settings/commands.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "support/temp_home.h"
#include "webview/webkit_windows.h"

namespace {

std::shared_ptr<lv::webview::WebKitWindows> g_w;
constexpr const char* kLabel = "bench";

double page_ms(const std::string& body) {
  auto r = g_w->call_script(kLabel, body, std::chrono::seconds(120));
  if (auto* s = std::get_if<std::string>(&r)) return nlohmann::json::parse(*s).get<double>();
  throw std::runtime_error(std::get<lv::webview::ScriptError>(r).message);
}

void BM_EmptyCommandRoundTrip(benchmark::State& state) {
  constexpr int kBatch = 200;
  for (auto _ : state) {
    double ms = page_ms(R"(return (async () => {
      const t0 = performance.now();
      for (let i = 0; i < 200; i++) await window.lumivane.invoke('noop');
      return performance.now() - t0; })();)");
    state.SetIterationTime(ms / 1000.0 / kBatch);
  }
}
BENCHMARK(BM_EmptyCommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);

void BM_RawBody33MB(benchmark::State& state) {
  constexpr std::int64_t kSize = 33 * 1024 * 1024;
  page_ms("window.__big = new Uint8Array(33 * 1024 * 1024).map((_, i) => i & 255); return 0;");
  for (auto _ : state) {
    double ms = page_ms(R"(return (async () => {
      const t0 = performance.now();
      await window.lumivane.invoke('sink', window.__big, {headers: {'x-width': '1'}});
      return performance.now() - t0; })();)");
    state.SetIterationTime(ms / 1000.0);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_RawBody33MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The main loop's tick: the longest gap since the last reset, in microseconds, and the
// most processor time the main thread spent within one gap. On a busy machine a gap also
// holds the time the thread waited for a processor; its own time is what the program
// costs the loop.
std::atomic<std::int64_t> g_last_tick{0}, g_longest_gap{0}, g_last_cpu{0}, g_longest_busy{0};
std::int64_t now_us() { return g_get_monotonic_time(); }
std::int64_t thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
gboolean tick(gpointer) {
  std::int64_t now = now_us();
  std::int64_t cpu = thread_cpu_us();
  std::int64_t gap = now - g_last_tick.exchange(now);
  std::int64_t busy = cpu - g_last_cpu.exchange(cpu);
  if (gap > g_longest_gap.load()) g_longest_gap = gap;
  if (busy > g_longest_busy.load()) g_longest_busy = busy;
  return G_SOURCE_CONTINUE;
}
void reset_stall() {
  lv::runtime::call([] {
    g_last_tick = now_us();
    g_last_cpu = thread_cpu_us();
    g_longest_gap = 0;
    g_longest_busy = 0;
  });
}

// A 33 MB call, timed by its longest main-loop stall (goal: under 20 ms). `script` makes
// the call; the page builds its argument before the measured part.
void stall_during(benchmark::State& state, const char* prepare, const char* script) {
  page_ms(prepare);
  double worst = 0, worst_busy = 0;
  for (auto _ : state) {
    reset_stall();
    double ms = page_ms(script);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a tick after the answer
    double stall = static_cast<double>(g_longest_gap.load()) / 1000.0;
    worst = std::max(worst, stall);
    worst_busy = std::max(worst_busy, static_cast<double>(g_longest_busy.load()) / 1000.0);
    state.SetIterationTime(stall / 1000.0);
    state.counters["call_ms"] = ms;
  }
  state.counters["worst_stall_ms"] = worst;
  state.counters["worst_busy_ms"] = worst_busy;
}

// The reference: the longest gap of an idle loop over one second (the machine's own noise).
void BM_MainLoopStallIdle(benchmark::State& state) {
  for (auto _ : state) {
    reset_stall();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double stall = static_cast<double>(g_longest_gap.load()) / 1000.0;
    state.SetIterationTime(stall / 1000.0);
    state.counters["busy_ms"] = static_cast<double>(g_longest_busy.load()) / 1000.0;
  }
}
BENCHMARK(BM_MainLoopStallIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A main-thread command whose 33 MB JSON argument the dispatcher decodes.
void BM_MainLoopStall33MBJsonCall(benchmark::State& state) {
  stall_during(state, "window.__text = 'x'.repeat(33 * 1024 * 1024); return 0;",
               R"(return (async () => {
      const t0 = performance.now();
      await window.lumivane.invoke('set_ui_language', {lang: window.__text});
      return performance.now() - t0; })();)");
}
BENCHMARK(BM_MainLoopStall33MBJsonCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A 33 MB raw body.
void BM_MainLoopStall33MBRawCall(benchmark::State& state) {
  stall_during(state,
               "window.__big = new Uint8Array(33 * 1024 * 1024).map((_, i) => i & 255); return 0;",
               R"(return (async () => {
      const t0 = performance.now();
      await window.lumivane.invoke('sink', window.__big, {headers: {'x-width': '1'}});
      return performance.now() - t0; })();)");
}
BENCHMARK(BM_MainLoopStall33MBRawCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// update_settings with a 100 MB record (a language text of 100 MB), as a page would send it:
// refused, and what the main loop pays for it.
void BM_MainLoopStall100MBSettingsCall(benchmark::State& state) {
  stall_during(state, "window.__settings = {newSettings: {language: 'x'.repeat(100 * 1024 * 1024)}}; return 0;",
               R"(return (async () => {
      const t0 = performance.now();
      try { await window.lumivane.invoke('update_settings', window.__settings); } catch (e) {}
      return performance.now() - t0; })();)");
}
BENCHMARK(BM_MainLoopStall100MBSettingsCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::cerr << "webview_bench needs a display (run it under xvfb-run -a)\n";
    return 0;
  }
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);  // containers running as root
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  lv::test::TempHome home;
  gtk_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  lv::runtime::attach_main_loop();
  g_w = lv::webview::WebKitWindows::create();
  // One main-thread command of the table through the real dispatcher.
  lv::commands::declare_state<lv::UiLang>("UiLang");
  lv::states().emplace<lv::UiLang>();
  lv::commands::bind("set_ui_language", [](lv::commands::Call& c) {
    return lv::commands::Answer::of(static_cast<std::uint64_t>(c.text("lang").size()));
  });
  // The settings commands as the program binds them, over a record of the temporary home.
  lv::settings::bind_settings_commands();
  lv::settings::install_settings_state(lv::settings::default_settings());
  g_w->set_ipc_body_caps(lv::commands::body_caps());
  g_w->set_ipc_handler([](lv::ipc::Request r, lv::ipc::Responder respond) {
    if (r.command == "sink") return respond(lv::ipc::Response::json(std::to_string(r.body.size())));
    if (r.command == "noop") return respond(lv::ipc::Response::json("null"));
    lv::commands::dispatch(std::move(r), std::move(respond));
  });
  g_timeout_add(5, tick, nullptr);
  int rc = 0;
  std::thread worker([&] {
    lv::platform::WindowOptions o;
    o.label = kLabel;
    o.popup = true;
    o.bounds = lv::platform::Rect{0, 0, 320, 240};
    if (lv::Status made = g_w->create(o); !made) {
      std::cerr << made.error() << "\n";
      rc = 1;
    } else {
      for (int i = 0; i < 400; ++i) {
        auto r = g_w->call_script(kLabel, "return !!window.lumivane && document.readyState === 'complete';");
        if (auto* s = std::get_if<std::string>(&r); s && *s == "true") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      benchmark::RunSpecifiedBenchmarks();
    }
    lv::runtime::post([] { gtk_main_quit(); });
  });
  gtk_main();
  worker.join();
  benchmark::Shutdown();
  return rc;
}
