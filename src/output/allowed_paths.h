#pragma once
// The allow-list for paths that come from a page: a path is used only when its canonical
// form lies inside one of the program's own folders, and never inside (or above) the
// folders that must not be touched (the database, the web view's data).
#include <filesystem>
#include <string>
#include <vector>

#include "output/png_output.h"

namespace lv::output {

struct AllowedRoots {
  std::vector<std::filesystem::path> roots;   // allowed, in order
  std::vector<std::filesystem::path> denied;  // never, even inside a root
};

// The library root: the Pictures folder + "Lumivane", or the data folder's "Archive" when
// there is no Pictures folder or its path is not UTF-8.
std::filesystem::path library_root();

// The program's roots: the library root, $XDG_DATA_HOME/Lumivane (library copies,
// thumbnails) and the capture cache folders; denied: the database and web-view folders.
AllowedRoots default_allowed_roots();

// Whether `path` equals `root` or lies below it, compared whole component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Checks `path` and returns its canonical form, which the caller then uses (so the path
// checked is the path touched). Errors: "path resolve: " + the system's text for a path
// that does not resolve; "path not allowed" for a relative path or one outside the roots.
Result<std::filesystem::path> ensure_allowed_path(const std::string& path,
                                                  const AllowedRoots& roots);
Result<std::filesystem::path> ensure_allowed_path(const std::string& path);

// The same check for the commands that act on one capture: the path must also name a
// regular file (never a folder, above all not a root itself), else "path not allowed: not
// a regular file". A path text with a NUL is refused by both ("path contains a NUL
// character").
Result<std::filesystem::path> ensure_allowed_file(const std::string& path,
                                                  const AllowedRoots& roots);
Result<std::filesystem::path> ensure_allowed_file(const std::string& path);

}  // namespace lv::output
