#pragma once
// The system-wide shortcut service: key combinations that reach the program whichever
// window has the keyboard. Keys are physical keys (the key positions of a US layout).
// Calls are made on the main thread; handlers are called on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace lv::platform {

enum Modifier : unsigned {
  kModAlt = 1u << 0,
  kModControl = 1u << 1,
  kModShift = 1u << 2,
  kModSuper = 1u << 3,
};

struct Shortcut {
  unsigned modifiers = 0;  // a non-empty set of Modifier bits
  char key = 0;            // 'A'..'Z' or '0'..'9'
  bool operator==(const Shortcut&) const = default;
};

enum class HotkeyState {
  Pressed,
  Released
};

// Called once when the combination goes down (holding it does not repeat) and once when
// it is let go.
using HotkeyHandler = std::function<void(const Shortcut&, HotkeyState)>;

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // The error says why the system refused (another client holds it, bad key...). A
  // combination already registered here is refused too.
  virtual Status register_shortcut(const Shortcut& s, HotkeyHandler h) = 0;
  // Unregistering a combination that is not registered is an error.
  virtual Status unregister(const Shortcut& s) = 0;
  virtual bool is_registered(const Shortcut& s) = 0;
  // Called from a handler of a press: the keys typed from that press on wait in the X
  // server, reaching no window, until the keyboard focus moves (to the window the shortcut
  // opens, which then gets them), `release_keys` is called, or two seconds have passed.
  virtual void hold_keys() {}
  virtual void release_keys() {}
};

// The X11 service (passive grabs on the root window). Needs the toolkit initialised.
std::shared_ptr<Hotkeys> make_x11_hotkeys();

}  // namespace lv::platform
