#pragma once
// A throw-away HOME for one test: HOME and every XDG folder point into a fresh temporary
// folder, removed afterwards; the previous values come back when the object goes.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lv::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Empties the folder, as it was when made.
  void clear();
  // Sets (or, with nullopt, removes) a variable for the life of this object.
  void setenv(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Writes `bytes` to `file`, creating parents.
void write_file(const std::filesystem::path& file, const std::string& bytes);
std::string read_file(const std::filesystem::path& file);

}  // namespace lv::test
