#pragma once
// The program's own windows, each showing the embedded page in a web view. Areas that open
// windows (toasts, overlays, pickers, editor, library, ...) use this service; the web-view
// runtime implements it over GTK and WebKitGTK, tests use fake::FakeWindows.
// Every call may come from any thread; the implementation does the work on the main thread.
// Coordinates and sizes are physical pixels of the virtual screen.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::platform {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

struct WindowOptions {
  std::string label;        // "main", "toast_1", "overlay_main", ...
  std::string url = "/";    // page path with query: "/?mode=toast"
  std::string title = "Lumivane";
  std::optional<Rect> bounds;  // none: placed as below
  // Without `bounds`: the inner size in logical pixels (0: 800 x 600 physical pixels), at
  // least the minimum size (logical), centred in the primary monitor's work area when
  // `center` is set, and cut to the work area minus `overflow_margin` (logical) when given.
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = true;
  struct Margin {
    int width = 0, height = 0;
  };
  std::optional<Margin> overflow_margin;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool popup = false;           // override-redirect: placed exactly, not managed
  // With `visible` and `popup`: mapped cloaked, and uncloaked once its page has painted its
  // view, so that its first frame on screen is the page's (without a compositing manager a
  // transparent window shows black until then).
  bool shown_when_painted = false;
  // The web view joins the shown window once its page has committed (or failed, or after a
  // short limit). A view on screen before then makes the engine wait, on the main thread,
  // for a first frame the page cannot give before its document has come from that thread.
  bool view_after_commit = false;
  bool hide_on_close = false;   // closing hides instead of destroying (main window)
  bool drag_drop = false;
};

// Logical x, y, width and height times `scale`, rounded to physical pixels.
Rect scaled_rect(double x, double y, double width, double height, double scale);

// A borderless page window floating above the others: no frame, fixed size, transparent,
// always on top, outside the taskbar and not taking focus. Callers set `visible` and `popup`.
WindowOptions floating_window(std::string label, std::string url, Rect bounds);

// Operations answer an error text when they were not done (no such window, refused,
// unsupported); questions (exists, is_visible, is_minimized, page_responsive) answer yes or no.
class WindowService {
 public:
  virtual ~WindowService() = default;

  // Creates the window and its web view. A label already in use is an error.
  virtual Status create(const WindowOptions& options) = 0;
  virtual bool exists(const std::string& label) = 0;
  virtual std::vector<std::string> labels() = 0;

  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status close(const std::string& label) = 0;  // destroys the window
  // Closes as the user's close button does: the window's own close handling may keep it
  // (the main window hides instead).
  virtual Status request_close(const std::string& label) { return close(label); }
  // Holds the keyboard for the window while `on` (every key press comes to it, also the
  // combinations other programs hold), until turned off or until the window hides, closes or
  // another window becomes the active one. An error when it could not be taken.
  virtual Status hold_keyboard(const std::string& label, bool on) {
    (void)label;
    (void)on;
    return err("hold_keyboard: unsupported");
  }
  // Gives the keyboard back to the window that had it before `focus` took it for this one,
  // when this one still has it; an error when there was nothing to give back.
  virtual Status give_back_focus(const std::string& label) {
    (void)label;
    return err("give_back_focus: unsupported");
  }
  // Starts moving the window with the pointer (the button held now); an error when not done.
  virtual Status start_dragging(const std::string& label) {
    (void)label;
    return err("start_dragging: unsupported");
  }
  // "light" or "dark"; nullopt when unknown.
  virtual std::optional<std::string> theme(const std::string& label) {
    (void)label;
    return std::nullopt;
  }
  virtual Status focus(const std::string& label) = 0;
  virtual Status set_bounds(const std::string& label, const Rect& r) = 0;
  virtual std::optional<Rect> bounds(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) = 0;
  // Restores a minimized window (nothing for one that is not); an error when not done.
  virtual Status unminimize(const std::string& label) {
    (void)label;
    return err("unminimize: unsupported");
  }
  // Minimized (iconic): WM_STATE Iconic or _NET_WM_STATE_HIDDEN on X11. False when unknown.
  virtual bool is_minimized(const std::string& label) {
    (void)label;
    return false;
  }
  // The window's own scale factor (device pixels per logical pixel, that of the monitor it is
  // on); none when it cannot be had.
  virtual std::optional<double> scale_factor(const std::string& label) {
    (void)label;
    return std::nullopt;
  }
  virtual Status set_always_on_top(const std::string& label, bool on) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  // Cloaked windows stay mapped (their page keeps rendering) but are not seen.
  virtual Status set_cloaked(const std::string& label, bool cloaked) = 0;
  // Lets mouse input pass through the window (true) or not.
  virtual Status set_click_through(const std::string& label, bool through) = 0;
  // Cuts the window down to the union of these rectangles (physical pixels from its
  // top-left): the part that is drawn and the part that takes the mouse alike (while click-
  // through, nothing takes it). An empty list leaves nothing drawn and no input (the page
  // then gets no frames until the region is set again). An error when not done.
  virtual Status set_region(const std::string& label, const std::vector<Rect>& rects) {
    (void)label;
    (void)rects;
    return err("set_region: unsupported");
  }
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  // Fixes the web view's zoom level (1.0 = one CSS pixel per logical pixel), so the page
  // renders at exactly the scale its window was placed for. An error when unsupported.
  virtual Status set_zoom(const std::string& label, double zoom) {
    (void)label;
    (void)zoom;
    return err("set_zoom: unsupported");
  }

  // Shows a picture the display server holds (an X pixmap of the screen's depth, `width` x
  // `height` physical pixels) beneath the page of a transparent window, from its top-left
  // corner; 0 takes it away. The page then paints only what it draws over it. An error
  // when the window cannot show one.
  virtual Status set_backdrop(const std::string& label, unsigned long pixmap, int width, int height) {
    (void)label, (void)pixmap, (void)width, (void)height;
    return err("set_backdrop: unsupported");
  }

  // Shows the window's backdrop (set_backdrop), darkened by `dim` (the share of black laid
  // over it, 0 to 1), in place of its page until `release_page`: on screen, in what the
  // display server keeps of the window while it is cloaked, and in what it paints when the
  // window comes on screen. The page goes on running and drawing unseen. A window revealed
  // while held shows this from its first frame, nothing of what it drew before. An error when
  // the window has no backdrop.
  virtual Status hold_page(const std::string& label, double dim) {
    (void)label, (void)dim;
    return err("hold_page: unsupported");
  }
  // The window shows its page's frames again (an error when it was not held).
  virtual Status release_page(const std::string& label) {
    (void)label;
    return err("release_page: unsupported");
  }

  // The window's icon from RGBA pixels (rows top to bottom); an error when not done.
  virtual Status set_icon(const std::string& label, int width, int height,
                          const std::vector<std::uint8_t>& rgba) {
    (void)label, (void)width, (void)height, (void)rgba;
    return err("set_icon: unsupported");
  }

  // The program's icon, which every window built from now on carries from its creation
  // (RGBA pixels, rows top to bottom); an error when the image is not a valid one.
  virtual Status set_default_icon(int width, int height, const std::vector<std::uint8_t>& rgba) {
    (void)width, (void)height, (void)rgba;
    return err("set_default_icon: unsupported");
  }

  // False once the window's page can no longer answer (its web process ended or stopped
  // responding); true while it may.
  virtual bool page_responsive(const std::string& label) {
    (void)label;
    return true;
  }

  // Evaluates script in the window's page; the result is not returned.
  virtual Status eval(const std::string& label, const std::string& script) = 0;
  // Events to pages: `payload_json` is a JSON text.
  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;
  virtual Status emit_to(const std::string& label, const std::string& event,
                         const std::string& payload_json) = 0;

  // The X11 window id of one of our windows (0 when unknown), for snapshot cloaking.
  virtual unsigned long native_id(const std::string& label) = 0;

  // Called on the main thread when a window is destroyed.
  virtual void on_destroyed(std::function<void(const std::string& label)> cb) = 0;
};

// Event names: non-empty, ASCII letters, digits and "-", "/", ":", "_".
bool valid_event_name(const std::string& event);

}  // namespace lv::platform
