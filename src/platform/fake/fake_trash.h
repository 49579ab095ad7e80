#pragma once
// A trash for tests: "trashes" by moving the file into a folder of its own, or fails as
// told; records every path it was given.
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/trash.h"

namespace lv::platform::fake {

class FakeTrash : public Trash {
 public:
  explicit FakeTrash(std::filesystem::path bin = {}) : bin_(std::move(bin)) {}

  StatusOf<TrashError> trash(const std::string& path) override {
    std::lock_guard<std::mutex> l(m_);
    calls.push_back(path);
    if (auto it = fail.find(path); it != fail.end()) return it->second;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
      return TrashError{TrashError::Kind::NotFound, "No such file or directory"};
    if (!bin_.empty()) {
      std::filesystem::create_directories(bin_, ec);
      std::filesystem::rename(path, bin_ / std::filesystem::path(path).filename(), ec);
      if (ec) return TrashError{TrashError::Kind::Other, ec.message()};
    }
    return {};
  }

  // How many paths it was given, read under its lock: a test that sees a call made by another
  // thread then also sees all that thread did before it.
  std::size_t calls_made() {
    std::lock_guard<std::mutex> l(m_);
    return calls.size();
  }

  std::vector<std::string> calls;
  std::map<std::string, TrashError> fail;

 private:
  std::mutex m_;
  std::filesystem::path bin_;
};

}  // namespace lv::platform::fake
