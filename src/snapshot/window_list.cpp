/*
 * Turns the platform's window stack into the list of other programs' windows, and looks up one
 * window's box, icon, source names or place under the cursor. enumerate_windows and
 * top_window_at_cursor gather the stack, this process's id and, where needed, its own window ids;
 * filter_windows and top_window_at then decide on those facts alone. No state is kept between
 * calls, so a window id may be stale by the next lookup and the lookups answer with none.
 */
#include "snapshot/window_list.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "snapshot/desktop.h"
#include "commands/json_write.h"
#include "platform/snapshot_services.h"
#include "platform/windows.h"

namespace lv::snapshot {

std::vector<WindowId> own_window_ids() {
  std::vector<WindowId> ids;
  auto ws = snapshot_windows();
  for (const auto& label : ws->labels())
    if (unsigned long id = ws->native_id(label)) ids.push_back(WindowId(id));
  return ids;
}

namespace {
// The X server names our windows' pid; our own ids are only needed for windows without one
// (each lookup is a trip to the main thread).
std::vector<WindowId> own_ids_if_needed(const std::vector<platform::ForeignWindow>& stack) {
  for (const auto& w : stack)
    if (w.pid == 0) return own_window_ids();
  return {};
}

// A pid of 0 means unknown: such a window can match only by its id, and an own_pid of 0 turns the
// pid test off instead of claiming every window without a pid.
bool is_own(const platform::ForeignWindow& w, std::uint32_t own_pid, const std::vector<WindowId>& own_ids) {
  if (own_pid != 0 && w.pid == own_pid) return true;
  return std::find(own_ids.begin(), own_ids.end(), w.id) != own_ids.end();
}
}  // namespace

bool is_capturable(const platform::ForeignWindow& w, std::uint32_t own_pid,
                   const std::vector<WindowId>& own_ids) {
  if (!w.viewable) return false;
  if (w.minimized) return false;
  if (w.tool || w.override_redirect) return false;
  if (is_own(w, own_pid, own_ids)) return false;
  if (w.other_desktop) return false;
  // filter_windows reads the title without testing it again, so this check must stay. A title of
  // spaces only passes here, while top_window_at skips it.
  if (!w.title || w.title->empty()) return false;
  return w.frame.width() > 0 && w.frame.height() > 0;
}

// An empty frame counts as no window, so a caller that gets a box can rely on its having an area.
std::optional<platform::PixelRect> listed_window_box(WindowId hwnd) {
  auto w = snapshot_platform().windows.others.share()->window(hwnd);
  if (!w || w->frame.empty()) return std::nullopt;
  return w->frame;
}

// Keeps the order of the stack and leaves app unset.
std::vector<WindowEntry> filter_windows(const std::vector<platform::ForeignWindow>& stack,
                                        std::uint32_t own_pid, const std::vector<WindowId>& own_ids) {
  std::vector<WindowEntry> out;
  for (const auto& w : stack) {
    if (!is_capturable(w, own_pid, own_ids)) continue;
    WindowEntry e;
    e.hwnd = w.id;
    e.title = *w.title;
    // Clamped in 64 bits before narrowing: a width of 3000000000 becomes 2147483647 instead of
    // wrapping to a negative number.
    e.width = std::int32_t(std::min<std::int64_t>(w.frame.width(), INT32_MAX));
    e.height = std::int32_t(std::min<std::int64_t>(w.frame.height(), INT32_MAX));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<WindowEntry>> enumerate_windows() {
  auto stack = snapshot_platform().windows.others.share()->stack();
  if (!stack.ok()) return err(stack.error());
  return filter_windows(*stack, std::uint32_t(::getpid()), own_ids_if_needed(*stack));
}

std::string windows_json(const std::vector<WindowEntry>& entries) {
  return lv::json::write_list(entries, [](std::string& out, const WindowEntry& e) {
    lv::json::Object o(out);
    o.field("hwnd", e.hwnd).field("title", e.title).field("width", e.width).field("height", e.height);
    o.field("app", e.app);
    o.end();
  });
}

std::optional<platform::IconImage> process_icon_image(std::uint32_t pid) {
  if (!pid) return std::nullopt;
  return snapshot_platform().windows.others.share()->process_icon(pid);
}

// Tries the window's own icon first, then that of its process, and last those of the foreign child
// processes; the first one found wins.
std::optional<platform::IconImage> window_icon_image(WindowId hwnd) {
  auto dir = snapshot_platform().windows.others.share();
  if (auto icon = dir->window_icon(hwnd)) return icon;
  auto w = dir->window(hwnd);
  if (!w) return std::nullopt;
  if (auto icon = process_icon_image(w->pid)) return icon;
  // Reached when neither the window nor its process has an icon; pid 0 and the window's own pid,
  // already tried, are passed over.
  for (std::uint32_t pid : dir->foreign_child_pids(hwnd))
    if (pid != 0 && pid != w->pid)
      if (auto icon = process_icon_image(pid)) return icon;
  return std::nullopt;
}

std::string trim_text(const std::string& s) {
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  // Bytes of 0x80 and above never count as space, so UTF-8 characters are not cut at the ends.
  auto is_space = [](unsigned char c) { return c == '\0' || c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::pair<std::optional<std::string>, std::optional<std::string>> window_source_info(WindowId hwnd) {
  auto dir = snapshot_platform().windows.others.share();
  auto w = dir->window(hwnd);
  if (!w) return {std::nullopt, std::nullopt};
  std::optional<std::string> title;
  if (w->title && !w->title->empty()) title = w->title;
  std::optional<std::string> app;
  if (w->pid != 0) {
    auto exe = dir->process_image_path(w->pid);
    // The description is asked for only when the executable's path is known. If it is missing or
    // blank, the file name stands in: /usr/bin/foo gives "foo".
    if (exe && !exe->empty()) {
      if (auto desc = dir->program_description(w->pid, hwnd)) {
        std::string t = trim_text(*desc);
        if (!t.empty()) app = t;
      }
      if (!app) app = std::filesystem::path(*exe).filename().string();
    }
  }
  return {app, title};
}

namespace {
// The first `n` characters of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the character's length: 0x41 is 1 byte, 0xC3 starts 2, 0xE2 starts 3 and
    // 0xF0 starts 4. The text is not validated, and a sequence cut off at the end can carry i past
    // the size, hence the min below.
    i += c < 0x80 ? 1 : (c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4));
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}
}  // namespace

std::optional<TopWindow> top_window_at(const std::vector<platform::ForeignWindow>& stack,
                                       platform::CursorPos cursor, std::uint32_t own_pid,
                                       const std::vector<WindowId>& own_ids) {
  // The first match wins, so the stack must come topmost first. A window that fails a test is
  // passed over and does not hide those beneath it.
  for (const auto& w : stack) {
    if (!w.viewable || w.minimized || w.tool || w.override_redirect) continue;
    if (is_own(w, own_pid, own_ids) || w.other_desktop) continue;
    // The visible frame is preferred for the hit test and is also the frame returned; the plain
    // frame serves only when the visible one is empty.
    const auto& f = w.visible_frame.empty() ? w.frame : w.visible_frame;
    if (f.empty() || !f.contains(cursor.x, cursor.y)) continue;
    if (!w.title) continue;
    // Shortened before the blank test, so a title whose first 256 characters are all white space
    // is skipped even if text follows.
    std::string title = first_chars(*w.title, 256);
    if (trim_text(title).empty()) continue;
    return TopWindow{w.id, title, f, cursor, w.pid};
  }
  return std::nullopt;
}

std::optional<TopWindow> top_window_at_cursor() {
  auto dir = snapshot_platform().windows.others.share();
  auto cursor = dir->cursor();
  if (!cursor) return std::nullopt;
  auto stack = dir->stack();
  // A stack that cannot be read gives none here, just like no window under the cursor;
  // enumerate_windows passes the error on instead.
  if (!stack.ok()) return std::nullopt;
  return top_window_at(*stack, *cursor, std::uint32_t(::getpid()), own_ids_if_needed(*stack));
}

}  // namespace lv::snapshot
