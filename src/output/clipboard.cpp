/*
 * Turns images, paths and text into clipboard targets and offers them through the platform
 * clipboard. Image files are read and decoded first, and bytes that are not PNG are encoded again;
 * both ways then meet in copy_png_file_to_clipboard, while bare pixels are encoded and offered
 * without a path. The PNG bytes are shared between the image/png target and the image/bmp one,
 * which decodes them and goes through rgba_to_dib and dib_to_bmp only on request.
 */
#include "output/clipboard.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/files.h"
#include "core/task_runtime.h"

namespace lv::output {

namespace {

constexpr std::uint32_t kPelsPerMeter = 3780;  // about 96 dpi
constexpr auto kHandOffWait = std::chrono::seconds(3);

void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_le16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

// The CRC that PNG chunks carry, taken a byte at a time. The table is built on the first call and
// kept for later ones.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Walks the chunks from offset 8, just after the signature. The loop condition keeps both the
// length and the type inside the data, so a truncated file ends the walk with false.
bool has_chunk(const Bytes& png, const char* type) {
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    std::uint32_t len = (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
                        (std::uint32_t(png[at + 2]) << 8) | std::uint32_t(png[at + 3]);
    if (std::memcmp(png.data() + at + 4, type, 4) == 0) return true;
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) return false;  // pHYs comes before
    // Length, type and CRC take 12 bytes around the data: an IHDR of 13 data bytes at 8 leads to
    // the next chunk at 33.
    at += 12 + static_cast<std::size_t>(len);
  }
  return false;
}

// Asks about the name itself without following a symbolic link, so a link whose target is gone
// still counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::shared_ptr<const Bytes> share(Bytes b) {
  return std::make_shared<const Bytes>(std::move(b));
}

// image/bmp is built only when a paste asks for it (rarely), from the PNG kept anyway.
platform::ClipboardTarget bmp_target(std::shared_ptr<const Bytes> png) {
  // The lambda holds its own reference to the PNG, so the bytes are still there when a paste comes
  // long after the copy returned.
  return {"image/bmp", nullptr, [png]() -> std::optional<Bytes> {
            auto img = imaging::decode_png(*png);
            if (!img) {
              std::cout << "[clipboard] image/bmp build failed" << std::endl;
              return std::nullopt;
            }
            return dib_to_bmp(rgba_to_dib(*img));
          }};
}

std::vector<platform::ClipboardTarget> file_ref_targets(const std::string& path) {
  return {{"text/uri-list", share(uri_list(path)), nullptr},
          {"x-special/gnome-copied-files", share(gnome_copied_files(path)), nullptr}};
}

std::string megapixels(std::uint64_t w, std::uint64_t h) {
  // Formatted without the C locale: the user's may write a decimal comma.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(w * h) / 1'000'000.0,
                         std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

}  // namespace

Bytes add_png_dpi_chunk(const Bytes& png) {
  // 33 bytes are the signature (8) and a whole IHDR chunk (4 + 4 + 13 + 4). The size test comes
  // first because the IHDR comparison and the split below rely on it.
  if (png.size() < 33 || !imaging::is_png(png) || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return png;
  if (has_chunk(png, "pHYs")) return png;  // one pHYs only
  // 21 bytes: length 4, type 4, data 9, CRC 4. The data are two densities and a unit byte, where 1
  // means the metre.
  Bytes chunk(21, 0);
  put_be32(chunk, 0, 9);
  std::memcpy(chunk.data() + 4, "pHYs", 4);
  put_be32(chunk, 8, kPelsPerMeter);
  put_be32(chunk, 12, kPelsPerMeter);
  chunk[16] = 1;
  // The CRC covers type and data (4 + 9 = 13 bytes) but not the length, so it is taken after both
  // are filled in.
  put_be32(chunk, 17, crc32(chunk.data() + 4, 13));
  Bytes out;
  out.reserve(png.size() + chunk.size());
  out.insert(out.end(), png.begin(), png.begin() + 33);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

Bytes rgba_to_dib(const imaging::Image& img) {
  // A negative size counts as 0, since converted to size_t as it is it would become enormous.
  const std::size_t w = static_cast<std::size_t>(std::max(img.width, 0));
  const std::size_t h = static_cast<std::size_t>(std::max(img.height, 0));
  // Rounds up to a multiple of 4: a width of 5 needs 15 bytes and gets 16. The padding is already
  // zero from the buffer's construction.
  const std::size_t stride = (w * 3 + 3) / 4 * 4;
  Bytes out(40 + stride * h, 0);
  put_le32(out, 0, 40);
  put_le32(out, 4, static_cast<std::uint32_t>(w));
  // A negative height marks the rows as running from top to bottom, the order the source has, so
  // no row needs flipping.
  put_le32(out, 8, static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)));
  put_le16(out, 12, 1);
  put_le16(out, 14, 24);
  put_le32(out, 24, kPelsPerMeter);
  put_le32(out, 28, kPelsPerMeter);
  // With too few pixels the result keeps its full size and header, but its rows stay zero, which
  // is black.
  if (img.rgba.size() < w * h * 4) return out;
  auto rows = [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* src = img.rgba.data() + y * w * 4;
      std::uint8_t* dst = out.data() + 40 + y * stride;
      for (std::size_t x = 0; x < w; ++x, src += 4, dst += 3) {
        // Each channel is (c * a + 255 * (255 - a)) / 255. Opaque pixels keep their value, fully
        // transparent ones become 255, and black at alpha 128 gives 32385 / 255 = 127.
        const unsigned a = src[3], white = 255 * (255 - a);
        dst[0] = static_cast<std::uint8_t>((src[2] * a + white) / 255);
        dst[1] = static_cast<std::uint8_t>((src[1] * a + white) / 255);
        dst[2] = static_cast<std::uint8_t>((src[0] * a + white) / 255);
      }
    }
  };
  // Rows are independent: large images are split over the worker pool in bands of rows.
  const std::size_t workers =
      w * h >= 1'000'000 ? std::min<std::size_t>(usable_cores(), 8) : 1;
  // Rounded up so the bands cover the last rows: 1001 rows over 8 workers make bands of 126, the
  // last one 119 long. Bands do not overlap, so the workers write without a lock.
  const std::size_t per = (h + workers - 1) / workers;
  parallel_for(workers, workers - 1, [&](std::size_t i) {
    const std::size_t y0 = i * per, y1 = std::min(h, y0 + per);
    // Rounding up can leave the last workers without rows: 9 rows over 8 workers give bands of 2,
    // and the sixth would start at row 10.
    if (y0 < y1) rows(y0, y1);
  });
  return out;
}

Bytes dib_to_bmp(const Bytes& dib) {
  Bytes out(14 + dib.size(), 0);
  out[0] = 'B';
  out[1] = 'M';
  put_le32(out, 2, static_cast<std::uint32_t>(out.size()));
  // The pixels start after both headers, 14 + 40 = 54; this holds only for a DIB with a 40-byte
  // header and no palette, as rgba_to_dib makes it.
  put_le32(out, 10, 54);
  std::memcpy(out.data() + 14, dib.data(), dib.size());
  return out;
}

std::string file_uri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // Works on bytes, not characters: a space becomes %20 and a UTF-8 "é" becomes %C3%A9. The byte
  // is unsigned so that the shift below gives an index from 0 to 15.
  for (unsigned char c : path) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Bytes uri_list(const std::string& path) {
  std::string s = file_uri(path) + "\r\n";
  return Bytes(s.begin(), s.end());
}

Bytes gnome_copied_files(const std::string& path) {
  std::string s = "copy\n" + file_uri(path);
  return Bytes(s.begin(), s.end());
}

std::string clipboard_error_text(const platform::ClipboardError& e) {
  if (e.step == platform::ClipboardError::Step::Open) return "OpenClipboard: " + e.detail;
  return "EmptyClipboard failed";
}

Status copy_image_file_to_clipboard(platform::Clipboard& clip, const std::string& path, bool with_file_refs) {
  if (!exists(path)) return err("file not found: " + path);
  // A regular file of image size only: a device or FIFO under a library name is never read.
  Bytes file;
  files::ReadOptions opt;
  opt.max_bytes = files::kMaxImageFileBytes;
  if (auto e = files::read_regular_file(path, opt, file); !e) return err("file read failed: " + e.error().text);

  // By content, not by name: only real PNG bytes go under image/png as they are.
  auto img = imaging::decode_image(file);
  if (!img) {
    // The references are offered here even when with_file_refs is false, because there is no image
    // form to offer instead.
    if (auto s = clip.offer(file_ref_targets(path)); !s)
      return err(clipboard_error_text(s.error()));
    std::cout << "[clipboard] HDROP-only inject OK: " << path << std::endl;
    return Status::success();
  }
  const int w = img->width, h = img->height;
  if (imaging::is_png(file)) {
    *img = {};  // the RGBA is rebuilt from the PNG if a paste wants a bitmap
    return copy_png_file_to_clipboard(clip, path, file, w, h, with_file_refs);
  }
  // Only the image targets carry the new PNG; the file references still name the original file.
  auto enc = output::encode_png(*img);
  if (!enc) return err(enc.error());
  *img = {};
  return copy_png_file_to_clipboard(clip, path, *enc, w, h, with_file_refs);
}

Status copy_png_file_to_clipboard(platform::Clipboard& clip, const std::string& path, const Bytes& png, int w,
                                  int h, bool with_file_refs) {
  if (!exists(path)) return err("file not found: " + path);
  std::vector<platform::ClipboardTarget> targets;
  if (with_file_refs) targets = file_ref_targets(path);
  auto shared_png = share(add_png_dpi_chunk(png));
  targets.push_back(bmp_target(shared_png));
  targets.push_back({"image/png", shared_png, nullptr});
  if (auto s = clip.offer(std::move(targets)); !s)
    return err(clipboard_error_text(s.error()));
  std::cout << "[clipboard] " << (with_file_refs ? 7 : 5) << "-format inject OK (" << w << "×" << h
            << ", " << megapixels(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))
            << "M px): " << path << std::endl;
  return Status::success();
}

Result<Bytes> copy_rgba_to_clipboard(platform::Clipboard& clip, PixelBytes rgba, std::uint32_t width,
                                     std::uint32_t height) {
  const std::uint64_t need = static_cast<std::uint64_t>(width) * height * 4;
  // The side limits also guard the product: with both sides at most 0x7fffffff, width * height * 4
  // fits in 64 bits, and both fit the int fields of Image.
  if (rgba.size() != need || width > 0x7fffffff || height > 0x7fffffff)
    return err("rgba size mismatch");
  imaging::Image img;
  img.width = static_cast<int>(width);
  img.height = static_cast<int>(height);
  img.rgba = std::move(rgba);
  auto enc = output::encode_png(img);
  if (!enc) return err(enc.error());
  Bytes png = add_png_dpi_chunk(*enc);
  // Shares a copy, since png itself goes back to the caller while the clipboard keeps its own
  // bytes.
  auto shared_png = share(png);
  std::vector<platform::ClipboardTarget> targets;
  targets.push_back(bmp_target(shared_png));
  targets.push_back({"image/png", shared_png, nullptr});
  if (auto s = clip.offer(std::move(targets)); !s)
    return err(clipboard_error_text(s.error()));
  return png;
}

Status copy_file_to_clipboard(platform::Clipboard& clip, const std::string& path) {
  if (!exists(path)) return err("file not found: " + path);
  if (auto s = clip.offer(file_ref_targets(path)); !s)
    return err(clipboard_error_text(s.error()));
  std::cout << "[clipboard] HDROP-only inject OK: " << path << std::endl;
  return Status::success();
}

Status set_clipboard_text(platform::Clipboard& clip, const std::string& utf8) {
  if (auto s = clip.offer_text(utf8); !s) return err(clipboard_error_text(s.error()));
  return Status::success();
}

bool hand_off_clipboard_for_exit(platform::Clipboard& clip) {
  return clip.store_for_exit(kHandOffWait);
}

}  // namespace lv::output
