/*
 * Helpers that turn raw desktop data into forms the program can use: the window scale, screen
 * pixels, text, process ids and window icons. Apart from the scale, they work only on their
 * arguments and can be called in any order. Pixel conversion picks one of three row routines by
 * processor; all three give the same bytes and the same answer about colour, with scalar_row also
 * finishing the pixels that the vector loops leave over.
 */
#include "platform/snapshot_services.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/utf8.h"

namespace lv::platform {

// A published scale of 1 or more wins; until then GDK_SCALE is consulted on each call, and 1 is
// the last resort.
int WindowScale::window_scale() {
  int s = published_.load();
  if (s >= 1) return s;
  if (const char* env = std::getenv("GDK_SCALE")) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    // The whole text must be a number from 1 to 16: "2" gives 2, while "", "1.5", "2x" and "17"
    // give 1.
    if (end != env && *end == '\0' && v >= 1 && v <= 16) return int(v);
  }
  return 1;
}

namespace {

// Memory B,G,R,X -> R,G,B,255 for one pixel (little-endian word arithmetic).
inline std::uint32_t bgrx_to_rgba(std::uint32_t v) {
  // Bytes 10 20 30 00 load as 0x00302010 and become 0xff102030, stored as 30 20 10 ff. Whatever
  // the X byte held is overwritten.
  return ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
}

// Leaves out the X byte, so that its content cannot make a black picture count as coloured.
constexpr std::uint32_t kColour = 0x00ffffffu;  // B, G, R of a pixel in memory order

// The pixels from `from` on; answers the OR of their colour bits.
std::uint32_t scalar_row(const std::uint8_t* s, std::uint8_t* d, std::uint32_t from, std::uint32_t width) {
  std::uint32_t any = 0;
  for (std::uint32_t i = from; i < width; ++i) {
    std::uint32_t v;
    // memcpy avoids any alignment demand on the rows. The pixel is read in full before it is
    // written, which lets d be the same row as s.
    std::memcpy(&v, s + std::size_t(i) * 4, 4);
    any |= v;
    v = bgrx_to_rgba(v);
    std::memcpy(d + std::size_t(i) * 4, &v, 4);
  }
  return any & kColour;
}

#if defined(__x86_64__) || defined(__i386__)
// One shuffle swaps red and blue of 8 (4) pixels; an OR sets their alpha. The source words
// OR-ed together tell a black frame from a lit one without another pass.
__attribute__((target("avx2"))) bool avx2_rows(const std::uint8_t* src, std::size_t src_stride,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint8_t* dst, std::size_t dst_stride) {
  // The AVX2 byte shuffle works within each 128-bit half, so the four-pixel pattern is given
  // twice, with indices starting again at 0.
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,
                                        2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
  __m256i seen = _mm256_setzero_si256();
  std::uint32_t tail = 0;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* s = src + std::size_t(row) * src_stride;
    std::uint8_t* d = dst + std::size_t(row) * dst_stride;
    std::uint32_t i = 0;
    // Two registers, 16 pixels, a turn: a width of 35 takes two turns and leaves 3 pixels to
    // scalar_row. Nothing is read or written past the row's pixels.
    for (; i + 16 <= width; i += 16) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + std::size_t(i) * 4));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + std::size_t(i) * 4 + 32));
      seen = _mm256_or_si256(seen, _mm256_or_si256(a, b));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + std::size_t(i) * 4),
                          _mm256_or_si256(_mm256_shuffle_epi8(a, swap), alpha));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + std::size_t(i) * 4 + 32),
                          _mm256_or_si256(_mm256_shuffle_epi8(b, swap), alpha));
    }
    tail |= scalar_row(s, d, i, width);
  }
  const __m256i colour = _mm256_set1_epi32(int(kColour));
  // testz is 1 when seen and the colour mask share no bit, so its negation means some pixel had a
  // colour. tail comes from scalar_row already masked.
  return tail != 0 || !_mm256_testz_si256(seen, colour);
}

// The same method with four pixels a turn, for processors without AVX2.
__attribute__((target("ssse3"))) bool ssse3_rows(const std::uint8_t* src, std::size_t src_stride,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint8_t* dst, std::size_t dst_stride) {
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
  __m128i seen = _mm_setzero_si128();
  std::uint32_t tail = 0;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* s = src + std::size_t(row) * src_stride;
    std::uint8_t* d = dst + std::size_t(row) * dst_stride;
    std::uint32_t i = 0;
    for (; i + 4 <= width; i += 4) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + std::size_t(i) * 4));
      seen = _mm_or_si128(seen, a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + std::size_t(i) * 4),
                       _mm_or_si128(_mm_shuffle_epi8(a, swap), alpha));
    }
    tail |= scalar_row(s, d, i, width);
  }
  // The 128-bit testz belongs to SSE4.1, which this target does not include, so the four words are
  // folded in plain code.
  alignas(16) std::uint32_t words[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), seen);
  return tail != 0 || ((words[0] | words[1] | words[2] | words[3]) & kColour) != 0;
}
#endif

}  // namespace

bool bgrx_rows_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                       std::uint32_t height, std::uint8_t* dst, std::size_t dst_stride) {
#if defined(__x86_64__) || defined(__i386__)
  // What the processor offers, asked once.
  static const int level = __builtin_cpu_supports("avx2") ? 2 : (__builtin_cpu_supports("ssse3") ? 1 : 0);
  // The vector routines hold instructions that fault on a processor lacking them, so they may only
  // be reached through this check. Level 0 falls through to the scalar loop.
  if (level == 2) return avx2_rows(src, src_stride, width, height, dst, dst_stride);
  if (level == 1) return ssse3_rows(src, src_stride, width, height, dst, dst_stride);
#endif
  std::uint32_t any = 0;
  for (std::uint32_t row = 0; row < height; ++row)
    any |= scalar_row(src + std::size_t(row) * src_stride, dst + std::size_t(row) * dst_stride, 0, width);
  return any != 0;
}

std::string sanitize_utf8(std::string_view bytes, std::size_t max_bytes) {
  return utf8::sanitize(bytes, max_bytes);
}

// Latin-1 bytes equal their code points, so each one needs at most two UTF-8 bytes.
std::string latin1_to_utf8(std::string_view bytes, std::size_t max_bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    std::size_t add = c < 0x80 ? 1 : 2;
    // Tested before appending, so a two-byte character is never split at the limit; the output
    // ends before the first character that does not fit.
    if (out.size() + add > max_bytes) break;
    if (c < 0x80) {
      out += char(c);
    } else {
      // 0xE9 becomes C3 A9: the top two bits go in the first byte, the low six in the second.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The server's own answer wins. The window's property is used only when its client machine equals
// this host, since a pid from elsewhere could match an unrelated local process; 0 means unknown.
std::uint32_t window_pid(std::uint32_t server_pid, std::optional<std::uint32_t> net_wm_pid,
                         const std::optional<std::string>& client_machine, std::string_view this_host) {
  if (server_pid) return server_pid;
  if (!net_wm_pid || !client_machine || this_host.empty() || *client_machine != this_host) return 0;
  return *net_wm_pid;
}

// The words hold icons one after another: width, height, then width x height ARGB pixels. small
// asks for the least area with both sides at least 16, otherwise the largest area wins; on equal
// areas the earlier icon stays.
std::optional<IconImage> pick_net_wm_icon(std::span<const std::uint32_t> words, bool small) {
  struct Entry {
    std::size_t offset;
    std::uint32_t w, h;
  };
  std::vector<Entry> entries;
  std::size_t i = 0;
  while (i + 2 <= words.size()) {
    std::uint32_t w = words[i], h = words[i + 1];
    if (w == 0 || h == 0 || w > 4096 || h > 4096) break;  // garbage: stop reading
    std::size_t n = std::size_t(w) * std::size_t(h);
    // Written as a subtraction that cannot wrap, since the loop condition guarantees i + 2 words.
    // Entries collected before a bad one are still used.
    if (n > words.size() - i - 2) break;  // truncated entry
    // Icons with a side above 256 are not candidates, but their pixels are still stepped over to
    // reach the next entry.
    if (w <= 256 && h <= 256) entries.push_back({i + 2, w, h});
    i += 2 + n;
  }
  if (entries.empty()) return std::nullopt;
  const Entry* best = nullptr;
  auto area = [](const Entry& e) { return std::uint64_t(e.w) * e.h; };
  if (small) {
    for (auto& e : entries)
      if (e.w >= 16 && e.h >= 16 && (!best || area(e) < area(*best))) best = &e;
  }
  // Also the fallback for small when no icon reaches 16 x 16: of 8 x 8 and 12 x 12, the latter is
  // taken.
  if (!best)
    for (auto& e : entries)
      if (!best || area(e) > area(*best)) best = &e;
  IconImage img;
  img.width = best->w;
  img.height = best->h;
  std::size_t n = std::size_t(best->w) * best->h;
  img.rgba.resize(n * 4);
  for (std::size_t k = 0; k < n; ++k) {
    // Shifts take the bytes out of the word's value: 0x80112233 gives 11 22 33 80. Alpha is copied
    // and the colours are not scaled by it.
    std::uint32_t argb = words[best->offset + k];
    img.rgba[k * 4 + 0] = std::uint8_t(argb >> 16);
    img.rgba[k * 4 + 1] = std::uint8_t(argb >> 8);
    img.rgba[k * 4 + 2] = std::uint8_t(argb);
    img.rgba[k * 4 + 3] = std::uint8_t(argb >> 24);
  }
  return img;
}

}  // namespace lv::platform
