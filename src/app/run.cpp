#include "app/run.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "app/lifecycle.h"
#include "app/log.h"
#include "app/services.h"
#include "app/setup.h"
#include "app/states.h"
#include "app/wiring.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "core/ui_lang.h"
#include "core/task_runtime.h"
#include "platform/linux/linux_platform.h"
#include "platform/single_instance.h"
#include "platform/toolkit.h"
#include "runtime/main_loop.h"
#include "webview/webkit_windows.h"

namespace lv::app {

namespace {

void on_second_instance(const platform::InstanceMessage& m) {
  // The arguments are only compared; nothing else from the peer is used.
  bool autostart = false;
  for (auto& a : m.args) autostart = autostart || a == "--autostart";
  if (!autostart) services().post_main([] { show_main_window(); });
  L().info("[single-instance] 중복 실행 감지 (autostart={}) — 창 표시={}", autostart, !autostart);
}

std::string current_dir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

int run(int argc, char** argv) {
  if (has_relaunch_arg(argc, argv)) std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  // The native texts speak the locale's language from here on: a refused start says why in it.
  states().emplace<UiLang>();
  states().get<UiLang>().lang.set(ui_lang_from_process_locale());

  // One instance per user: a later start hands over its arguments and ends here.
  platform::InstanceMessage me;
  for (int i = 0; i < argc; ++i) me.args.emplace_back(argv[i] ? argv[i] : "");
  me.cwd = current_dir();
  static platform::SingleInstance instance(platform::SingleInstance::default_dir());
  auto role = instance.acquire(me);
  // Without the check a second full instance could run beside the first: never start then.
  if (!role.ok()) {
    std::cerr << "Lumivane: " << role.error() << std::endl;
    exit_now(1);
  }
  if (*role == platform::InstanceRole::Forwarded) exit_now(0);

  log::init(paths::logs_dir());

  register_run_states();

  const StartInfo start{started_from_logon(argc, argv)};
  if (!platform::init_toolkit(argc, argv)) {
    L().error("[app] 디스플레이를 열 수 없음 — 종료");
    exit_now(1);
  }
  runtime::attach_main_loop();

  // The one context of the run: the platform over our own windows (made on the main thread).
  auto web = webview::WebKitWindows::create();
  static SteadyClock clock;
  static AppContext ctx{platform::make_linux_platform(web, web->scale_source()), states(), tasks(), clock};

  Services services_in = make_real_services(ctx, std::move(web));
  services_in.stop_instance = [] { instance.release(); };
  services_in.resume_instance = [me] {
    auto again = instance.acquire(me);
    if (again.ok() && *again == platform::InstanceRole::Primary) instance.listen(on_second_instance);
  };
  install_services(std::move(services_in));
  if (*role == platform::InstanceRole::Primary) instance.listen(on_second_instance);

  // The set-up step runs once the loop is running, before any page command is handled.
  runtime::post([start] { setup_app(start); });
  platform::run_main_loop();
  runtime::close_main_loop();
  exit_now(0);
}

}  // namespace lv::app
