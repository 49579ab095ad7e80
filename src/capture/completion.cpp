// The commands that finish a capture from the pages: the editor's copy and save, the
// in-place copies (pixels, composed layer, plain region) and the save through a dialog.
// Each names its steps to the export.
#include "capture/capture.h"

#include <chrono>
#include <span>

#include "capture/internal.h"
#include "capture/pixels.h"
#include "core/paths.h"
#include "core/time_format.h"

namespace lv::capture {

namespace fs = std::filesystem;
using namespace detail;

// The shared end of the in-place copies. Nothing is saved to a file, so the export puts the pixels
// on the clipboard and files a new library entry. Because clipboard_error is set, a clipboard
// refusal fails the command, and neither the toast nor the filing is started.
Status CaptureCommands::export_copy(imaging::Image img, double scale) {
  Export e;
  e.image = std::move(img);
  e.clipboard_error = "clipboard: ";
  e.toast = "copy";
  // The "copy" toast is shown before run_export returns instead of being spawned; its own failure
  // does not change the answer.
  e.wait_toast = true;
  archive::NewEntry entry;
  entry.meta.capture_kind = "region";
  entry.meta.scale_factor = scale;
  e.entry = std::move(entry);
  e.pool_label = "clipboard (blocking launch)";
  e.log = &L();
  auto done = run_export(s_, runners(), std::move(e));
  if (!done) return err(done.error());
  return Status::success();
}

// Runs an export whose library filing goes through archive_editor_result instead of a new entry.
// The filing receives the page's own PNG bytes, with the size and path the export produced.
Result<Exported> CaptureCommands::export_result(const std::string& caller, const std::vector<std::uint8_t>& png,
                                                Export e) {
  // caller and png are captured by reference. This holds because run_export calls e.file before it
  // returns; a deferred call would outlive both.
  e.file = [&](const Exported& x, FilingPledge pledge) {
    archive_editor_result(caller, png, x.width, x.height, x.path, std::move(pledge));
  };
  e.log = &L();
  return run_export(s_, runners(), std::move(e));
}

// The PNG is decoded before any step runs, so unreadable bytes leave no file and no clipboard
// change. With save_file the image is written and then copied; without it Save stays None and the
// returned path is empty.
Result<std::optional<std::string>> CaptureCommands::complete_capture(const std::string& caller,
                                                                     std::vector<std::uint8_t> png,
                                                                     bool save_file) {
  auto t0 = Clock::now();
  Export e;
  if (save_file) {
    auto d = decode(png);
    if (!d) return err(d.error());
    auto docs = s_.documents_dir();
    if (!docs) return err("document_dir: no Documents folder");
    e.image = std::move(*d);
    // Unique lets the export create the folder and pick a new name in it.
    e.save = Export::Save::Unique;
    e.folder = *docs / "ScreenCapture";
    e.save_error = "save_png: ";
    e.clipboard_error = "clipboard 7-fmt: ";
    e.toast = "save";
  } else {
    auto d = decode(png);
    if (!d) return err("copy-only decode: " + d.error());
    e.image = std::move(*d);
    e.clipboard_error = "clipboard copy-only: ";
    e.toast = "copy";
  }
  e.pool_label = "complete (blocking launch)";
  auto done = export_result(caller, png, std::move(e));
  if (!done) return err(done.error());
  L().info("[perf] complete {}×{} save={} | save={}ms clip={}ms total={}ms", done->width, done->height, save_file,
           done->save_time.count(), done->clipboard_time.count(), ms_since(t0));
  return done->path;
}

Status CaptureCommands::complete_capture_rgba(const std::map<std::string, std::string>& headers,
                                              const std::string& body, bool raw_body) {
  auto t0 = Clock::now();
  auto w = parse_header_u32(headers, "x-width");
  if (!w) return err(w.error());
  auto h = parse_header_u32(headers, "x-height");
  if (!h) return err(h.error());
  if (!raw_body) return err("expected raw rgba body");
  // The first operand is widened so that the product is formed in 64 bits: 65536 × 65536 × 4 is
  // 2^34, which 32 bits would wrap to 0. A 2×3 image needs exactly 24 bytes.
  std::uint64_t expected = std::uint64_t(*w) * *h * 4;
  if (body.size() != expected) return err("clipboard: rgba size mismatch");
  imaging::Image img;
  img.width = static_cast<int>(*w);
  img.height = static_cast<int>(*h);
  img.rgba.assign(body.begin(), body.end());
  // The scale only goes into the entry's metadata; without a snapshot it is recorded as 1.0.
  double scale = s_.snapshot_scale().value_or(1.0);
  if (Status st = export_copy(std::move(img), scale); !st) return st;
  L().info("[perf] complete_rgba {}×{} | native={}ms", *w, *h, ms_since(t0));
  return Status::success();
}

// The page sends only the annotation layer; the picture beneath it is cut again from the snapshot
// with the four header values. The two are blended, then exported like a plain region copy.
Status CaptureCommands::complete_capture_composite(const std::map<std::string, std::string>& headers,
                                                   const std::string& body, bool raw_body) {
  auto t0 = Clock::now();
  double v[4];
  const char* names[4] = {"x-x", "x-y", "x-w", "x-h"};
  for (int i = 0; i < 4; ++i) {
    auto r = parse_header_f64(headers, names[i]);
    if (!r) return err(r.error());
    v[i] = *r;
  }
  if (!raw_body) return err("expected raw ann-rgba body");
  auto region = s_.snapshot_region(v[0], v[1], v[2], v[3]);
  if (!region) return err(region.error());
  imaging::Image img = std::move(region->image);
  // The size is read now because img is moved out by the blend below, while the log line still
  // needs it.
  std::uint32_t pw = static_cast<std::uint32_t>(img.width), ph = static_cast<std::uint32_t>(img.height);
  auto blended = on_blocking_pool("composite (blocking launch)", [&]() -> Result<imaging::Image> {
    std::uint64_t expected = std::uint64_t(pw) * ph * 4;
    // The layer must match the crop byte for byte before blending: a 200×100 crop takes 80000
    // bytes.
    if (body.size() != expected)
      return err("ann layer " + std::to_string(body.size()) + " bytes != crop " + std::to_string(pw) +
                 "×" + std::to_string(ph) + " (" + std::to_string(expected) + ")");
    blend_annotation_layer(img.rgba, std::span<const std::uint8_t>(
                                         reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    // img is captured by reference, so without the move the return would copy all its pixels.
    return std::move(img);
  });
  if (!blended) return err(blended.error());
  if (Status st = export_copy(std::move(*blended), region->scale); !st) return st;
  L().info("[perf] composite {}×{} | native={}ms", pw, ph, ms_since(t0));
  return Status::success();
}

Status CaptureCommands::copy_snapshot_region(double x, double y, double w, double h) {
  auto t0 = Clock::now();
  auto region = s_.snapshot_region(x, y, w, h);
  if (!region) return err(region.error());
  // Both sizes are taken before the image is moved into the export, for the log line.
  auto pw = static_cast<std::uint32_t>(region->image.width);
  auto ph = static_cast<std::uint32_t>(region->image.height);
  if (Status st = export_copy(std::move(region->image), region->scale); !st) return st;
  L().info("[perf] copy_region {}×{} | total={}ms", pw, ph, ms_since(t0));
  return Status::success();
}

// Saves either straight into the save folder or at a path chosen in a dialog, then copies and
// files the result. Decoding comes first, so a bad PNG never opens the dialog.
Result<std::optional<std::string>> CaptureCommands::save_with_dialog(const std::string& caller,
                                                                     std::vector<std::uint8_t> png) {
  auto t0 = Clock::now();
  auto d = decode(png);
  if (!d) return err(d.error());
  std::string name = "Lumivane-" + format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S") + ".png";
  std::string folder = s_.save_folder();
  bool instant = s_.instant_save();
  paths::ensure_dir(folder);
  Export e;
  if (instant) {
    e.save = Export::Save::Unique;
    e.folder = folder;
    e.save_error = "instant save_png: ";
    // A failed instant save still tries to put the image on the clipboard and shows the error
    // toast before the command answers with the error. The dialog branch keeps the default, which
    // only answers.
    e.save_failed = Export::SaveFailed::KeepOnClipboard;
  } else {
    auto chosen = on_blocking_pool("dialog join", [&]() -> Result<std::optional<std::string>> {
      return s_.png_save_dialog(folder, name);
    });
    if (!chosen) {
      // An error that already starts with the label goes out as it is; any other gets it added, so
      // the prefix never appears twice.
      if (chosen.error().rfind("dialog join", 0) == 0) return err(chosen.error());
      return err("dialog join: " + chosen.error());
    }
    // No choice means the dialog was dismissed: a success without a path, with no clipboard copy,
    // toast or filing.
    if (!chosen->has_value()) return std::optional<std::string>();
    if ((*chosen)->empty()) return err("path resolve: empty path");
    e.save = Export::Save::At;
    e.path = **chosen;
    e.save_error = "write_optimized_png: ";
  }
  auto t_export = Clock::now();
  e.image = std::move(*d);
  e.clipboard_error = "clipboard 7-fmt: ";
  e.toast = "save";
  e.pool_label = "save (blocking launch)";
  e.tag = "[instant-save]";
  auto done = export_result(caller, png, std::move(e));
  if (!done) return err(done.error());
  // The save's time includes the dialog's.
  auto save_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t_export - t0) + done->save_time;
  L().info("[perf] save_with_dialog {}×{} | save={}ms clip={}ms total={}ms", done->width, done->height,
           save_ms.count(), done->clipboard_time.count(), ms_since(t0));
  return done->path;
}

}  // namespace lv::capture
