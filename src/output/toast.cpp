#include "output/toast.h"

#include <chrono>

#include "commands/records.h"
#include "core/state_registry.h"
#include "output/desktop.h"
#include "output/screen.h"

namespace lv::output {

namespace {

std::atomic<std::uint64_t> g_counter{0};

// The same record as the toast page's `get_toast_data` answer. Paths need not be UTF-8: such
// bytes become U+FFFD instead of failing.
std::string toast_json(const ToastInfo& t) { return commands::to_json(commands::ToastData{t.kind, t.path}); }

}  // namespace

ToastState& toast_state() {
  if (auto s = states().try_get<ToastState>()) return *s;
  states().emplace<ToastState>();  // a racing registration keeps the first
  return states().get<ToastState>();
}

bool is_warning_kind(const std::string& kind) { return kind.rfind("save_", 0) == 0; }

SizeD toast_size(const std::string& kind) {
  if (kind == "copy") return {170, 48};
  if (kind == "error") return {240, 48};
  // A save that warns (a scrolling capture that may lack or repeat content) says so in full,
  // on up to five lines.
  if (is_warning_kind(kind)) return {440, 120};
  return {380, 72};
}

RectD toast_rect(const std::string& kind, const std::optional<platform::Monitor>& m) {
  double right = 1920, bottom = 1080;
  if (m && m->scale > 0) {
    right = m->x / m->scale + m->width / m->scale;
    bottom = m->y / m->scale + m->height / m->scale;
  }
  SizeD s = toast_size(kind);
  return {right - s.w - 16, bottom - s.h - 60, s.w, s.h};
}

std::uint64_t toast_counter() { return g_counter.load(); }

bool is_library_notice(const std::string& kind) {
  return kind == "library_pending" || kind == "library_unsaved" || kind == "library_rebuilt" || kind == "library_off";
}

namespace {
// As long as the toast page shows one toast.
constexpr std::chrono::milliseconds kNoticeShown{3200};
}  // namespace

Status show_toast(const std::string& kind, const std::string& path) {
  const bool notice = is_library_notice(kind);
  {
    // What the library could not do stays on screen for its time: a toast that only says a
    // copy or a save went well does not cover it. Anything that went wrong is shown at once,
    // and then there is no notice left to keep.
    auto until = toast_state().notice_until.lock();
    auto now = std::chrono::steady_clock::now();
    if (notice) *until = now + kNoticeShown;
    else if (kind != "copy" && kind != "save") *until = {};
    else if (now < *until) return Status::success();
  }
  const ToastInfo info{kind, path};
  toast_state().data.set(info);

  auto ws = output_windows();
  if (!ws) return err("window service not available");

  const std::uint64_t n = g_counter.load();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string label = "toast_" + std::to_string(i);
    if (!ws->exists(label)) continue;
    if (!ws->is_visible(label)) continue;
    // A notice needs its own size: the smaller toast it would refresh goes instead.
    if (notice) {
      hide_and_close_window(label);
      continue;
    }
    // The visible toast shows the new data; it keeps its size and place, but for a warning,
    // which it must show in full: it grows to the warning's size when it is smaller.
    if (auto b = is_warning_kind(kind) ? ws->bounds(label) : std::nullopt) {
      auto monitor = primary_monitor();
      const double s = monitor && monitor->scale > 0 ? monitor->scale : 1.0;
      RectD r = toast_rect(kind, monitor);
      platform::Rect want = platform::scaled_rect(r.x, r.y, r.w, r.h, s);
      if (want.w > b->w || want.h > b->h) ws->set_bounds(label, want);
    }
    ws->emit_all("toast-refresh", toast_json(info));
    return Status::success();
  }

  const std::uint64_t id = g_counter.fetch_add(1);
  auto monitor = primary_monitor();
  RectD r = toast_rect(kind, monitor);
  // The window service places in physical pixels.
  const double s = monitor && monitor->scale > 0 ? monitor->scale : 1.0;
  platform::WindowOptions o = platform::floating_window(
      "toast_" + std::to_string(id), "/?mode=toast", platform::scaled_rect(r.x, r.y, r.w, r.h, s));
  o.visible = true;
  // Placed by us and never given the focus; mapped off screen until its page has painted
  // the toast, so that its first frame on screen is the toast and not an empty (black) box.
  o.popup = true;
  o.shown_when_painted = true;
  if (auto made = ws->create(o); !made) return err(made.error());
  return Status::success();
}

std::string toast_data_json() { return toast_json(toast_state().data.get()); }

void hide_and_close_window(const std::string& label) {
  auto ws = output_windows();
  if (!ws) return;
  ws->hide(label);
  ws->close(label);
}

Status close_toast(const std::string& caller_label) {
  if (caller_label.rfind("toast_", 0) != 0) return err("not a toast window");
  hide_and_close_window(caller_label);
  return Status::success();
}

}  // namespace lv::output
