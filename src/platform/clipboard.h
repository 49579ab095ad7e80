#pragma once
// The desktop clipboard (the X11 CLIPBOARD selection). The process owns the selection and
// answers each paste itself, so the data lives here until another client takes over.
// Callable from any thread; the Linux implementation does its work on the main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::platform {

using Bytes = std::vector<std::uint8_t>;

// One offered data type ("image/png", "text/uri-list", ...): ready bytes, or a producer run
// when a paste asks for it (nullopt: could not be built; the paste gets nothing).
struct ClipboardTarget {
  std::string name;
  std::shared_ptr<const Bytes> data;
  std::function<std::optional<Bytes>()> produce;
};

struct ClipboardError {
  enum class Step {
    Open,   // the clipboard could not be reached (no display, main loop not answering)
    Empty,  // ownership was not taken
  };
  Step step;
  std::string detail;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard contents with `targets`.
  virtual StatusOf<ClipboardError> offer(std::vector<ClipboardTarget> targets) = 0;
  // Replaces the contents with UTF-8 text, offered under the usual text types.
  virtual StatusOf<ClipboardError> offer_text(const std::string& utf8) = 0;
  // Hands our current contents to a running clipboard manager so they outlive the process;
  // false when nothing was stored (no manager, not ours, no answer within `timeout`).
  virtual bool store_for_exit(std::chrono::milliseconds timeout) = 0;
};

std::shared_ptr<Clipboard> make_system_clipboard();

}  // namespace lv::platform
