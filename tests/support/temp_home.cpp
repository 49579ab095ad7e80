/*
 * Gives a test its own home by changing the process's environment, and reads and writes small
 * files for tests. Changes go through the member setenv, which keeps the value to restore in
 * saved_; the destructor restores from there, then deletes the folder. The environment belongs to
 * the whole process, so objects that overlap must end in the reverse order of their making.
 */
#include "support/temp_home.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lv::test {

namespace {
// Numbers follow the locale of the environment, as they do in the program once GTK has set
// the user's locale: the ".de_DE" twins of the unit tests run with a decimal comma.
[[maybe_unused]] const bool numbers_from_environment = std::setlocale(LC_NUMERIC, "") != nullptr;
}  // namespace

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lv-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has filled in the XXXXXX inside tmpl itself, so the name is taken only now.
  root_ = tmpl;
  setenv("HOME", root_.string());
  setenv("XDG_CONFIG_HOME", (root_ / ".config").string());
  setenv("XDG_DATA_HOME", (root_ / ".local/share").string());
  setenv("XDG_STATE_HOME", (root_ / ".local/state").string());
  setenv("XDG_CACHE_HOME", (root_ / ".cache").string());
}

TempHome::~TempHome() {
  for (auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the process.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TempHome::clear() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root_, ec)) std::filesystem::remove_all(e.path(), ec);
}

void TempHome::setenv(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change saves: HOME=/a set to /b and then /c still comes back as /a.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::filesystem::path& file) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace lv::test
