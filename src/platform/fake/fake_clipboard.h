#pragma once
// An in-memory clipboard for tests: keeps the offered targets (producers resolved on
// request through data()), the text, and can refuse like a clipboard held by another
// program.
#include <mutex>

#include "platform/clipboard.h"

namespace lv::platform::fake {

class FakeClipboard : public Clipboard {
 public:
  StatusOf<ClipboardError> offer(std::vector<ClipboardTarget> targets) override {
    std::lock_guard<std::mutex> l(m_);
    if (auto s = refusal(); !s) return s;
    targets_ = std::move(targets);
    text_.reset();
    ++offers;
    return {};
  }
  StatusOf<ClipboardError> offer_text(const std::string& utf8) override {
    std::lock_guard<std::mutex> l(m_);
    if (auto s = refusal(); !s) return s;
    targets_.clear();
    text_ = utf8;
    ++offers;
    return {};
  }
  // No clipboard manager keeps what is in memory (the hand-off is tried on the X server).
  bool store_for_exit(std::chrono::milliseconds) override { return false; }

  // Test access.
  std::vector<std::string> target_names() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> out;
    for (auto& t : targets_) out.push_back(t.name);
    return out;
  }
  // What a paste of `name` would get; nullopt when not offered or not buildable.
  std::optional<Bytes> data(const std::string& name) {
    std::lock_guard<std::mutex> l(m_);
    for (auto& t : targets_) {
      if (t.name != name) continue;
      if (t.data) return *t.data;
      if (t.produce) return t.produce();
      return std::nullopt;
    }
    return std::nullopt;
  }
  std::optional<std::string> text() {
    std::lock_guard<std::mutex> l(m_);
    return text_;
  }
  bool held_by_other = false;  // the clipboard cannot be reached
  bool refuse_owner = false;   // ownership is not taken
  int offers = 0;

 private:
  StatusOf<ClipboardError> refusal() const {
    if (held_by_other) return ClipboardError{ClipboardError::Step::Open, "held by another program"};
    if (refuse_owner) return ClipboardError{ClipboardError::Step::Empty, "owner not taken"};
    return {};
  }
  std::mutex m_;
  std::vector<ClipboardTarget> targets_;
  std::optional<std::string> text_;
};

}  // namespace lv::platform::fake
