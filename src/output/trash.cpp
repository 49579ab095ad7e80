/*
 * Sends files to the Trash it is given and turns its errors into texts. A page's request passes
 * the allow-list and runs as a task, while the two recycle functions call the Trash directly and
 * check no permission themselves.
 */
#include "output/trash.h"

#include <sys/stat.h>

#include "core/log.h"
#include "core/task_runtime.h"
#include "output/allowed_paths.h"
#include "platform/trash.h"

namespace lv::output {

namespace {

auto& file_ops_log() {
  static auto& l = log::target("screen_capture_lib::commands::file_ops");
  return l;
}

std::string trash_error_text(const platform::TrashError& e) {
  if (e.kind == platform::TrashError::Kind::NotFound)
    return "SHCreateItemFromParsingName: " + e.message;
  return "PerformOperations: " + e.message;
}

}  // namespace

Status recycle_path(platform::Trash& bin, const std::string& path) {
  if (auto s = bin.trash(path); !s) return err(trash_error_text(s.error()));
  return Status::success();
}

Status recycle_paths(platform::Trash& bin, const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    struct stat st {};
    // stat follows links, so a dangling link is dropped as missing, and so is a path that stat
    // fails on for another reason, such as a folder that may not be searched.
    if (::stat(p.c_str(), &st) == 0) kept.push_back(p);
  }
  if (kept.empty()) return Status::success();
  for (const auto& p : kept) {
    if (auto s = bin.trash(p); !s) file_ops_log().warn("[trash] 항목 생성 실패 {}: {}", p, s.error().message);
  }
  return Status::success();
}

Status move_to_trash(platform::Trash& bin, const std::string& path) {
  auto allowed = ensure_allowed_file(path);
  if (!allowed) return err(allowed.error());
  const std::string canonical = allowed->string();
  try {
    // The caller waits here for the result, which is why bin can be captured by reference.
    return tasks().block_on([&bin, canonical] { return recycle_path(bin, canonical); });
  } catch (const std::exception& e) {
    return err(std::string("trash task join: ") + e.what());
  } catch (...) {
    return err("trash task join: task failed");
  }
}

}  // namespace lv::output
