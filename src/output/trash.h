#pragma once
// Moving files to the desktop trash, from which the user can restore them. Nothing here
// deletes: a file that cannot be trashed stays and the caller gets the error.
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/trash.h"

namespace lv::output {

// One path. "SHCreateItemFromParsingName: " + the system's text when it does not exist,
// else "PerformOperations: " + the system's text.
Status recycle_path(platform::Trash& bin, const std::string& path);

// Many paths: the missing ones are dropped first; one that cannot be trashed is logged
// ("[trash] 항목 생성 실패 <path>: <err>") and skipped. Always succeeds; callers check the
// file system afterwards.
Status recycle_paths(platform::Trash& bin, const std::vector<std::string>& paths);

// move_to_trash from a page: the path must pass the allow-list and name a regular file (a
// folder, the library root above all, is never trashed whole), and its canonical form is
// what gets trashed. Errors: the allow-list's texts, or recycle_path's.
Status move_to_trash(platform::Trash& bin, const std::string& path);

}  // namespace lv::output
