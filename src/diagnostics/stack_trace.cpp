/*
 * Renders the calling thread's stack, or a list of given addresses, as text with one entry per
 * frame. The raw form prints module names and offsets, which can be resolved later against the
 * matching binary; the symbolized form looks names up in the running process. Both depend on
 * dladdr to find the module holding an address, and neither handles more than kMaxFrames frames.
 */
#include "diagnostics/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lv::diagnostics {

namespace {

std::string base_name(const char* path) {
  if (!path) return {};
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  return last;
}

// The offset is taken from the module's load base, so it stays the same wherever the loader puts
// the module: 0x7f0000001234 in a module based at 0x7f0000000000 prints as +0x1234.
void append_line(std::string& out, std::size_t index, std::uintptr_t addr) {
  char buf[512];
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(addr), &info) != 0 && info.dli_fbase) {
    std::string name = base_name(info.dli_fname);
    auto off = addr - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    std::snprintf(buf, sizeof buf, "  %2zu: %s+0x%zx\n", index, name.c_str(),
                  static_cast<std::size_t>(off));
  } else {
    std::snprintf(buf, sizeof buf, "  %2zu: ?+0x%zx\n", index, static_cast<std::size_t>(addr));
  }
  out += buf;
}

}  // namespace

std::string format_raw_frames(const std::vector<std::uintptr_t>& addresses) {
  std::string out;
  std::size_t n = addresses.size() < kMaxFrames ? addresses.size() : kMaxFrames;
  for (std::size_t i = 0; i < n; ++i) append_line(out, i, addresses[i]);
  return out;
}

// Kept out of line so that frame 0 is this function itself, whatever the caller.
__attribute__((noinline)) std::string capture_stack_trace() {
  void* frames[kMaxFrames] = {};
  int n = backtrace(frames, kMaxFrames);
  std::string out;
  for (int i = 0; i < n; ++i)
    append_line(out, static_cast<std::size_t>(i), reinterpret_cast<std::uintptr_t>(frames[i]));
  return out;
}

std::string symbolized_backtrace() {
  void* frames[kMaxFrames] = {};
  int n = backtrace(frames, kMaxFrames);
  std::string out;
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    char buf[1024];
    if (dladdr(frames[i], &info) != 0 && info.dli_sname) {
      int status = 0;
      char* dem = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      // Names that are not mangled C++, such as plain C functions, fail to demangle and are
      // printed as they are. sym may point into dem, so dem is freed only after the formatting.
      const char* sym = (status == 0 && dem) ? dem : info.dli_sname;
      auto off = reinterpret_cast<std::uintptr_t>(frames[i]) -
                 reinterpret_cast<std::uintptr_t>(info.dli_saddr);
      std::snprintf(buf, sizeof buf, "%4d: %s+0x%zx\n             at %s\n", i, sym,
                    static_cast<std::size_t>(off), base_name(info.dli_fname).c_str());
      std::free(dem);
    } else if (info.dli_fname) {
      std::snprintf(buf, sizeof buf, "%4d: <unknown> %p\n             at %s\n", i, frames[i],
                    base_name(info.dli_fname).c_str());
    } else {
      std::snprintf(buf, sizeof buf, "%4d: <unknown> %p\n", i, frames[i]);
    }
    out += buf;
  }
  return out;
}

}  // namespace lv::diagnostics
