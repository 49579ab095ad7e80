#pragma once
// Scripted dialogs for tests: each dialog takes the next queued answer (cancel when
// none is queued) and records the start folder it was given ("folder|name" for a save dialog).
// Message boxes answer the queued button index and are recorded whole; open and save
// dialogs are recorded whole and answer the queued paths (none: cancelled).
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace lv::platform::fake {

class FakeDialogs : public Dialogs {
 public:
  void queue(FolderChoice c) {
    std::lock_guard<std::mutex> l(m_);
    answers_.push_back(std::move(c));
  }
  void fail_next(std::string what) {
    std::lock_guard<std::mutex> l(m_);
    failure_ = std::move(what);
  }
  void queue_button(std::optional<std::size_t> pressed) {
    std::lock_guard<std::mutex> l(m_);
    buttons_.push_back(pressed);
  }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> l(m_);
    return messages_;
  }
  Result<std::optional<std::size_t>> message(const Message& m) override {
    std::lock_guard<std::mutex> l(m_);
    messages_.push_back(m);
    if (auto f = take_failure()) return err(*f);
    if (buttons_.empty()) return std::optional<std::size_t>();
    auto b = buttons_.front();
    buttons_.pop_front();
    return b;
  }
  void queue_paths(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> l(m_);
    paths_.push_back(std::move(paths));
  }
  std::vector<Files> file_dialogs() {
    std::lock_guard<std::mutex> l(m_);
    return files_;
  }
  Result<std::vector<std::string>> choose_files(const Files& f) override {
    std::lock_guard<std::mutex> l(m_);
    files_.push_back(f);
    if (paths_.empty()) return std::vector<std::string>();
    auto p = std::move(paths_.front());
    paths_.pop_front();
    return p;
  }
  std::vector<std::string> starts() {
    std::lock_guard<std::mutex> l(m_);
    return starts_;
  }
  Result<FolderChoice> save_png(const std::string& start_folder, const std::string& file_name) override {
    return pick_folder(start_folder + "|" + file_name);
  }
  Result<FolderChoice> pick_folder(const std::string& start_folder) override {
    std::lock_guard<std::mutex> l(m_);
    starts_.push_back(start_folder);
    if (auto f = take_failure()) return err(*f);
    if (answers_.empty()) return FolderChoice{};
    FolderChoice c = std::move(answers_.front());
    answers_.pop_front();
    return c;
  }

 private:
  // The failure fail_next queued, once (m_ held).
  std::optional<std::string> take_failure() {
    if (failure_.empty()) return std::nullopt;
    std::string f = std::move(failure_);
    failure_.clear();
    return f;
  }
  std::mutex m_;
  std::deque<FolderChoice> answers_;
  std::deque<std::optional<std::size_t>> buttons_;
  std::vector<Message> messages_;
  std::deque<std::vector<std::string>> paths_;
  std::vector<Files> files_;
  std::vector<std::string> starts_;
  std::string failure_;
};

}  // namespace lv::platform::fake
