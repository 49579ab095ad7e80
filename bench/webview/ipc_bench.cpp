// The page calls commands through window.lumivane; times are taken inside the page, so
// they cover the whole road: fetch, the ipc:// scheme, the handler, the answer, the promise.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/panic.h"
#include "runtime/main_loop.h"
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
  g_w->set_ipc_handler([](lv::ipc::Request r, lv::ipc::Responder respond) {
    if (r.command == "sink") return respond(lv::ipc::Response::json(std::to_string(r.body.size())));
    respond(lv::ipc::Response::json("null"));
  });
  int rc = 0;
  std::thread worker([&] {
    lv::platform::WindowOptions o;
    o.label = kLabel;
    o.popup = true;
    o.bounds = lv::platform::Rect{0, 0, 320, 240};
    if (auto err = g_w->create(o)) {
      std::cerr << *err << "\n";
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
