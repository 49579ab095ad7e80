/*
 * Runs text recognition on demand and exposes it as named commands. Image bytes go straight to the
 * blocking recogniser, while a snapshot region is first cut out and encoded as PNG, so both paths
 * share one route and one set of errors. Failures travel as error results up to the bindings,
 * which turn them into error answers. The window commands work on the OcrWindowState held in the
 * registry, which register_ocr_states puts there.
 */
#include "ocr/commands.h"

#include <chrono>

#include "commands/dispatch.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/state_registry.h"
#include "core/task_runtime.h"
#include "core/utf8.h"
#include "ocr/lines.h"
#include "ocr/log.h"
#include "ocr/recognize.h"
#include "ocr/result_window.h"
#include "snapshot/regions.h"
#include "snapshot/snapshot.h"

namespace lv::ocr {

namespace {

// The steady clock keeps the figure right when the system time is changed; the cast drops
// fractions, so 1.9 ms logs as 1.
long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

Result<std::string> run_ocr_blocking(std::vector<std::uint8_t> bytes) {
  try {
    return tasks().block_on([b = std::move(bytes)]() mutable -> Result<std::string> {
      auto r = ocr_recognize_png(b);
      // Swapping with an empty vector gives the buffer back at once, where clear() would keep its
      // capacity; this is why the lambda is mutable.
      std::vector<std::uint8_t>().swap(b);
      return r;
    });
  } catch (const PanicUnwind&) {
    return err("ocr task join: task panicked");
  } catch (const std::exception& e) {
    return err(std::string("ocr task join: ") + e.what());
  } catch (...) {
    // Something thrown that is no std::exception carries no text to pass on, so the message is
    // fixed.
    return err("ocr task join: task ended abnormally");
  }
}

Result<std::string> ocr_image_png(std::vector<std::uint8_t> png) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_ocr_blocking(std::move(png));
  // Counts code points, not bytes: "é" is one char though it takes two bytes in UTF-8. A failure
  // is not logged here, only returned.
  if (r) L().info("[ocr] image → {} chars | {}ms", utf8::code_point_count(r.value()), elapsed_ms(start));
  return r;
}

Result<std::string> ocr_snapshot_region(const snapshot::SnapshotState& state, double x, double y,
                                        double w, double h) {
  // Started before the cut, so the logged time covers cutting and encoding as well as recognition.
  const auto start = std::chrono::steady_clock::now();
  auto cut = snapshot::snapshot_region_rgba(state, x, y, w, h);
  if (!cut.ok()) return err(cut.error());
  const auto width = cut->width, height = cut->height;
  auto png = snapshot::rgba_to_png(cut->pixels, width, height);
  if (!png.ok()) return err(png.error());
  // Up to a whole screen of pixels: not held through the recognition.
  PixelBytes().swap(cut->pixels);
  auto r = run_ocr_blocking(std::move(*png));
  if (r)
    L().info("[ocr] region {}×{} → {} chars | {}ms", width, height, utf8::code_point_count(r.value()),
             elapsed_ms(start));
  return r;
}

void register_ocr_states() { lv::states().emplace<OcrWindowState>(); }

void bind_ocr_commands() {
  using commands::Answer;
  using commands::Call;
  commands::declare_state<OcrWindowState>("OcrWindowState");
  commands::declare_state<snapshot::SnapshotState>("SnapshotState");
  // Captures nothing and is copied into each binding, so the bindings can outlive this function.
  auto answer = [](const Result<std::string>& r) {
    return r ? Answer::text(r.value()) : Answer::error(r.error());
  };
  commands::bind("ocr_image_png", [answer](Call& c) { return answer(ocr_image_png(c.take_bytes("pngBytes"))); });
  commands::bind("ocr_snapshot_region", [answer](Call& c) {
    return answer(ocr_snapshot_region(c.state<snapshot::SnapshotState>("snapState"), c.f64("x"), c.f64("y"),
                                      c.f64("w"), c.f64("h")));
  });
  commands::bind("get_ocr_result_data", [](Call& c) {
    return Answer::json(encode_ocr_result(get_ocr_result_data(c.state<OcrWindowState>("state"))));
  });
  // The window commands reach the state through the registry: their table rows name only
  // the application.
  commands::bind("set_ocr_result", [](Call& c) {
    set_ocr_result(lv::states().get<OcrWindowState>(), c.text("status"), c.text("text"));
    return Answer::null();
  });
  commands::bind("open_ocr_result_window", [](Call&) {
    Status opened = open_ocr_result_window(lv::states().get<OcrWindowState>());
    return opened ? Answer::null() : Answer::error(opened.error());
  });
}

}  // namespace lv::ocr
