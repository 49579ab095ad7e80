/*
 * Fills buffers from the kernel and shapes sixteen such bytes into UUID text; a failed read ends
 * in a panic, so callers get no error to check.
 */
#include "core/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "core/panic.h"

namespace lv {

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      panic("getrandom failed");
    }
    // getrandom may deliver fewer bytes than asked, so the loop goes on with the rest.
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string uuid_v4() {
  std::uint8_t b[16];
  random_bytes(b, sizeof b);
  // The high bits carry version and variant: AB in byte 6 becomes 4B, and FF in byte 8 becomes BF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 15]);
  }
  return s;
}

}  // namespace lv
