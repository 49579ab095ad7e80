/*
 * Turns start at log-on on and off through the autostart service, replaces the running process
 * with a new copy of itself, and reads the start-up flags that tell run() how it was launched. The
 * service, not the stored setting, decides what is reported: a change is read back, and that
 * answer goes into the settings. A restart keeps a fixed order of clipboard, instance role, spawn
 * and exit, and a failed spawn takes the role back so that this process carries on.
 */
#include "app/lifecycle.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "app/log.h"
#include "app/services.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "platform/packaging.h"

extern char** environ;

namespace lv::app {

Result<bool> apply_auto_start(bool enable) {
  auto a = services().autostart;
  if (!a) panic("auto-start facility not registered");
  if (enable) {
    if (auto done = a->enable(); !done) return err("autolaunch enable: " + done.error());
  } else {
    if (auto done = a->disable(); !done) return err("autolaunch disable: " + done.error());
  }
  auto q = a->is_enabled();
  // A failed read-back is not an error: the change itself went through, so the requested value
  // serves as the answer.
  return q ? *q : enable;
}

bool is_auto_start_enabled() {
  auto a = services().autostart;
  if (!a) return false;
  auto q = a->is_enabled();
  return q && *q;
}

Result<bool> set_auto_start(bool enable) {
  auto r = apply_auto_start(enable);
  if (!r) return r;
  auto settings = services().settings;
  if (settings) {
    // Stores *r rather than `enable`, since the facility may report another state than the one
    // asked for.
    settings->update([&](ShellSettings& s) { s.auto_start = *r; });
    if (Status saved = settings->save(); !saved) return err(saved.error());
  }
  L().info("[autostart] {}", *r ? "등록됨" : "해제됨");
  return r;
}

void migrate_auto_start(ShellSettings& s) {
  // The flag makes this a one-time step: a user who later turns auto-start off is not switched on
  // again at the next start.
  const bool migrate = !s.autostart_migrated;
  if (migrate) {
    apply_auto_start(true);
    s.autostart_migrated = true;
  }
  s.auto_start = is_auto_start_enabled();
  if (migrate && services().settings) services().settings->save_loaded(s);
}

Status spawn_relaunch(const std::string& exe) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Nothing but the standard handles goes to the child (the instance socket included).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string arg0 = exe, arg1 = "--relaunch";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself and does not report through errno, so rc is what
  // strerror gets.
  if (rc != 0) return err(std::strerror(rc));
  return Status::success();
}

Status restart_app() {
  const auto exe = paths::executable();
  if (exe.empty()) {
    L().warn("[restart] 실행 파일 경로를 알 수 없음 — 재시작 취소");
    return err("restart: executable path unknown");
  }
  // The clipboard goes to a clipboard manager (bounded) while this process still owns it,
  // and the new process starts only once this one no longer answers as the running
  // instance: otherwise it would hand its start to us and end, leaving none.
  flows().hand_off_clipboard();
  if (services().stop_instance) services().stop_instance();
  if (Status spawned = spawn_relaunch(exe.string()); !spawned) {
    L().warn("[restart] 새 프로세스 시작 실패: {}", spawned.error());
    if (services().resume_instance) services().resume_instance();
    return err("restart: " + spawned.error());
  }
  services().exit(0);
  return Status::success();
}

std::string check_for_update() {
  if (!platform::is_packaged_build()) return "unsupported";
  return "unsupported";
}

std::string install_update() {
  if (!platform::is_packaged_build()) return "unsupported";
  return "unsupported";
}

bool started_from_logon(int argc, char** argv) {
  if (platform::is_packaged_build()) return false;
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::string_view(argv[i]) == "--autostart") return true;
  return false;
}

// On this flag run() sleeps 1200 ms before it claims the instance, which gives the old process
// time to end.
bool has_relaunch_arg(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::string_view(argv[i]) == "--relaunch") return true;
  return false;
}

}  // namespace lv::app
