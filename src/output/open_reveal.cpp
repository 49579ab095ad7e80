#include "output/open_reveal.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "core/panic.h"

namespace lv::output {

namespace {

auto& L() {
  static auto& l = log::target("screen_capture_lib::commands::toast");
  return l;
}

// Runs fn on its own thread and waits for it; nullopt when the thread did not finish it.
template <class F>
std::optional<Status> on_own_thread(F fn) {
  std::optional<Status> out;
  try {
    std::thread t([&] { run_guarded("shell thread", [&] { out = fn(); }); });
    t.join();
  } catch (const std::system_error&) {
    return std::nullopt;  // the thread could not be started
  }
  return out;
}

Status shell_open_path(platform::Opener& opener, const std::string& path) {
  if (auto s = opener.open(path); !s) return err(open_error_text(s.error()));
  return Status::success();
}

Status open_folder_select(platform::Opener& opener, const std::string& path) {
  struct stat st {};
  if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0)
    return err("PIDL 생성 실패(경로 없음)");
  Status shown = opener.reveal(path);
  L().info("[open_folder] SHOpenFolderAndSelectItems = {}",
           shown ? std::string("Ok(())") : "Err(" + shown.error() + ")");
  return shown;
}

}  // namespace

std::string open_error_text(const platform::OpenError& e) {
  switch (e.kind) {
    case platform::OpenError::Kind::NotFound: return "ShellExecuteW failed (2)";
    case platform::OpenError::Kind::NoHandler: return "ShellExecuteW failed (31)";
    default: return "ShellExecuteW failed (0): " + e.message;
  }
}

Status open_file(platform::Opener& opener, const std::string& path) {
  // The check and the open must see the same path: a NUL would cut it short for one.
  if (files::has_nul(path)) return err(files::kNulInPath);
  struct stat st {};
  // Only existing absolute paths: a relative one would depend on our working folder.
  if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0) return err("file_not_found");
  auto r = on_own_thread([&opener, path] { return shell_open_path(opener, path); });
  if (!r) return err("open_file 스레드 패닉");
  return *r;
}

Status open_folder(platform::Opener& opener, const std::string& path) {
  if (files::has_nul(path)) return err(files::kNulInPath);
  L().info("[open_folder] path={}", path);
  auto r = on_own_thread([&opener, path] { return open_folder_select(opener, path); });
  if (r && r->ok()) return Status::success();
  const std::string why = r ? r->error() : std::string("reveal 스레드 패닉");
  L().warn("[open_folder] reveal 실패: {} — 부모 폴더 폴백", why);

  std::filesystem::path p(path);
  if (!p.has_relative_path() || !p.is_absolute()) return Status::success();  // no parent to open
  std::filesystem::path parent = (p.has_filename() ? p : p.parent_path()).parent_path();
  if (parent.empty()) return Status::success();
  // The folder opens through its default handler: no program is started with our argument.
  if (auto s = opener.open(parent.string()); !s) return err(s.error().message);
  return Status::success();
}

}  // namespace lv::output
