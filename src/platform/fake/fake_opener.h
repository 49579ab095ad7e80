/*
 * Logs each path or URL under a mutex before answering with a preset result, so a refused request
 * still shows up in the lists. Opening a path has its own typed result, while revealing and
 * opening a URL share `reveal_result`.
 */
#pragma once
// An opener for tests: records what was opened or revealed and answers as told.
#include <mutex>
#include <vector>

#include "platform/opener.h"

namespace lv::platform::fake {

class FakeOpener : public Opener {
 public:
  StatusOf<OpenError> open(const std::string& path) override {
    std::lock_guard<std::mutex> l(m_);
    opened.push_back(path);
    return open_result;
  }
  Status reveal(const std::string& path) override {
    std::lock_guard<std::mutex> l(m_);
    revealed.push_back(path);
    return scripted(reveal_result);
  }
  Status open_url(const std::string& url) override {
    std::lock_guard<std::mutex> l(m_);
    urls.push_back(url);
    return scripted(reveal_result);
  }
  bool can_open_url(const std::string&) override { return urls_open; }
  std::vector<std::string> opened;
  std::vector<std::string> urls;
  std::vector<std::string> revealed;
  StatusOf<OpenError> open_result;
  std::optional<std::string> reveal_result;
  bool urls_open = true;

 private:
  // Turns a preset message into a failed Status and none into success, so `reveal_result = "x"`
  // makes both users fail.
  static Status scripted(const std::optional<std::string>& failure) {
    return failure ? Status(err(*failure)) : Status::success();
  }
  std::mutex m_;
};

}  // namespace lv::platform::fake
