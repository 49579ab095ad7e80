#pragma once
// The window-message back-end over GTK 3 / X11: a runtime::NativeWindow is a GtkWindow*.
// Settings GTK does not keep itself (maximizable, minimizable, shadow, always-on-bottom, the
// cursor and theme choices) are kept on the window as object data. Main thread only.
#include <vector>

#include <gdk/gdk.h>

#include "platform/windows.h"
#include "runtime/window_messages.h"

namespace lv::webview {

class GtkWindowBackend : public runtime::WindowBackend {
 public:
  double scale_factor(runtime::NativeWindow w) override;
  runtime::Point position(runtime::NativeWindow w, runtime::Frame f) override;
  runtime::PixelSize size(runtime::NativeWindow w, runtime::Frame f) override;
  bool flag(runtime::NativeWindow w, runtime::WindowFlag f) override;
  void set_flag(runtime::NativeWindow w, runtime::WindowFlag f, bool on) override;
  void act(runtime::NativeWindow w, runtime::WindowAction a) override;
  std::string title(runtime::NativeWindow w) override;
  void set_title(runtime::NativeWindow w, const std::string& title) override;
  runtime::MonitorHandle current_monitor(runtime::NativeWindow w) override;
  runtime::MonitorHandle primary_monitor() override;
  std::vector<runtime::MonitorInfo> monitors() override;
  runtime::NativeHandle handle(runtime::NativeWindow w) override;
  runtime::WindowTheme theme(runtime::NativeWindow w) override;
  void set_theme(runtime::NativeWindow w, std::optional<runtime::WindowTheme> theme) override;
  void set_position(runtime::NativeWindow w, const runtime::UnitPosition& p) override;
  void set_cursor_position(runtime::NativeWindow w, const runtime::UnitPosition& p) override;
  void set_size(runtime::NativeWindow w, runtime::SizeLimit which,
                const std::optional<runtime::UnitSize>& s) override;
  void set_size_constraints(runtime::NativeWindow w, const runtime::SizeConstraints& c) override;
  void request_attention(runtime::NativeWindow w,
                         std::optional<runtime::AttentionKind> kind) override;
  void set_icon(runtime::NativeWindow w, runtime::IconRef icon) override;
  void set_cursor_icon(runtime::NativeWindow w, std::uint8_t kind) override;
  void set_progress(runtime::NativeWindow w, std::optional<runtime::ProgressStatus> status,
                    std::optional<std::uint32_t> value) override;
  void set_background(runtime::NativeWindow w, std::optional<runtime::Color> color) override;
  void start_resize_drag(runtime::NativeWindow w, runtime::Edge edge) override;
  void attach_resize_borders(runtime::NativeWindow w, bool shadow) override;
  void detach_resize_borders(runtime::NativeWindow w) override;
  void refresh_resize_borders(runtime::NativeWindow w, bool shadow) override;
  void release(runtime::NativeWindow w) override;
  std::optional<std::pair<double, double>> cursor_position() override;
  void set_app_theme(std::optional<runtime::WindowTheme> theme) override;
  void listen_device_events(bool on) override;
};

// An override-redirect window gets no focus from the window manager: it takes the keyboard
// itself (XSetInputFocus with a current server time) and remembers who had it.
void take_keyboard(void* window);
// Gives the keyboard back to the window that had it before take_keyboard, when the focus
// is still ours; does nothing for a window that never took it.
void give_back_keyboard(void* window);
// Holds the keyboard for the window (an active X keyboard grab): every key press comes to it,
// combinations that other programs grab included, until release_keyboard_hold or until the
// window is unmapped or destroyed or another window becomes the active one. False when the
// server refused (another program holds the keyboard) or the window is not viewable.
bool hold_keyboard(void* window);
// Ends the window's hold; nothing for a window that holds none.
void release_keyboard_hold(void* window);
// Whether the window holds the keyboard now.
bool holds_keyboard(void* window);

// Tells a compositing manager that a transparent window casts no shadow of its own and that its
// pixels carry their own transparency. A compositor that took the window for opaque before it
// was mapped (xcompmgr -c keeps the shadow it made then) looks at it again: it draws no shadow,
// which under a window over the whole screen would dim everything beneath. For a mapped window.
void refresh_compositor_hints(void* window);

// Pushes every request of GDK's connection to the server and waits until it has handled
// them, so another connection's screen copy sees their effect.
void sync_display();

// Sets the window's bounding and input shapes (X Shape extension) to the union of the
// rectangles, given in physical pixels from the window's top-left; an empty list leaves
// nothing of the window on screen and no input. The region is kept: while the window ignores cursor
// events its input shape stays empty, and afterwards it is the region again.
void set_window_region(void* window, const std::vector<platform::Rect>& rects);

// The primary monitor by the display layer's rule, among GDK's monitors; null without one.
GdkMonitor* primary_gdk_monitor();

// The X window of the resize band of an undecorated window (a GtkWindow*); 0 when it has none.
unsigned long resize_band_xid(void* window);

}  // namespace lv::webview
