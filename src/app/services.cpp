/*
 * Keeps the process's one Services record, built on first use and replaced whole by
 * install_services; the shorthands read through it. Empty flows and several empty callbacks get
 * working defaults, while the platform services may stay null.
 */
#include "app/services.h"

#include <thread>

#include "core/task_runtime.h"

namespace lv::app {

namespace {

Services& instance() {
  static Services s;
  return s;
}

void fill_defaults(Services& s) {
  if (!s.flows) s.flows = std::make_shared<UnavailableFlows>();
  if (!s.spawn) s.spawn = [](std::function<void()> f) { tasks().spawn(std::move(f)); };
  if (!s.post_main) s.post_main = [](std::function<void()> f) { f(); return true; };
  if (!s.when_page_painted)
    s.when_page_painted = [](const std::string&, int, std::function<void()> done) { done(); };
  if (!s.sleep_ms)
    s.sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

}  // namespace

Services& services() {
  auto& s = instance();
  // A null flows marks a record without defaults, since fill_defaults never leaves it null.
  if (!s.flows) fill_defaults(s);
  return s;
}

void install_services(Services s) {
  fill_defaults(s);
  instance() = std::move(s);
}

platform::WindowService* windows() { return services().windows.get(); }

Flows& flows() { return *services().flows; }

}  // namespace lv::app
