// The installed output facilities: the system implementation unless a test put another.
#include <mutex>

#include "platform/clipboard.h"
#include "platform/opener.h"
#include "platform/sound.h"
#include "platform/trash.h"

namespace lv::platform {
namespace {

// One shared service behind a mutex. Callers receive their own shared_ptr, so an object replaced
// by set lives on until its last user drops it.
template <class T>
struct Slot {
  std::mutex m;
  std::shared_ptr<T> value;
  // make runs under the lock, so two first callers cannot create two objects; it must not use the
  // same slot, as the mutex is not recursive. A null result is not remembered: the next call tries
  // again.
  template <class Make>
  std::shared_ptr<T> get(Make make) {
    std::lock_guard<std::mutex> l(m);
    if (!value) value = make();
    return value;
  }
  std::shared_ptr<T> peek() {
    std::lock_guard<std::mutex> l(m);
    return value;
  }
  // Setting null empties the slot, and the next get makes the system object again.
  void set(std::shared_ptr<T> v) {
    std::lock_guard<std::mutex> l(m);
    value = std::move(v);
  }
};

Slot<Clipboard> g_clipboard;
Slot<Trash> g_trash;
Slot<Opener> g_opener;
Slot<SoundPlayer> g_sound;

}  // namespace

std::shared_ptr<Clipboard> clipboard() { return g_clipboard.get(make_system_clipboard); }
void set_clipboard(std::shared_ptr<Clipboard> c) { g_clipboard.set(std::move(c)); }

std::shared_ptr<Trash> trash() { return g_trash.get(make_system_trash); }
void set_trash(std::shared_ptr<Trash> t) { g_trash.set(std::move(t)); }

std::shared_ptr<Opener> opener() { return g_opener.get(make_system_opener); }
void set_opener(std::shared_ptr<Opener> o) { g_opener.set(std::move(o)); }

std::shared_ptr<SoundPlayer> sound_player() {
  return g_sound.get([] { return make_system_sound_player(); });
}
// Unlike sound_player, this creates nothing and gives null while no player is there.
std::shared_ptr<SoundPlayer> installed_sound_player() { return g_sound.peek(); }
void set_sound_player(std::shared_ptr<SoundPlayer> p) { g_sound.set(std::move(p)); }

}  // namespace lv::platform
