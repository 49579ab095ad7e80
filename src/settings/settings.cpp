#include "settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "commands/json_write.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/ui_lang.h"
#include "core/utf8.h"
#include "settings/fields.h"

namespace lv::settings {

const char* edit_mode_name(EditMode m) {
  const auto i = static_cast<std::size_t>(m);
  return i < fields::kEditModeNames.size() ? fields::kEditModeNames[i].data() : "hybrid";
}

const char* theme_mode_name(ThemeMode m) {
  const auto i = static_cast<std::size_t>(m);
  return i < fields::kThemeNames.size() ? fields::kThemeNames[i].data() : "system";
}

std::map<std::string, std::string> default_tool_keys() {
  // clang-format off
  return {{"rect", "r"}, {"circle", "o"}, {"arrow", "a"}, {"line", "l"},     {"pen", "p"},
          {"text", "t"}, {"number", "n"}, {"blur", "m"},  {"highlight", "h"}};
  // clang-format on
}

ShortcutConfig default_shortcut_config() {
  return fields::record_of<ShortcutConfig>(fields::shortcut_fields(), [](const auto& f) { return f.initial(); });
}

std::string default_save_folder() {
  auto pictures = paths::special_dir(paths::Special::Pictures);
  if (pictures.empty()) return "./Screenshots";
  // Folder names are kept as the bytes the system gave; the JSON writer replaces bytes
  // that are not UTF-8.
  return (pictures / "Screenshots").string();
}

namespace {

namespace fs = std::filesystem;

// Trees of the system: nothing of the user's is saved inside them (their home aside).
constexpr std::array<std::string_view, 19> kSystemTrees = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/proc",
    "/root", "/run", "/sbin", "/srv", "/sys", "/usr", "/var", "/snap", "/lost+found"};
// Folders that hold the folders of others (users, mounted disks): not themselves a save folder.
constexpr std::array<std::string_view, 6> kSharedParents = {"/", "/home", "/media", "/mnt", "/tmp", "/run/media"};
// Where removable disks are mounted under /run: inside it the owner decides.
constexpr std::string_view kRunMedia = "/run/media";

bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A folder's resolved form as the program's folders are compared: links resolved as far as
// the folder exists.
fs::path resolved_or_plain(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

bool system_folder(const fs::path& resolved) {
  for (std::string_view d : kSharedParents)
    if (resolved == fs::path(d)) return true;
  // The user's home may lie in a system tree (a service account's): inside it the folder is theirs.
  if (fs::path home = paths::home(); !home.empty()) {
    fs::path h = resolved_or_plain(home);
    if (h != fs::path("/") && within(resolved, h)) return false;
  }
  if (within(resolved, fs::path(kRunMedia))) return false;
  for (std::string_view d : kSystemTrees)
    if (within(resolved, fs::path(d))) return true;
  return false;
}

// Whether this user may make a folder in the folder `st` describes, by its mode bits (the
// owner's, a group's of the user's, everyone's). Root is held to the bits too: a folder of
// another user is theirs to fill.
bool may_make_in(const struct stat& st) {
  if (st.st_uid == ::getuid()) return (st.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
  bool in_group = st.st_gid == ::getegid();
  if (!in_group) {
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = groups.empty() ? 0 : ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n && !in_group; ++i) in_group = groups[static_cast<std::size_t>(i)] == st.st_gid;
  }
  if (in_group) return (st.st_mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP);
  return (st.st_mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
}

Error folder_fault(std::string_view en, std::string_view ko, const std::string& shown = {}) {
  std::string text = ui_text("Save folder (save_folder): ", "저장 폴더 (save_folder): ") + ui_text(en, ko);
  if (!shown.empty()) text += ": " + shown;
  return err(std::move(text));
}

// Why `folder` cannot be the save folder. With `lasting_only`, only what no mount, no new
// folder and no change of owner can mend: the text itself, and a system or program folder
// among the parts that resolve; a folder that is not there yet, or lies in a folder of
// another user for now (a disk mounted later), passes.
Status check_folder(const std::string& folder, bool lasting_only) {
  if (folder.empty()) return folder_fault("no folder given", "폴더가 지정되지 않았습니다");
  if (files::has_nul(folder))
    return folder_fault("the name contains a NUL character", "이름에 NUL 문자가 들어 있습니다");
  if (!utf8::valid(folder))
    return folder_fault("the name is not valid UTF-8", "이름이 올바른 UTF-8이 아닙니다", utf8::sanitize(folder));
  if (folder.size() > kMaxSaveFolderBytes)
    return folder_fault("the path is too long", "경로가 너무 깁니다",
                        std::to_string(folder.size()) + ui_text(" bytes, at most ", "바이트, 최대 ") +
                            std::to_string(kMaxSaveFolderBytes));
  const fs::path given(folder);
  if (!given.is_absolute()) return folder_fault("not an absolute folder", "절대 경로가 아닙니다", folder);
  for (const auto& part : given)
    if (part == "." || part == "..")
      return folder_fault("the path has a \".\" or \"..\" part", "경로에 \".\" 또는 \"..\"가 들어 있습니다", folder);

  // The deepest part that exists, resolved (links and all); the rest is made by the save.
  fs::path existing = given;
  std::vector<fs::path> rest;
  std::error_code ec;
  while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
    rest.push_back(existing.filename());
    existing = existing.parent_path();
  }
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) {
    if (lasting_only) return Status::success();
    return folder_fault("cannot be resolved", "경로를 확인할 수 없습니다", folder + " (" + ec.message() + ")");
  }
  const fs::path resolved_existing = resolved;
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) resolved /= *it;
  const std::string shown = resolved == given ? folder : folder + " → " + resolved.string();

  if (system_folder(resolved))
    return folder_fault("a system folder cannot be the save folder", "시스템 폴더는 저장 폴더로 쓸 수 없습니다", shown);
  for (const fs::path& own : paths::program_folders())
    if (within(resolved, resolved_or_plain(own)))
      return folder_fault("the program's own folder cannot be the save folder",
                          "프로그램이 쓰는 폴더는 저장 폴더로 쓸 수 없습니다", shown);
  if (lasting_only) return Status::success();

  struct stat st {};
  if (::stat(resolved_existing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (rest.empty()) return folder_fault("not a folder", "폴더가 아닙니다", folder);
    return folder_fault("cannot be made: a file stands in its way", "만들 수 없습니다: 파일이 길을 막고 있습니다",
                        existing.string());
  }
  if (rest.empty()) {
    if (st.st_uid != ::getuid())
      return folder_fault("the folder belongs to another user", "다른 사용자의 폴더입니다", shown);
    return Status::success();
  }
  // The folder made will be the user's own: made in a folder of theirs, or in a shared one
  // they may write in (a sticky one for all, a group's), never in a system folder.
  if (system_folder(resolved_existing))
    return folder_fault("cannot be made in a system folder", "시스템 폴더 안에는 만들 수 없습니다",
                        existing.string());
  if (st.st_uid == ::getuid() || may_make_in(st)) return Status::success();
  return folder_fault("cannot be made in a folder of another user", "다른 사용자의 폴더 안에는 만들 수 없습니다",
                      existing.string());
}

}  // namespace

Status check_save_folder(const std::string& folder) { return check_folder(folder, false); }

Status check_loaded_save_folder(const std::string& folder) { return check_folder(folder, true); }

Settings default_settings() {
  return fields::record_of<Settings>(fields::settings_fields(), [](const auto& f) { return f.initial(); });
}

namespace {

// Writes the record once for both forms; `indent` < 0 gives the compact form.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) { out_.reserve(1024); }
  std::string take() { return std::move(out_); }

  void open() {
    out_ += '{';
    ++level_;
    first_ = true;
  }
  void close() {
    --level_;
    if (!first_ && pretty_) newline();
    out_ += '}';
    first_ = false;
  }
  void key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    if (pretty_) newline();
    json::write_string(out_, k);
    out_ += pretty_ ? ": " : ":";
  }
  void str(std::string_view k, std::string_view v) {
    key(k);
    json::write_string(out_, v);
  }
  void flag(std::string_view k, bool v) {
    key(k);
    json::write_bool(out_, v);
  }
  void num(std::string_view k, std::uint32_t v) {
    key(k);
    json::write_uint(out_, v);
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level_) * 2, ' ');
  }
  std::string out_;
  bool pretty_;
  int level_ = 0;
  bool first_ = true;
};

void write_value(Writer& w, std::string_view key, const std::string& v) { w.str(key, v); }
void write_value(Writer& w, std::string_view key, bool v) { w.flag(key, v); }
void write_value(Writer& w, std::string_view key, std::uint32_t v) { w.num(key, v); }
void write_value(Writer& w, std::string_view key, EditMode v) { w.str(key, edit_mode_name(v)); }
void write_value(Writer& w, std::string_view key, ThemeMode v) { w.str(key, theme_mode_name(v)); }
void write_value(Writer& w, std::string_view key, const std::map<std::string, std::string>& v) {
  w.key(key);
  w.open();
  for (const auto& [k, text] : v) w.str(k, text);
  w.close();
}

// The fields of `table` from `r`, as the members of an object.
template <class Record, class Table>
void write_fields(Writer& w, const Record& r, const Table& table);

void write_value(Writer& w, std::string_view key, const ShortcutConfig& v) {
  w.key(key);
  write_fields(w, v, fields::shortcut_fields());
}

template <class Record, class Table>
void write_fields(Writer& w, const Record& r, const Table& table) {
  w.open();
  fields::for_each(table, [&](const auto& f) { write_value(w, f.key, r.*f.member); });
  w.close();
}

std::string write_settings(const Settings& s, bool pretty) {
  Writer w(pretty);
  write_fields(w, s, fields::settings_fields());
  return w.take();
}

}  // namespace

std::string to_compact_json(const Settings& s) { return write_settings(s, false); }
std::string to_indented_json(const Settings& s) { return write_settings(s, true); }

}  // namespace lv::settings
