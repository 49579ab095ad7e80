#pragma once
// On-demand recognition for the page, and the binding of every text-recognition command.
#include <cstdint>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "core/result.h"
#include "ocr/needs.h"

namespace lv::snapshot {
class SnapshotState;
}

namespace lv::ocr {

// Recognises the bytes on the pool for blocking work and waits for the text; a task that
// ends abnormally answers "ocr task join: …".
Result<std::string> run_ocr_blocking(AppContext& ctx, std::vector<std::uint8_t> bytes);

Result<std::string> ocr_image_png(AppContext& ctx, std::vector<std::uint8_t> png);
// The region in the snapshot's logical pixels; "no snapshot" without one.
Result<std::string> ocr_snapshot_region(AppContext& ctx, const snapshot::SnapshotState& state, double x,
                                        double y, double w, double h);

// ocr_image_png, ocr_snapshot_region, get_ocr_result_data, set_ocr_result,
// open_ocr_result_window. `ctx` and `needs` outlive the bindings.
void bind_ocr_commands(AppContext& ctx, Needs& needs);
// Registers OcrWindowState with both texts empty (once, before the event loop runs).
void register_ocr_states();

}  // namespace lv::ocr
