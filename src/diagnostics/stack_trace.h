#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lv::diagnostics {

inline constexpr int kMaxFrames = 96;

// One line per frame of the calling thread, innermost first (frame 0 is inside this
// function): "  <index right-aligned in 2>: <module file name>+0x<offset>" or, when no
// module holds the address, "  <index>: ?+0x<address>". Every line ends in "\n".
std::string capture_stack_trace();

// The same rendering for given addresses (for tests and for traces captured elsewhere).
std::string format_raw_frames(const std::vector<std::uintptr_t>& addresses);

// A readable trace of the calling thread with whatever symbol names are available.
std::string symbolized_backtrace();

}  // namespace lv::diagnostics
