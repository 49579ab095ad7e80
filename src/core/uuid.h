#pragma once
#include <string>

namespace lv {
// A random (version 4) UUID in lower case, 8-4-4-4-12, from the kernel's random source.
std::string uuid_v4();
// n random bytes from the kernel's random source.
void random_bytes(void* out, std::size_t n);
}  // namespace lv
