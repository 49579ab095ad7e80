/*
 * Resolves a page's path to its canonical form, then tests that form component by component
 * against the denied folders and after them the allowed ones. The file check runs on top of the
 * path check and looks at the canonical path it returned. The overloads without roots ask for the
 * default ones on each call.
 */
#include "output/allowed_paths.h"

#include <sys/stat.h>

#include "core/files.h"
#include "core/paths.h"

namespace lv::output {

namespace fs = std::filesystem;

fs::path library_root() { return paths::library_root(); }

AllowedRoots default_allowed_roots() {
  AllowedRoots r;
  r.roots.push_back(library_root());
  if (fs::path data = paths::app_data_dir(); !data.empty()) r.roots.push_back(data);
  if (fs::path t = paths::capture_temp_dir(); !t.empty()) r.roots.push_back(t);
  if (fs::path c = paths::capture_captures_dir(); !c.empty()) r.roots.push_back(c);
  // An empty path must not get into denied: path_within answers true for an empty root, so one
  // such entry would refuse everything.
  if (fs::path db = paths::db_dir(); !db.empty()) r.denied.push_back(db);
  if (fs::path wv = paths::webview_data_dir(); !wv.empty()) r.denied.push_back(wv);
  return r;
}

// Looks only at the text, so links and ".." must be resolved before. "/a/bc" is not within "/a/b",
// though a plain prefix test would say so.
bool path_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<fs::path> ensure_allowed_path(const std::string& path, const AllowedRoots& roots) {
  if (files::has_nul(path)) return err(files::kNulInPath);
  if (path.empty() || !fs::path(path).is_absolute()) return err("path not allowed");
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  if (ec) return err("path resolve: " + ec.message());

  // Denied folders go first because they may lie inside an allowed root, whose match below returns
  // at once.
  for (const fs::path& d : roots.denied) {
    // A folder that does not exist yet still counts, by its would-be location.
    fs::path dc = fs::weakly_canonical(d, ec);
    if (ec) dc = d.lexically_normal();
    // Inside a denied folder, or a folder that holds one (moving it would take it along).
    if (path_within(canon, dc) || path_within(dc, canon)) return err("path not allowed");
  }
  for (const fs::path& root : roots.roots) {
    fs::path rc = fs::canonical(root, ec);
    if (ec) continue;  // a root that does not exist cannot hold the path
    if (path_within(canon, rc)) return canon;
  }
  return err("path not allowed");
}

Result<fs::path> ensure_allowed_path(const std::string& path) {
  return ensure_allowed_path(path, default_allowed_roots());
}

Result<fs::path> ensure_allowed_file(const std::string& path, const AllowedRoots& roots) {
  auto r = ensure_allowed_path(path, roots);
  if (!r) return r;
  struct stat st {};
  if (::stat(r->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err("path not allowed: not a regular file");
  return r;
}

Result<fs::path> ensure_allowed_file(const std::string& path) {
  return ensure_allowed_file(path, default_allowed_roots());
}

}  // namespace lv::output
