#include "imaging/png_encode.h"

#include <emmintrin.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/pixel_buffer.h"
#include "core/task_runtime.h"

namespace lv::imaging {

namespace {

// Filtered bytes per deflate strip: large enough that a strip's fresh window costs little
// in size, small enough to spread a full-screen image over many cores.
std::size_t strip_target(std::size_t total) {
  return std::clamp<std::size_t>(total / 32, 64 * 1024, 256 * 1024);
}
// libdeflate's default level: smaller files than zlib's level 6 (libpng's) at a third of
// its time on screen content.
constexpr int kLevel = 6;

// ---- adaptive row filtering ------------------------------------------------------------

// The sum of the bytes' distances from 0 as signed values (v < 128 ? v : 256 - v): the
// byte minimum of v and -v, summed 16 bytes at a time.
inline unsigned sum_of(const std::uint8_t* o, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
  }
  unsigned s = static_cast<unsigned>(_mm_cvtsi128_si32(acc) + _mm_extract_epi16(acc, 4));
  for (; i < n; ++i) {
    const std::uint8_t v = o[i], neg = static_cast<std::uint8_t>(-v);
    s += v < neg ? v : neg;
  }
  return s;
}

// Paeth's predictor for 8 bytes widened to 16 bits: a left, b above, c above left.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i p1 = _mm_sub_epi16(b, c), p2 = _mm_sub_epi16(a, c), p3 = _mm_add_epi16(p1, p2);
  const __m128i pa = _mm_max_epi16(p1, _mm_sub_epi16(_mm_setzero_si128(), p1));
  const __m128i pb = _mm_max_epi16(p2, _mm_sub_epi16(_mm_setzero_si128(), p2));
  const __m128i pc = _mm_max_epi16(p3, _mm_sub_epi16(_mm_setzero_si128(), p3));
  // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
  const __m128i take_a = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                          _mm_set1_epi16(-1));
  const __m128i take_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
  const __m128i bc = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
  return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, bc));
}

// One row: the five candidates into `scratch` (5 x n bytes), the one with the smallest sum
// of absolute values (the first on a tie, None first) copied after its type byte in `out`.
// `prev` is null for the first row (all zero above it).
template <int B>
void filter_row(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev, std::size_t n,
                std::uint8_t* __restrict scratch, std::uint8_t* __restrict out) {
  std::uint8_t* __restrict sub = scratch;
  std::uint8_t* __restrict up = scratch + n;
  std::uint8_t* __restrict avg = scratch + 2 * n;
  std::uint8_t* __restrict pae = scratch + 3 * n;
  const std::size_t head = std::min<std::size_t>(B, n);
  if (!prev) {
    // Above the first row everything is 0: Up is None, Avg halves the left byte, Paeth is Sub.
    for (std::size_t i = 0; i < head; ++i) sub[i] = avg[i] = cur[i];
    for (std::size_t i = B; i < n; ++i) {
      sub[i] = static_cast<std::uint8_t>(cur[i] - cur[i - B]);
      avg[i] = static_cast<std::uint8_t>(cur[i] - (cur[i - B] >> 1));
    }
    const unsigned s_none = sum_of(cur, n), s_sub = sum_of(sub, n), s_avg = sum_of(avg, n);
    // Candidate order as libpng: None, Sub, Up (= None), Avg, Paeth (= Sub).
    const std::uint8_t* best = cur;
    unsigned bs = s_none;
    std::uint8_t type = 0;
    if (s_sub < bs) best = sub, bs = s_sub, type = 1;
    if (s_avg < bs) best = avg, bs = s_avg, type = 3;
    out[0] = type;
    std::memcpy(out + 1, best, n);
    return;
  }
  for (std::size_t i = 0; i < head; ++i) {
    sub[i] = cur[i];
    up[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    avg[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
    pae[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);  // Paeth of (0, b, 0) is b
  }
  std::size_t i = B;
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi8(1);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - B));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - B));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), _mm_sub_epi8(x, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(up + i), _mm_sub_epi8(x, b));
    // floor((a + b) / 2): the rounded-up average less the carry of odd sums.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(avg + i), _mm_sub_epi8(x, mean));
    const __m128i lo = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pae + i), _mm_sub_epi8(x, _mm_packus_epi16(lo, hi)));
  }
  for (; i < n; ++i) {
    const int a = cur[i - B], b = prev[i], c = prev[i - B];
    sub[i] = static_cast<std::uint8_t>(cur[i] - a);
    up[i] = static_cast<std::uint8_t>(cur[i] - b);
    avg[i] = static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1));
    int pa = b - c, pb = a - c, pc = a + b - 2 * c;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    pae[i] = static_cast<std::uint8_t>(cur[i] - pred);
  }
  const std::uint8_t* cand[5] = {cur, sub, up, avg, pae};
  const std::uint8_t* best = cur;
  unsigned bs = sum_of(cur, n);
  std::uint8_t type = 0;
  for (std::uint8_t t = 1; t < 5; ++t) {
    const unsigned s = sum_of(cand[t], n);
    if (s < bs) best = cand[t], bs = s, type = t;
  }
  out[0] = type;
  std::memcpy(out + 1, best, n);
}

// ThreadSanitizer instruments the clones' resolver, which the dynamic loader runs before the
// sanitizer's runtime is set up: such a build takes the plain loop.
#if defined(__SANITIZE_THREAD__)
#define LV_PLAIN_ROWS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LV_PLAIN_ROWS 1
#endif
#endif
#ifndef LV_PLAIN_ROWS
__attribute__((target_clones("avx2", "default")))
#endif
void
rgba_row_to_rgb(const std::uint8_t* src, std::size_t width, std::uint8_t* dst) {
  for (std::size_t x = 0; x < width; ++x) {
    dst[3 * x] = src[4 * x];
    dst[3 * x + 1] = src[4 * x + 1];
    dst[3 * x + 2] = src[4 * x + 2];
  }
}

// ---- deflate strips ---------------------------------------------------------------------

struct Strip {
  std::size_t begin = 0, size = 0;
  PixelBytes z;  // raw deflate, ending in a sync flush (the last: final block)
  std::uint32_t adler = 1;
  std::uint32_t crc = 0;  // of `z`
  bool ok = false;
};

// ---- finding a strip's last block ------------------------------------------------------

// Reads a raw deflate stream's bits, least significant first; past the end it reads zeros
// and says so.
class Bits {
 public:
  Bits(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  std::uint32_t peek(unsigned k) const {
    std::uint64_t w = 0;
    const std::size_t byte = pos_ >> 3;
    for (std::size_t i = 0; i < 4 && byte + i < n_; ++i) w |= std::uint64_t(p_[byte + i]) << (8 * i);
    return static_cast<std::uint32_t>((w >> (pos_ & 7)) & ((1u << k) - 1));
  }
  std::uint32_t take(unsigned k) {
    const std::uint32_t v = peek(k);
    pos_ += k;
    return v;
  }
  void skip(std::size_t k) { pos_ += k; }
  void align() { pos_ = (pos_ + 7) & ~std::size_t(7); }
  std::size_t pos() const { return pos_; }
  bool overrun() const { return pos_ > n_ * 8; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// A canonical Huffman code as one table indexed by the next `bits` bits of the stream:
// each entry the symbol and its code length (0: no code starts so).
class Huffman {
 public:
  bool build(const std::uint8_t* lengths, unsigned count) {
    unsigned max = 0, n_of[16] = {};
    for (unsigned i = 0; i < count; ++i) {
      max = std::max<unsigned>(max, lengths[i]);
      ++n_of[lengths[i]];
    }
    if (max == 0) {
      bits_ = 1;
      table_.assign(2, 0);  // an empty code: any symbol read is an error
      return true;
    }
    n_of[0] = 0;
    unsigned next[16] = {}, code = 0;
    for (unsigned l = 1; l <= 15; ++l) {
      code = (code + n_of[l - 1]) << 1;
      next[l] = code;
      if (n_of[l] > (1u << l)) return false;
    }
    bits_ = max;
    table_.assign(std::size_t(1) << max, 0);
    for (unsigned sym = 0; sym < count; ++sym) {
      const unsigned l = lengths[sym];
      if (!l) continue;
      const unsigned c = next[l]++;
      if (c >= (1u << l)) return false;  // over-subscribed
      unsigned r = 0;
      for (unsigned b = 0; b < l; ++b) r |= ((c >> b) & 1u) << (l - 1 - b);
      for (std::size_t i = r; i < table_.size(); i += std::size_t(1) << l)
        table_[i] = static_cast<std::uint16_t>((l << 9) | sym);
    }
    return true;
  }
  // The next symbol, or -1 where no code starts.
  int decode(Bits& in) const {
    const std::uint16_t e = table_[in.peek(bits_)];
    const unsigned l = e >> 9;
    if (!l) return -1;
    in.skip(l);
    return e & 0x1ff;
  }

 private:
  unsigned bits_ = 1;
  std::vector<std::uint16_t> table_;
};

constexpr std::uint16_t kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Where a raw deflate stream's last block starts and where it ends, in bits, found by walking
// its blocks' codes without writing out what they stand for (a strip of flat screen is
// megabytes inflated, a few thousand codes walked). False when the stream is not one block
// sequence of exactly `raw_size` bytes ending in a final block at its last byte.
bool last_block_bits(const PixelBytes& z, std::size_t raw_size, std::size_t& final_header, std::size_t& end) {
  Bits in(z.data(), z.size());
  thread_local Huffman lit, dist;  // their tables kept for the thread's next strip
  std::size_t produced = 0;
  for (;;) {
    const std::size_t header = in.pos();
    const bool final = in.take(1);
    const unsigned type = in.take(2);
    if (type == 0) {
      in.align();
      const std::uint32_t len = in.take(16), nlen = in.take(16);
      if ((len ^ 0xffffu) != nlen) return false;
      in.skip(std::size_t(len) * 8);
      produced += len;
    } else if (type == 1 || type == 2) {
      std::uint8_t lengths[320] = {};
      unsigned nlit = 288, ndist = 32;
      if (type == 1) {
        for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : (i < 256 ? 9 : (i < 280 ? 7 : 8));
        for (unsigned i = 0; i < 32; ++i) lengths[288 + i] = 5;
      } else {
        nlit = in.take(5) + 257;
        ndist = in.take(5) + 1;
        const unsigned ncl = in.take(4) + 4;
        static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::uint8_t cl[19] = {};
        for (unsigned i = 0; i < ncl; ++i) cl[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
        Huffman clh;
        if (!clh.build(cl, 19)) return false;
        for (unsigned i = 0; i < nlit + ndist;) {
          const int sym = clh.decode(in);
          if (sym < 0) return false;
          if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
          }
          unsigned repeat = 0;
          std::uint8_t value = 0;
          if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
          } else {
            repeat = sym == 17 ? 3 + in.take(3) : 11 + in.take(7);
          }
          if (i + repeat > nlit + ndist) return false;
          while (repeat--) lengths[i++] = value;
        }
        if (in.overrun()) return false;
        // The distance lengths follow the literal ones: move them to their own place.
        std::memmove(lengths + 288, lengths + nlit, ndist);
        std::memset(lengths + nlit, 0, 288 - nlit);
      }
      if (!lit.build(lengths, nlit) || !dist.build(lengths + 288, ndist)) return false;
      for (;;) {
        const int sym = lit.decode(in);
        if (sym < 0 || sym > 285 || in.overrun()) return false;
        if (sym < 256) {
          ++produced;
          continue;
        }
        if (sym == 256) break;
        const unsigned li = static_cast<unsigned>(sym - 257);
        produced += kLengthBase[li] + in.take(kLengthExtra[li]);
        const int d = dist.decode(in);
        if (d < 0 || d > 29) return false;
        in.skip(kDistExtra[d]);
      }
    } else {
      return false;
    }
    if (in.overrun()) return false;
    if (final) {
      final_header = header;
      end = in.pos();
      return produced == raw_size && (end + 7) / 8 == z.size();
    }
  }
}

// libdeflate always closes its stream with a final block. To go on with the next strip, that
// block's BFINAL bit is cleared and an empty stored block (a sync flush) is put after it, so
// the stream ends on a byte boundary.
bool make_non_final(PixelBytes& z, std::size_t raw_size) {
  std::size_t final_header = 0, end = 0;
  if (!last_block_bits(z, raw_size, final_header, end)) return false;
  z[final_header >> 3] = static_cast<std::uint8_t>(z[final_header >> 3] & ~(1u << (final_header & 7)));
  // The stored block's three header bits (BFINAL 0, type 00) go in the zero padding after
  // the end when at least three bits are left in the last byte, else in one more zero byte.
  const std::size_t k = end & 7;
  if (k) z.back() = static_cast<std::uint8_t>(z.back() & ((1u << k) - 1));
  if (k == 0 || k > 5) z.push_back(0);
  z.insert(z.end(), {0x00, 0x00, 0xff, 0xff});
  return true;
}

// What one thread keeps for its strips, from one encoding to the next: its compressor, the
// filter's candidates, the filtered rows and the compressed bytes, so that a save neither
// allocates nor zeroes nor faults in anything once the thread has encoded an image as large.
class StripWorker {
 public:
  StripWorker() : c_(libdeflate_alloc_compressor(kLevel)) {}
  ~StripWorker() {
    if (c_) libdeflate_free_compressor(c_);
  }
  StripWorker(const StripWorker&) = delete;
  StripWorker& operator=(const StripWorker&) = delete;

  static StripWorker& mine() {
    thread_local StripWorker w;
    return w;
  }

  PixelBytes scratch, filtered, rgb_rows[2];

  // Deflates the strip's filtered rows (in `filtered`) into the strip.
  bool deflate(Strip& s, bool last) {
    if (!c_) return false;
    const std::uint8_t* in = filtered.data();
    const std::size_t bound = libdeflate_deflate_compress_bound(c_, s.size) + 8;
    if (z_.size() < bound) z_.resize(bound);
    const std::size_t n = libdeflate_deflate_compress(c_, in, s.size, z_.data(), z_.size());
    if (n == 0) return false;
    // The strip's own bytes: the compressed size and room for the sync flush's six.
    s.z.reserve(n + 6);
    s.z.assign(z_.begin(), z_.begin() + static_cast<std::ptrdiff_t>(n));
    if (!last && !make_non_final(s.z, s.size)) return false;
    s.adler = libdeflate_adler32(1, in, s.size);
    s.crc = libdeflate_crc32(0, s.z.data(), s.z.size());
    return s.ok = true;
  }

 private:
  libdeflate_compressor* c_;
  PixelBytes z_;
};

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t crc_of(std::uint32_t crc, const void* p, std::size_t n) {
  // zlib answers its initial value for a null buffer, whatever `crc` was.
  if (n == 0) return crc;
  return libdeflate_crc32(crc, p, n);
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
  put_be32(out, static_cast<std::uint32_t>(n));
  out.insert(out.end(), type, type + 4);
  if (n) out.insert(out.end(), data, data + n);
  put_be32(out, crc_of(crc_of(0, type, 4), data, n));
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_with(const Image& img, const PngEncodeOptions& opt) {
  if (opt.colour == PngColour::Gray) return err("png: not a gray image");
  return encode_png_pixels(img.rgba, img.width, img.height, opt);
}

Result<std::vector<std::uint8_t>> encode_png_pixels(std::span<const std::uint8_t> pixels, int w, int h,
                                                    const PngEncodeOptions& opt) {
  using R = Result<std::vector<std::uint8_t>>;
  const bool gray = opt.colour == PngColour::Gray, rgb = opt.colour == PngColour::Rgb;
  const std::size_t in_bpp = gray ? 1 : 4;
  if (w <= 0 || h <= 0 ||
      pixels.size() / in_bpp / static_cast<std::size_t>(w) < static_cast<std::size_t>(h))
    return err("png: image has no pixels");
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels)
    return err("png: image too large");
  const int bpp = gray ? 1 : (rgb ? 3 : 4);
  const std::size_t width = static_cast<std::size_t>(w);
  const std::size_t height = static_cast<std::size_t>(h);
  const std::size_t in_stride = width * in_bpp;
  auto source_row = [&](std::size_t y) { return pixels.data() + y * in_stride; };
  const std::size_t rowbytes = width * static_cast<std::size_t>(bpp);
  const std::size_t line = rowbytes + 1;
  const std::size_t total = line * height;

  // Strips of whole rows; their size depends on the image alone.
  const std::size_t strip_rows = std::max<std::size_t>(1, strip_target(total) / line);
  std::vector<Strip> strips((height + strip_rows - 1) / strip_rows);
  for (std::size_t i = 0; i < strips.size(); ++i) {
    strips[i].begin = i * strip_rows * line;
    strips[i].size = std::min(strip_rows * line, total - strips[i].begin);
  }
  const int wanted = opt.threads > 0 ? opt.threads : static_cast<int>(usable_cores());
  const int workers = std::clamp(wanted, 1, std::min(static_cast<int>(strips.size()), 64));

  auto encode_strip = [&](std::size_t s) {
    StripWorker& k = StripWorker::mine();
    if (k.scratch.size() < 4 * rowbytes) k.scratch.resize(4 * rowbytes);
    if (k.filtered.size() < strip_rows * line) k.filtered.resize(strip_rows * line);
    if (rgb)
      for (auto& r : k.rgb_rows)
        if (r.size() < rowbytes) r.resize(rowbytes);
    // Filter the strip's rows (the row above the first one as it is in the image) into this
    // thread's buffer, then deflate them while they are still in the cache.
    const std::size_t y0 = s * strip_rows, y1 = std::min(height, y0 + strip_rows);
    const std::uint8_t* prev = nullptr;
    if (y0 > 0) {
      prev = source_row(y0 - 1);
      if (rgb) {
        rgba_row_to_rgb(prev, width, k.rgb_rows[1].data());
        prev = k.rgb_rows[1].data();
      }
    }
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* cur = source_row(y);
      if (rgb) {
        std::uint8_t* into = k.rgb_rows[0].data() == prev ? k.rgb_rows[1].data() : k.rgb_rows[0].data();
        rgba_row_to_rgb(cur, width, into);
        cur = into;
      }
      std::uint8_t* into = k.filtered.data() + (y - y0) * line;
      if (bpp == 4) filter_row<4>(cur, prev, rowbytes, k.scratch.data(), into);
      else if (bpp == 3) filter_row<3>(cur, prev, rowbytes, k.scratch.data(), into);
      else filter_row<1>(cur, prev, rowbytes, k.scratch.data(), into);
      prev = cur;
    }
    k.deflate(strips[s], s + 1 == strips.size());
  };
  // On the program's worker pool: a strip left undone (memory ran out) fails the whole
  // encoding below.
  parallel_for(strips.size(), static_cast<std::size_t>(workers - 1), encode_strip);
  for (const auto& s : strips)
    if (!s.ok) return err("png: deflate failed");

  // Signature, IHDR, one IDAT per strip (the first opens the zlib stream, the last closes it
  // with the combined adler32), IEND. The chunk CRCs are combined from the strips' own.
  std::uint32_t adler = 1;
  std::size_t zsize = 0;
  for (const auto& s : strips) {
    adler = static_cast<std::uint32_t>(adler32_combine(adler, s.adler, static_cast<z_off_t>(s.size)));
    zsize += s.z.size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(8 + 25 + zsize + strips.size() * 12 + 6 + 12);
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  out.insert(out.end(), sig, sig + 8);
  std::uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(w) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(h) >> (24 - 8 * i));
  }
  ihdr[8] = 8;                    // bit depth
  ihdr[9] = gray ? 0 : (rgb ? 2 : 6);  // colour type
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  const std::uint8_t zhead[2] = {0x78, 0x9c};
  const std::uint8_t ztail[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                 static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
  for (std::size_t i = 0; i < strips.size(); ++i) {
    const auto& s = strips[i];
    const bool first = i == 0, last = i + 1 == strips.size();
    const std::size_t n = s.z.size() + (first ? 2 : 0) + (last ? 4 : 0);
    put_be32(out, static_cast<std::uint32_t>(n));
    std::uint32_t crc = crc_of(0, "IDAT", 4);
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    if (first) {
      out.insert(out.end(), zhead, zhead + 2);
      crc = crc_of(crc, zhead, 2);
    }
    out.insert(out.end(), s.z.begin(), s.z.end());
    crc = static_cast<std::uint32_t>(crc32_combine(crc, s.crc, static_cast<z_off_t>(s.z.size())));
    if (last) {
      out.insert(out.end(), ztail, ztail + 4);
      crc = crc_of(crc, ztail, 4);
    }
    put_be32(out, crc);
  }
  put_chunk(out, "IEND", nullptr, 0);
  return R(std::move(out));
}

}  // namespace lv::imaging
