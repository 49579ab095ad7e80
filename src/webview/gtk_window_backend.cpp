// The window-message back-end over GTK 3: each window operation of the event loop (position,
// size, flags, actions, title, monitors, theme, cursor, icon, attention) on a GtkWindow. The
// resize band of undecorated windows is in resize_bands, the keyboard hold in keyboard_hold,
// the shapes in window_shape; X requests go through the X helper layer (platform/linux/gdk_x11).
#include "webview/gtk_window_backend.h"

#include "core/panic.h"
#include "platform/display.h"
#include "platform/linux/gdk_x11.h"
#include "runtime/placement.h"
#include "webview/gtk_window_extra.h"
#include "webview/widget_units.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace lv::webview {

using namespace lv::runtime;
using namespace gtk_window;
namespace x11 = platform::gdk_x11;

namespace {

GtkWindow* win(NativeWindow w) { return GTK_WINDOW(w); }
// Null until the widget is realized, so code that uses the result must cope with a window that has
// no GDK window yet.
GdkWindow* gdk(NativeWindow w) { return gtk_widget_get_window(GTK_WIDGET(w)); }

int logical(NativeWindow w, bool is_logical, double v) { return logical_pixels(GTK_WIDGET(w), is_logical, v); }

// GDK replaces the whole set of functions on each call, so it is rebuilt from all the stored
// settings even when one changed. With only maximizing turned off, the set is move, resize,
// minimize and close. Before the window is realized this does nothing.
void apply_functions(NativeWindow w) {
  auto* g = gdk(w);
  if (!g) return;
  auto& e = extra(w);
  int f = GDK_FUNC_MOVE | GDK_FUNC_RESIZE;
  if (e.maximizable) f |= GDK_FUNC_MAXIMIZE;
  if (e.minimizable) f |= GDK_FUNC_MINIMIZE;
  if (gtk_window_get_deletable(win(w))) f |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(g, static_cast<GdkWMFunction>(f));
}

// Hands GTK the complete set of limits each time, since new hints replace the old ones. With no
// limit stored the mask is 0, which lifts earlier limits.
void apply_limits(NativeWindow w) {
  auto& c = extra(w).limits;
  GdkGeometry geo{};
  int mask = 0;
  // Negative lengths become 0. A GDK hint covers both axes, so an axis without a limit needs a
  // neutral fallback: a maximum width alone leaves the height at G_MAXSHORT, 32767.
  auto px = [&](const std::optional<UnitLength>& l, int fallback) {
    return l ? std::max(0, logical(w, l->logical, l->value)) : fallback;
  };
  if (c.min_width || c.min_height) {
    geo.min_width = px(c.min_width, 0);
    geo.min_height = px(c.min_height, 0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    geo.max_width = px(c.max_width, G_MAXSHORT);
    geo.max_height = px(c.max_height, G_MAXSHORT);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(win(w), nullptr, &geo, static_cast<GdkWindowHints>(mask));
}

// Hiding wins over the named cursor, whose name stays stored and returns when the cursor is shown
// again.
void apply_cursor(NativeWindow w) {
  auto* g = gdk(w);
  if (!g) return;
  auto& e = extra(w);
  auto* d = gdk_window_get_display(g);
  // A name the cursor theme does not know gives null, and the window then uses its parent's
  // cursor.
  GdkCursor* c = e.cursor_hidden ? gdk_cursor_new_for_display(d, GDK_BLANK_CURSOR)
                                 : gdk_cursor_new_from_name(d, e.cursor.c_str());
  gdk_window_set_cursor(g, c);
  // The GDK window keeps its own reference.
  if (c) g_object_unref(c);
}

// Null without a display or a seat; the callers then leave the pointer alone.
GdkDevice* pointer() {
  auto* d = gdk_display_get_default();
  auto* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}


GdkDisplay* display() { return gdk_display_get_default(); }

// Null for no rectangles at all (the whole window), else the union (possibly empty).
cairo_region_t* region_of(const std::optional<std::vector<platform::Rect>>& rects) {
  if (!rects) return nullptr;
  cairo_region_t* r = cairo_region_create();
  // Rectangles without area add nothing, so a list made only of them gives an empty region and not
  // null. The two mean opposite things to the input shape.
  for (const auto& p : *rects) {
    cairo_rectangle_int_t c{p.x, p.y, p.w, p.h};
    if (p.w > 0 && p.h > 0) cairo_region_union_rectangle(r, &c);
  }
  return r;
}


// A one-shot timer owned by its window: a new one under the same key replaces (and cancels)
// the old one, and it is removed with the window, so it never fires on a window that is gone.
struct WindowTimer {
  GtkWidget* window;
  // Kept as a bare pointer, so the key must outlive the timer; the callers pass constants.
  const char* key;
  // 0 while there is no source to remove.
  guint source = 0;
  void (*fire)(GtkWidget*);
};

gboolean on_window_timer(gpointer p) {
  auto* t = static_cast<WindowTimer*>(p);
  // Take the record back from the window first: `fire` may start the next timer.
  g_object_steal_data(G_OBJECT(t->window), t->key);
  // The return value below ends the source, so the id is dead from here on.
  t->source = 0;
  run_guarded("window timer", [&] {
    if (!gtk_widget_in_destruction(t->window)) t->fire(t->window);
  });
  // Stealing skipped the release function, so the record has to be freed here.
  delete t;
  return G_SOURCE_REMOVE;
}

void start_window_timer(NativeWindow w, const char* key, guint ms, void (*fire)(GtkWidget*)) {
  auto* t = new WindowTimer{GTK_WIDGET(w), key, 0, fire};
  // Storing under a key already in use runs the old record's release function, which removes its
  // source. That is how a second timer cancels the first.
  g_object_set_data_full(G_OBJECT(w), key, t, [](gpointer p) {
    run_guarded("window timer release", [&] {
      auto* t = static_cast<WindowTimer*>(p);
      if (t->source) g_source_remove(t->source);
      delete t;
    });
  });
  // The id can be filled in after the record is stored, because the timer fires only from the main
  // loop, not during this function.
  t->source = g_timeout_add(ms, on_window_timer, t);
}

// The system's flash period (the caret blink time) and the flashes of an informational request.
constexpr guint kFlashPeriodMs = 530;
// With the period above, the hint stays on for 4 * 530 = 2120 ms.
constexpr guint kInformationalFlashes = 4;
constexpr const char* kAttentionKey = "lv-attention-timer";

// A critical request lasts until the window is focused.
gboolean on_attention_focus(GtkWidget* top, GdkEvent*, gpointer) {
  run_guarded("attention focus", [&] {
    gtk_window_set_urgency_hint(GTK_WINDOW(top), FALSE);
    // Works once, then takes itself off. The match is on function and data together, so the
    // handler must be connected with null data.
    g_signal_handlers_disconnect_by_func(top, reinterpret_cast<gpointer>(on_attention_focus),
                                         nullptr);
  });
  // Lets the other focus handlers run.
  return FALSE;
}

// How long the window manager gets to honour a present before we ask again.
constexpr guint kFocusCheckMs = 120;
constexpr const char* kFocusRetryKey = "lv-focus-retry";

// An activation request through the window manager for a shown window that is not active.
void activate_through_wm(GtkWidget* top) {
  // The state may have changed since the timer was started: a window that was hidden, minimized or
  // activated in the meantime is left as it is.
  auto* g = gtk_widget_get_window(top);
  if (!g || !gtk_widget_get_realized(top) || !gtk_widget_get_visible(top) || !gdk_window_is_visible(g) ||
      (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) || gtk_window_is_active(GTK_WINDOW(top)))
    return;
  x11::ask_wm_to_activate(g);
}

}  // namespace

namespace gtk_window {

int scale_of(NativeWindow w) { return widget_scale(GTK_WIDGET(w)); }

// Creates the record with its defaults on first use, so callers need no set-up step. The window
// owns it, and the reference must not be kept beyond the window's life.
Extra& extra(NativeWindow w) {
  auto* e = static_cast<Extra*>(g_object_get_data(G_OBJECT(w), "lv-window-extra"));
  if (!e) {
    e = new Extra;
    g_object_set_data_full(G_OBJECT(w), "lv-window-extra", e,
                           [](gpointer p) { delete static_cast<Extra*>(p); });
  }
  return *e;
}

// False for a window that is not realized, since only a GDK window has state bits.
bool state_bit(NativeWindow w, GdkWindowState bit) {
  auto* g = gdk(w);
  return g && (gdk_window_get_state(g) & bit) != 0;
}

// The request carries no event, so the drag starts from where the pointer is now, in root
// coordinates, as if button 1 were held. Without an edge the window is moved, with one it is
// resized.
void drag_from_pointer(NativeWindow w, std::optional<GdkWindowEdge> edge) {
  auto* p = pointer();
  if (!p) return;
  int x = 0, y = 0;
  gdk_device_get_position(p, nullptr, &x, &y);
  if (edge) gtk_window_begin_resize_drag(win(w), *edge, 1, x, y, GDK_CURRENT_TIME);
  else gtk_window_begin_move_drag(win(w), 1, x, y, GDK_CURRENT_TIME);
}

void apply_input_shape(NativeWindow w) {
  auto* g = gdk(w);
  if (!g) return;
  auto& e = extra(w);
  // Three cases: null gives the whole window its input back, an empty region lets all pointer
  // input through to what lies below, and any other region takes input only inside it. Ignoring
  // the cursor wins over the stored region, which applies again once that is turned off.
  cairo_region_t* r = e.ignore_cursor ? cairo_region_create() : region_of(e.region);
  gdk_window_input_shape_combine_region(g, r, 0, 0);
  if (r) cairo_region_destroy(r);
}

}  // namespace gtk_window


double GtkWindowBackend::scale_factor(NativeWindow w) { return scale_of(w); }

namespace {
// The client area (inner) or the frame (outer), in logical pixels.
GdkRectangle rect_of(NativeWindow w, Frame f) {
  // Before realization GTK's own idea of position and size stands in, and both frames give the
  // same answer.
  GdkRectangle r{};
  auto* g = gdk(w);
  if (!g) {
    gtk_window_get_position(win(w), &r.x, &r.y);
    gtk_window_get_size(win(w), &r.width, &r.height);
  } else if (f == Frame::Inner) {
    // The origin is in root coordinates, so it matches the frame extents, which are in root
    // coordinates too.
    gdk_window_get_origin(g, &r.x, &r.y);
    r.width = gdk_window_get_width(g), r.height = gdk_window_get_height(g);
  } else {
    gdk_window_get_frame_extents(g, &r);
  }
  return r;
}
}  // namespace

// GDK works in logical pixels and the result is physical: (100, 50) at scale 2 becomes (200, 100).
Point GtkWindowBackend::position(NativeWindow w, Frame f) {
  auto r = rect_of(w, f);
  int s = scale_of(w);
  return Point{r.x * s, r.y * s};
}

PixelSize GtkWindowBackend::size(NativeWindow w, Frame f) {
  auto r = rect_of(w, f);
  int s = scale_of(w);
  // Clamped before the cast, since -1 would turn into 4294967295.
  return PixelSize{std::uint32_t(std::max(0, r.width * s)),
                   std::uint32_t(std::max(0, r.height * s))};
}

// Answers come from three places: the GDK window state for what the window manager decides, GTK
// properties where a getter exists, and the Extra record for the rest. State bits can lag behind a
// request, because they change only when the window manager has acted on it.
bool GtkWindowBackend::flag(NativeWindow w, WindowFlag f) {
  auto& e = extra(w);
  switch (f) {
    case WindowFlag::Fullscreen: return state_bit(w, GDK_WINDOW_STATE_FULLSCREEN);
    // Either source is enough: the GDK state bit or the X helper's own check.
    case WindowFlag::Minimized: return state_bit(w, GDK_WINDOW_STATE_ICONIFIED) || x11::iconic(gdk(w));
    case WindowFlag::Maximized: return state_bit(w, GDK_WINDOW_STATE_MAXIMIZED);
    case WindowFlag::Focused: return gtk_window_is_active(win(w));
    case WindowFlag::Decorated: return gtk_window_get_decorated(win(w));
    case WindowFlag::Resizable: return gtk_window_get_resizable(win(w));
    case WindowFlag::Maximizable: return e.maximizable;
    case WindowFlag::Minimizable: return e.minimizable;
    case WindowFlag::Closable: return gtk_window_get_deletable(win(w));
    case WindowFlag::Visible: return gtk_widget_get_visible(GTK_WIDGET(w));
    case WindowFlag::Enabled: return gtk_widget_get_sensitive(GTK_WIDGET(w));
    // GTK 3 has no getter for keep-above or keep-below, so the last value set is what is reported.
    case WindowFlag::AlwaysOnTop: return e.above;
    case WindowFlag::AlwaysOnBottom: return e.below;
    case WindowFlag::Shadow: return e.shadow;
    case WindowFlag::ContentProtected: return e.content_protected;
    case WindowFlag::Focusable: return gtk_window_get_accept_focus(win(w));
    case WindowFlag::SkipTaskbar: return e.skip_taskbar;
    case WindowFlag::CursorGrab: return e.grab;
    case WindowFlag::CursorVisible: return !e.cursor_hidden;
    case WindowFlag::IgnoreCursorEvents: return e.ignore_cursor;
  }
  return false;
}

// Settings that GTK cannot report back are written to the Extra record as well, which is where
// flag() reads them.
void GtkWindowBackend::set_flag(NativeWindow w, WindowFlag f, bool on) {
  auto& e = extra(w);
  auto* gw = win(w);
  switch (f) {
    case WindowFlag::Enabled: gtk_widget_set_sensitive(GTK_WIDGET(w), on); break;
    case WindowFlag::Resizable: gtk_window_set_resizable(gw, on); break;
    // clang-format off
    case WindowFlag::Maximizable: e.maximizable = on; apply_functions(w); break;
    case WindowFlag::Minimizable: e.minimizable = on; apply_functions(w); break;
    // The order matters: apply_functions reads the deletable property back from the window.
    case WindowFlag::Closable: gtk_window_set_deletable(gw, on); apply_functions(w); break;
    case WindowFlag::Decorated: gtk_window_set_decorated(gw, on); break;
    case WindowFlag::Shadow: e.shadow = on; break;  // no system shadow on X11
    case WindowFlag::AlwaysOnBottom: e.below = on; gtk_window_set_keep_below(gw, on); break;
    // Above and below are stored independently; setting one does not clear the other's stored
    // value.
    case WindowFlag::AlwaysOnTop: e.above = on; gtk_window_set_keep_above(gw, on); break;
    // clang-format on
    // X11 has no capture exclusion: the setting is kept and has no effect.
    case WindowFlag::ContentProtected: e.content_protected = on; break;
    case WindowFlag::Fullscreen:
      if (!on) {
        gtk_window_unfullscreen(gw);
      } else if (auto* g = gdk(w)) {
        // GTK wants a monitor number, not a GdkMonitor, so the window's monitor is looked up by
        // pointer. If nothing matches, the number stays 0.
        auto* m = gdk_display_get_monitor_at_window(gdk_window_get_display(g), g);
        int index = 0;
        for (int i = 0; i < gdk_display_get_n_monitors(display()); ++i)
          if (gdk_display_get_monitor(display(), i) == m) index = i;
        gtk_window_fullscreen_on_monitor(gw, gtk_window_get_screen(gw), index);
      } else {
        // No GDK window means no monitor to look up, so the choice is left to GTK.
        gtk_window_fullscreen(gw);
      }
      break;
    case WindowFlag::Focusable: gtk_window_set_accept_focus(gw, on); break;
    case WindowFlag::SkipTaskbar:
      e.skip_taskbar = on;
      gtk_window_set_skip_taskbar_hint(gw, on);
      gtk_window_set_skip_pager_hint(gw, on);
      break;
    case WindowFlag::CursorGrab: {
      auto* seat = gdk_display_get_default_seat(display());
      auto* g = gdk(w);
      // The stored grab state stays as it was when there is nothing to grab with.
      if (!seat || !g) break;
      if (on) {
        // Stores the outcome and not the wish, so flag() reports false after a refused grab. TRUE
        // is the owner-events argument: the program's other windows still get their own pointer
        // events during the grab.
        e.grab = gdk_seat_grab(seat, g, GDK_SEAT_CAPABILITY_POINTER, TRUE, nullptr, nullptr,
                               nullptr, nullptr) == GDK_GRAB_SUCCESS;
      } else {
        gdk_seat_ungrab(seat);
        e.grab = false;
      }
      break;
    }
    // clang-format off
    case WindowFlag::CursorVisible: e.cursor_hidden = !on; apply_cursor(w); break;
    // clang-format on
    case WindowFlag::IgnoreCursorEvents:
      // Stored first, because apply_input_shape reads it. An unrealized window keeps the setting
      // although no shape can be applied yet.
      e.ignore_cursor = on;
      apply_input_shape(w);
      break;
    // States, not settings: changed through actions.
    case WindowFlag::Minimized:
    case WindowFlag::Maximized:
    case WindowFlag::Focused:
    case WindowFlag::Visible:
      break;
  }
}

void GtkWindowBackend::act(NativeWindow w, WindowAction a) {
  auto* gw = win(w);
  switch (a) {
    case WindowAction::Maximize: gtk_window_maximize(gw); break;
    case WindowAction::Unmaximize: gtk_window_unmaximize(gw); break;
    case WindowAction::Minimize: gtk_window_iconify(gw); break;
    case WindowAction::Unminimize: gtk_window_deiconify(gw); break;
    case WindowAction::Show: gtk_widget_show(GTK_WIDGET(w)); break;
    case WindowAction::Hide:
      // A popup may have taken the keyboard through the Focus action below, so it is given back
      // while the window is still shown.
      give_back_keyboard(w);
      gtk_widget_hide(GTK_WIDGET(w));
      break;
    case WindowAction::Focus: {
      // The window manager does not manage popups, so presenting one would not bring it the
      // keyboard; it has to be taken directly.
      if (gtk_window_get_window_type(gw) == GTK_WINDOW_POPUP) {
        take_keyboard(w);
        break;
      }
      // No synthetic key press: present with a real server time stamp, and if the window
      // manager's focus-stealing prevention refuses, ask it again as a pager would.
      auto* g = gdk(w);
      // The server time needs a GDK window to ask with; an unrealized window falls back to
      // GDK_CURRENT_TIME.
      gtk_window_present_with_time(gw, g ? x11::server_time(g) : GDK_CURRENT_TIME);
      // Asking for focus twice within 120 ms leaves one check, counted from the second request.
      // The check does nothing if the window has become active by then.
      start_window_timer(w, kFocusRetryKey, kFocusCheckMs, activate_through_wm);
      break;
    }
    case WindowAction::StartDragging: drag_from_pointer(w, std::nullopt); break;
    case WindowAction::RequestRedraw: gtk_widget_queue_draw(GTK_WIDGET(w)); break;
  }
}

std::string GtkWindowBackend::title(NativeWindow w) {
  const char* t = gtk_window_get_title(win(w));
  // A window without a title gives null, from which no std::string may be built.
  return t ? t : "";
}
void GtkWindowBackend::set_title(NativeWindow w, const std::string& title) {
  gtk_window_set_title(win(w), title.c_str());
}

// A handle is the monitor's index in GDK's list, so it holds only as long as that list stays the
// same. A window that is not realized counts as being on the primary monitor.
MonitorHandle GtkWindowBackend::current_monitor(NativeWindow w) {
  auto* g = gdk(w);
  if (!g) return primary_monitor();
  auto* m = gdk_display_get_monitor_at_window(display(), g);
  for (int i = 0; i < gdk_display_get_n_monitors(display()); ++i)
    if (gdk_display_get_monitor(display(), i) == m) return MonitorHandle(i);
  return primary_monitor();
}

// Null without a display, or when the rule picks no monitor.
GdkMonitor* primary_gdk_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return nullptr;
  // The display layer's one rule (the monitor holding (0, 0), else the one the system marks
  // primary, else the first), over GDK's monitors in physical pixels.
  std::vector<platform::Monitor> ms;
  GdkMonitor* marked = gdk_display_get_primary_monitor(d);
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g{};
    if (m) gdk_monitor_get_geometry(m, &g);
    // A missing monitor, or one reporting 0, counts as scale 1.
    const int s = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
    platform::Monitor pm;
    // A monitor at logical x 1920 with scale 2 is entered at 3840. The sizes are clamped before
    // they become unsigned.
    pm.x = g.x * s, pm.y = g.y * s;
    pm.width = std::uint32_t(std::max(0, g.width * s)), pm.height = std::uint32_t(std::max(0, g.height * s));
    pm.primary_hint = m && m == marked;
    // Pushed even for a null monitor, as an entry without size: the index the rule returns is used
    // on GDK's list below, so the two lists must stay in step.
    ms.push_back(pm);
  }
  auto i = platform::primary_monitor_index(ms);
  return i ? gdk_display_get_monitor(d, int(*i)) : nullptr;
}

// Turns the chosen monitor back into its index, which is what a handle holds.
MonitorHandle GtkWindowBackend::primary_monitor() {
  auto* p = primary_gdk_monitor();
  for (int i = 0; p && i < gdk_display_get_n_monitors(display()); ++i)
    if (gdk_display_get_monitor(display(), i) == p) return MonitorHandle(i);
  return 0;  // the first monitor stands in, so there is always one
}

// Each monitor is scaled by its own factor. At scale 2, a 1920x1080 monitor whose work area starts
// at y 32 is listed as 3840x2160 with the work area at y 64.
std::vector<MonitorInfo> GtkWindowBackend::monitors() {
  std::vector<MonitorInfo> out;
  for (int i = 0; i < gdk_display_get_n_monitors(display()); ++i) {
    auto* m = gdk_display_get_monitor(display(), i);
    int s = std::max(1, gdk_monitor_get_scale_factor(m));
    GdkRectangle g{}, wa{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    // clang-format off
    out.push_back({MonitorHandle(i), {g.x * s, g.y * s, g.width * s, g.height * s},
                   {wa.x * s, wa.y * s, wa.width * s, wa.height * s}});
    // clang-format on
  }
  return out;
}

NativeHandle GtkWindowBackend::handle(NativeWindow w) {
  auto* g = gdk(w);
  // An empty handle tells the caller that there is no X window to work with.
  if (!x11::is_x11(g)) return {};
  return {x11::xid(g), x11::native_display(g)};
}

WindowTheme GtkWindowBackend::theme(NativeWindow w) {
  // The window's own theme wins; only without one does GTK's setting decide.
  if (auto t = extra(w).theme) return *t;
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? WindowTheme::Dark : WindowTheme::Light;
}

void GtkWindowBackend::set_theme(NativeWindow w, std::optional<WindowTheme> theme) {
  // Stored before the test, so theme() gives the new answer even for a window that is not
  // realized. Passing no theme makes theme() follow GTK's setting again.
  extra(w).theme = theme;
  auto* g = gdk(w);
  if (!g) return;
  x11::set_theme_variant(g, !theme ? nullptr : (*theme == WindowTheme::Dark ? "dark" : "light"));
}

void GtkWindowBackend::set_position(NativeWindow w, const UnitPosition& p) {
  // Comes before the move, since a window manager may refuse to move a maximized window.
  gtk_window_unmaximize(win(w));
  gtk_window_move(win(w), logical(w, p.logical, p.x), logical(w, p.logical, p.y));
}

void GtkWindowBackend::set_cursor_position(NativeWindow w, const UnitPosition& p) {
  auto* g = gdk(w);
  auto* dev = pointer();
  if (!g || !dev) return;
  int ox = 0, oy = 0;
  // The position is given relative to the client area, while the warp takes root coordinates: with
  // the origin at (100, 50), the logical point (10, 10) lands at (110, 60).
  gdk_window_get_origin(g, &ox, &oy);
  gdk_device_warp(dev, gdk_window_get_screen(g), ox + logical(w, p.logical, p.x),
                  oy + logical(w, p.logical, p.y));
}

void GtkWindowBackend::set_size(NativeWindow w, SizeLimit which,
                                const std::optional<UnitSize>& s) {
  auto& c = extra(w).limits;
  // Without a size both lengths are empty, which removes the limit; the 0 passed in below is then
  // never used. A given size puts its unit on both lengths.
  auto length = [&](double v) {
    return s ? std::optional<UnitLength>(UnitLength{s->logical, v}) : std::nullopt;
  };
  switch (which) {
    case SizeLimit::Current:
      // GTK accepts only positive sizes, so 0 is raised to 1. No size leaves the window alone.
      if (s)
        gtk_window_resize(win(w), std::max(1, logical(w, s->logical, s->width)),
                          std::max(1, logical(w, s->logical, s->height)));
      // Leaves early because the limits have not changed.
      return;
    case SizeLimit::Min:
      c.min_width = length(s ? s->width : 0), c.min_height = length(s ? s->height : 0);
      break;
    case SizeLimit::Max:
      c.max_width = length(s ? s->width : 0), c.max_height = length(s ? s->height : 0);
      break;
  }
  apply_limits(w);
}

void GtkWindowBackend::set_size_constraints(NativeWindow w, const SizeConstraints& c) {
  // Replaces minimum and maximum together, unlike set_size, which changes one pair and keeps the
  // other.
  extra(w).limits = c;
  apply_limits(w);
  // Set the size again so that the limits apply at once.
  int width = 0, height = 0;
  gtk_window_get_size(win(w), &width, &height);
  gtk_window_resize(win(w), std::max(1, width), std::max(1, height));
}

void GtkWindowBackend::request_attention(NativeWindow w, std::optional<AttentionKind> kind) {
  // A later request replaces an earlier one: no stale timer or handler may undo it.
  g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(on_attention_focus),
                                       nullptr);
  g_object_set_data(G_OBJECT(w), kAttentionKey, nullptr);  // cancels a pending timer
  // No kind turns the hint off, and with the handler and timer gone nothing more is left to undo.
  gtk_window_set_urgency_hint(win(w), kind.has_value());
  if (!kind) return;
  if (*kind == AttentionKind::Critical) {
    // The data must be null, or neither the handler nor the disconnect above would find this
    // connection.
    g_signal_connect(w, "focus-in-event", G_CALLBACK(on_attention_focus), nullptr);
  } else {
    // Clears the hint after 2120 ms whether or not the window was focused.
    start_window_timer(w, kAttentionKey, kFlashPeriodMs * kInformationalFlashes,
                       [](GtkWidget* top) { gtk_window_set_urgency_hint(GTK_WINDOW(top), FALSE); });
  }
}

void GtkWindowBackend::set_icon(NativeWindow w, IconRef icon) {
  // Stored before the checks, so an icon that fails them is still remembered while the window
  // keeps showing the previous one.
  extra(w).icon = icon;
  // GdkPixbuf reads width * height * 4 bytes, so the buffer must hold exactly that: 4096 for a
  // 32x32 icon. The factors are widened first, so the product is not computed in int.
  if (!icon || icon->width <= 0 || icon->height <= 0 ||
      icon->rgba.size() != std::size_t(icon->width) * std::size_t(icon->height) * 4)
    return;
  // Copies the pixels, so the pixbuf does not depend on how long the icon's own buffer lives.
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                            icon->height, icon->width * 4);
  // The pixbuf holds its own reference to the bytes, as the window does to the pixbuf further
  // down.
  g_bytes_unref(bytes);
  gtk_window_set_icon(win(w), pb);
  g_object_unref(pb);
}

// The number is an index into the table, so the order of the names is part of the contract: 2 is
// "pointer", and inserting a name would shift those after it. The table has 34 names; 34 and above
// give "default". While the cursor is hidden, the new name is stored and the blank cursor stays.
void GtkWindowBackend::set_cursor_icon(NativeWindow w, std::uint8_t kind) {
  // The cursor kinds in order, by their CSS names.
  // clang-format off
  static const char* const kNames[] = {
      "default",    "crosshair",  "pointer",    "move",       "text",       "wait",
      "help",       "progress",   "not-allowed", "context-menu", "cell",     "vertical-text",
      "alias",      "copy",       "no-drop",    "grab",       "grabbing",   "all-scroll",
      "zoom-in",    "zoom-out",   "e-resize",   "n-resize",   "ne-resize",  "nw-resize",
      "s-resize",   "se-resize",  "sw-resize",  "w-resize",   "ew-resize",  "ns-resize",
      "nesw-resize", "nwse-resize", "col-resize", "row-resize"};
  // clang-format on
  extra(w).cursor = kind < std::size(kNames) ? kNames[kind] : "default";
  apply_cursor(w);
}

void GtkWindowBackend::set_progress(NativeWindow w, std::optional<ProgressStatus> status,
                                    std::optional<std::uint32_t> value) {
  // No taskbar progress on X11: kept on the window, nothing shown.
  auto& e = extra(w);
  // A missing argument keeps the earlier value, so status and value can be updated separately.
  if (status) e.progress_status = status;
  if (value) e.progress = value;
}

void GtkWindowBackend::set_background(NativeWindow w, std::optional<Color> color) {
  // No colour clears the stored one. Nothing is painted here, which is why a redraw is queued.
  extra(w).background = color;
  gtk_widget_queue_draw(GTK_WIDGET(w));
}

// What hangs on the window, the Extra record and pending timers, is freed along with it.
void GtkWindowBackend::release(NativeWindow w) { gtk_widget_destroy(GTK_WIDGET(w)); }

// There is no window to take a scale from, so the monitor under the pointer supplies it: (960,
// 540) at scale 2 gives (1920, 1080). If no monitor is found the scale stays 1, and without a
// pointer there is no position at all.
std::optional<std::pair<double, double>> GtkWindowBackend::cursor_position() {
  auto* p = pointer();
  if (!p) return std::nullopt;
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(p, &screen, &x, &y);
  int s = 1;
  if (auto* d = display(); d && gdk_display_get_n_monitors(d) > 0)
    if (auto* m = gdk_display_get_monitor_at_point(d, x, y))
      s = std::max(1, gdk_monitor_get_scale_factor(m));
  return std::pair{double(x) * s, double(y) * s};
}

// No theme resets the property, which brings back the value from the system's settings; writing
// false instead would force the light variant.
void GtkWindowBackend::set_app_theme(std::optional<WindowTheme> theme) {
  GtkSettings* gs = gtk_settings_get_default();
  if (!gs) return;
  // Every window and web view follows GTK's settings by itself.
  if (!theme) gtk_settings_reset_property(gs, "gtk-application-prefer-dark-theme");
  else g_object_set(gs, "gtk-application-prefer-dark-theme", *theme == WindowTheme::Dark, nullptr);
}

void GtkWindowBackend::listen_device_events(bool on) {
  // Raw events of the master devices, selected on the root window: they come whichever
  // window has the input. GDK hands events it does not know on unhandled.
  x11::listen_root_device_events(display(), on);
}

}  // namespace lv::webview
