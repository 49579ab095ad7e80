#include "platform/dialog.h"

#include <mutex>

namespace lv::platform {

namespace {
std::mutex mutex;
std::shared_ptr<Dialogs> current;
}  // namespace

void set_dialogs(std::shared_ptr<Dialogs> d) {
  std::lock_guard<std::mutex> l(mutex);
  current = std::move(d);
}

std::shared_ptr<Dialogs> dialogs() {
  std::lock_guard<std::mutex> l(mutex);
  return current;
}

}  // namespace lv::platform
