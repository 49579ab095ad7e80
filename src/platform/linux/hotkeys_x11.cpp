// System-wide shortcuts as passive key grabs on the root window. Each combination is
// grabbed once per lock-modifier state (none, CapsLock, NumLock, both) so that the lock
// keys do not change what matches. Detectable auto-repeat turns a held key into one press.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib's macro (an int) would shadow lv::Status; nothing here uses Xlib's.
#ifdef Status
#undef Status
#endif

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/panic.h"
#include "platform/hotkeys.h"

namespace lv::platform {

namespace {

// The XKB key name of each physical key of the main block (US positions).
const char* xkb_key_name(char key) {
  static const char* letters[26] = {
      "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
      "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
      "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
  static const char* digits[10] = {"AE10", "AE01", "AE02", "AE03", "AE04",
                                   "AE05", "AE06", "AE07", "AE08", "AE09"};
  if (key >= 'A' && key <= 'Z') return letters[key - 'A'];
  if (key >= '0' && key <= '9') return digits[key - '0'];
  return nullptr;
}

class X11Hotkeys : public Hotkeys {
 public:
  X11Hotkeys() {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return;
    gdisplay_ = gd;
    dpy_ = gdk_x11_display_get_xdisplay(gd);
    root_ = DefaultRootWindow(dpy_);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    read_modifiers();
    gdk_window_add_filter(gdk_get_default_root_window(), &X11Hotkeys::filter, this);
  }
  ~X11Hotkeys() override {
    release_keys();
    if (up_timer_) g_source_remove(up_timer_);
    if (dpy_) gdk_window_remove_filter(gdk_get_default_root_window(), &X11Hotkeys::filter, this);
  }

  // The press's passive grab becomes an active one that freezes the keyboard: the server
  // queues what is typed and, once the grab ends, hands it to the window that has the focus
  // by then.
  void hold_keys() override {
    if (!dpy_ || !pressing_ || holding_) return;
    Window had = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &had, &revert);
    if (XGrabKeyboard(dpy_, root_, True, GrabModeAsync, GrabModeSync, pressing_->time) != GrabSuccess)
      return;
    XFlush(dpy_);
    holding_ = true;
    hold_focus_ = had;
    hold_since_ = g_get_monotonic_time();
    // Its release goes to that window too, never to us.
    pressing_->grab->release_missed = true;
    hold_timer_ = g_timeout_add(2, &X11Hotkeys::watch_hold, this);
  }

  void release_keys() override {
    if (hold_timer_) g_source_remove(hold_timer_);
    hold_timer_ = 0;
    if (!holding_) return;
    holding_ = false;
    XUngrabKeyboard(dpy_, CurrentTime);
    // The server has handed out what it queued once this returns: a shortcut key that is up
    // now was let go (its release went to the focused window).
    XSync(dpy_, False);
    // A key still down may be let go later, with its release going elsewhere: watch the
    // keymap until it is up, or its next press would count as a repeat.
    if (clear_released_keys() && !up_timer_) up_timer_ = g_timeout_add(10, &X11Hotkeys::watch_up, this);
  }

  // Clears the shortcuts whose key went up unseen; true while one is still down.
  bool clear_released_keys() {
    char down[32] = {};
    XQueryKeymap(dpy_, down);
    bool pending = false;
    for (auto& g : grabs_) {
      if (!g.release_missed) continue;
      if (down[g.code / 8] & (1 << (g.code % 8))) {
        pending = true;
      } else {
        g.held = false;
        g.release_missed = false;
      }
    }
    return pending;
  }

  static gboolean watch_up(gpointer p) {
    auto* self = static_cast<X11Hotkeys*>(p);
    bool pending = false;
    run_guarded("hotkey release", [&] { pending = !self->holding_ && self->clear_released_keys(); });
    if (pending) return G_SOURCE_CONTINUE;
    self->up_timer_ = 0;
    return G_SOURCE_REMOVE;
  }

  Status register_shortcut(const Shortcut& s, HotkeyHandler h) override {
    if (!dpy_) return err("no X display");
    if (find(s) != grabs_.end()) return err("shortcut already registered");
    KeyCode code = keycode_for(s.key);
    if (code == 0) return err("no key code for key");
    const unsigned mods = x_modifiers(s.modifiers);
    std::vector<unsigned> done;
    for (unsigned v : lock_variants()) {
      gdk_x11_display_error_trap_push(gdisplay_);
      XGrabKey(dpy_, code, mods | v, root_, False, GrabModeAsync, GrabModeAsync);
      XSync(dpy_, False);
      const int x_error = gdk_x11_display_error_trap_pop(gdisplay_);
      if (x_error != 0) {
        for (unsigned u : done) ungrab(code, mods | u);
        if (x_error == BadAccess) return err("the combination is held by another program");
        return err("XGrabKey failed (X error " + std::to_string(x_error) + ")");
      }
      done.push_back(v);
    }
    grabs_.push_back(Grab{s, code, mods, std::move(h), false});
    return Status::success();
  }

  Status unregister(const Shortcut& s) override {
    auto it = find(s);
    if (it == grabs_.end()) return err("shortcut not registered");
    for (unsigned v : lock_variants()) ungrab(it->code, it->mods | v);
    grabs_.erase(it);
    return Status::success();
  }

  bool is_registered(const Shortcut& s) override { return find(s) != grabs_.end(); }

 private:
  struct Grab {
    Shortcut shortcut;
    KeyCode code;
    unsigned mods;
    HotkeyHandler handler;
    bool held;
    bool release_missed = false;  // its key went up while the keyboard was held
    Time last = 0;                // its last press or repeat
  };
  struct Pressing {
    Grab* grab;
    Time time;
  };

  static gboolean watch_hold(gpointer p) {
    auto* self = static_cast<X11Hotkeys*>(p);
    bool keep = false;
    run_guarded("hotkey hold", [&] {
      Window now = 0;
      int revert = 0;
      XGetInputFocus(self->dpy_, &now, &revert);
      keep = now == self->hold_focus_ && g_get_monotonic_time() - self->hold_since_ < kHoldLimitUs;
    });
    if (keep) return G_SOURCE_CONTINUE;
    self->hold_timer_ = 0;
    self->release_keys();
    return G_SOURCE_REMOVE;
  }

  std::vector<Grab>::iterator find(const Shortcut& s) {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it)
      if (it->shortcut == s) return it;
    return grabs_.end();
  }

  void ungrab(KeyCode code, unsigned mods) {
    gdk_x11_display_error_trap_push(gdisplay_);
    XUngrabKey(dpy_, code, mods, root_);
    XSync(dpy_, False);
    gdk_x11_display_error_trap_pop_ignored(gdisplay_);
  }

  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> v{0, LockMask};
    if (numlock_) {
      v.push_back(numlock_);
      v.push_back(numlock_ | LockMask);
    }
    return v;
  }

  unsigned mask_holding(KeySym sym, unsigned fallback) {
    KeyCode code = XKeysymToKeycode(dpy_, sym);
    if (code == 0) return fallback;
    std::unique_ptr<XModifierKeymap, int (*)(XModifierKeymap*)> map(XGetModifierMapping(dpy_), XFreeModifiermap);
    if (!map) return fallback;
    unsigned result = 0;
    for (int m = 0; m < 8 && !result; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == code) {
          result = 1u << m;
          break;
        }
    return result ? result : fallback;
  }

  void read_modifiers() {
    numlock_ = mask_holding(XK_Num_Lock, Mod2Mask);
    alt_ = mask_holding(XK_Alt_L, Mod1Mask);
    super_ = mask_holding(XK_Super_L, Mod4Mask);
  }

  unsigned x_modifiers(unsigned m) const {
    unsigned x = 0;
    if (m & kModControl) x |= ControlMask;
    if (m & kModShift) x |= ShiftMask;
    if (m & kModAlt) x |= alt_;
    if (m & kModSuper) x |= super_;
    return x;
  }

  KeyCode keycode_for(char key) {
    const char* name = xkb_key_name(key);
    if (name) {
      XkbDescPtr desc = XkbGetMap(dpy_, 0, XkbUseCoreKbd);
      if (desc) {
        if (XkbGetNames(dpy_, XkbKeyNamesMask, desc) == Success && desc->names &&
            desc->names->keys) {
          for (int k = desc->min_key_code; k <= desc->max_key_code; ++k) {
            if (std::strncmp(desc->names->keys[k].name, name, XkbKeyNameLength) == 0) {
              XkbFreeKeyboard(desc, 0, True);
              return static_cast<KeyCode>(k);
            }
          }
        }
        XkbFreeKeyboard(desc, 0, True);
      }
    }
    KeySym sym = (key >= 'A' && key <= 'Z') ? XK_a + (key - 'A') : XK_0 + (key - '0');
    return XKeysymToKeycode(dpy_, sym);
  }

  static GdkFilterReturn filter(GdkXEvent* xev, GdkEvent*, gpointer self) {
    GdkFilterReturn ret = GDK_FILTER_CONTINUE;
    run_guarded("hotkey event", [&] { ret = static_cast<X11Hotkeys*>(self)->on_event(
                                          static_cast<XEvent*>(xev)); });
    return ret;
  }

  GdkFilterReturn on_event(XEvent* e) {
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const unsigned relevant = ControlMask | ShiftMask | alt_ | super_;
    const unsigned mods = e->xkey.state & relevant;
    for (auto& g : grabs_) {
      if (g.code != e->xkey.keycode || g.mods != mods) continue;
      HotkeyHandler h = g.handler;
      Shortcut s = g.shortcut;
      if (e->type == KeyPress) {
        // Auto-repeat; without its release seen, a press long after the last repeat is new.
        bool repeat = g.held && !(g.release_missed && e->xkey.time - g.last > 1000);
        g.last = e->xkey.time;
        if (repeat) return GDK_FILTER_REMOVE;
        g.held = true;
        g.release_missed = false;
        Pressing p{&g, e->xkey.time};
        pressing_ = &p;
        if (h) h(s, HotkeyState::Pressed);
        pressing_ = nullptr;
      } else {
        g.held = false;
        if (h) h(s, HotkeyState::Released);
      }
      return GDK_FILTER_REMOVE;
    }
    // A release arrives with the modifiers that were held; match on the key alone.
    if (e->type == KeyRelease) {
      for (auto& g : grabs_) {
        if (g.code == e->xkey.keycode && g.held) {
          g.held = false;
          HotkeyHandler h = g.handler;
          Shortcut s = g.shortcut;
          if (h) h(s, HotkeyState::Released);
          return GDK_FILTER_REMOVE;
        }
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkDisplay* gdisplay_ = nullptr;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  unsigned numlock_ = 0, alt_ = Mod1Mask, super_ = Mod4Mask;
  std::vector<Grab> grabs_;
  Pressing* pressing_ = nullptr;  // while a press's handler runs
  static constexpr gint64 kHoldLimitUs = 2'000'000;
  bool holding_ = false;
  Window hold_focus_ = 0;
  gint64 hold_since_ = 0;
  guint hold_timer_ = 0;
  guint up_timer_ = 0;
};

}  // namespace

std::shared_ptr<Hotkeys> make_x11_hotkeys() { return std::make_shared<X11Hotkeys>(); }

}  // namespace lv::platform
