/*
 * Keeps one process-wide set of hooks behind a mutex and hands out copies, so they run without it.
 */
#include "archive/hooks.h"

#include <mutex>

namespace lv::archive {

namespace {
std::mutex g_mutex;
Hooks& g_hooks() {
  static Hooks h;
  return h;
}
}  // namespace

Hooks hooks() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_hooks();
}

void set_hooks(Hooks h) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_hooks() = std::move(h);
}

}  // namespace lv::archive
