/*
 * Decodes PNG, JPEG and GIF bytes into tightly packed RGBA images, writes PNG and JPEG, and crops,
 * scales and blends pixels. A decoder checks the signature first, then the dimensions against
 * kMaxPixels, and only then allocates the pixels, so a header claiming a huge image is refused
 * early. Decoding and encoding report failure as an error text, while the size and duration
 * queries answer nullopt or 0. Library handles live for one call and are released on the error
 * returns as well; nothing here is kept between calls.
 */
#include "imaging/image.h"

#include "imaging/png_encode.h"

#include "core/files.h"

#include <png.h>
#include <gif_lib.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace lv::imaging {

namespace {

// A read cursor over bytes the caller owns; it must outlive the libpng reads, since libpng holds a
// pointer to it. pos never passes size.
struct PngReadBuffer {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

void png_read_cb(png_structp png, png_bytep out, png_size_t len) {
  auto* b = static_cast<PngReadBuffer*>(png_get_io_ptr(png));
  // libpng wants exactly len bytes or an error. png_error does not return, so the copy below runs
  // only when the bytes are there.
  if (b->pos + len > b->size) png_error(png, "truncated");
  std::memcpy(out, b->data + b->pos, len);
  b->pos += len;
}

// libpng reports errors through longjmp; keep it out of C++ frames by doing all work
// that can fail inside one C-style function with no destructors pending.
void png_error_cb(png_structp png, png_const_charp msg) {
  // The error pointer is the string given to png_create_read_struct. The text has to be stored
  // before the jump, because this function must not return to libpng.
  auto* err = static_cast<std::string*>(png_get_error_ptr(png));
  if (err) *err = msg ? msg : "png error";
  png_longjmp(png, 1);
}
void png_warn_cb(png_structp, png_const_charp) {}

bool decode_png_raw(const std::uint8_t* data, std::size_t size, Image* img, std::string* err) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, err, png_error_cb, png_warn_cb);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngReadBuffer rb{data, size, 0};
  // A libpng error in any call below lands here a second time with a nonzero value. The reader is
  // then destroyed and the caller finds the message in *err.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &rb, png_read_cb);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info);
  png_uint_32 h = png_get_image_height(png, info);
  // The product is formed in 64 bits, since two 32-bit sides can overflow 32 bits: 65536 x 65536
  // would wrap to 0 and pass.
  if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > kMaxPixels) {
    *err = "decode: image too large";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // These transformations bring each PNG colour type to four 8-bit channels: palettes and
  // low-depth gray are expanded, 16-bit samples cut to 8, gray spread to RGB, and 0xff alpha added
  // where there is none. The buffer of w * h * 4 bytes relies on this; without one of them rows
  // could have another length.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  // Gives 7 passes for an interlaced file and 1 otherwise. It must come before
  // png_read_update_info, which fixes the row layout for the reads.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  img->width = static_cast<int>(w);
  img->height = static_cast<int>(h);
  img->rgba.resize(static_cast<std::size_t>(w) * h * 4);
  // Row by row into the image (each pass over all rows for an interlaced one): a table of
  // row pointers made here would be lost when a bad row jumps back to the setjmp above.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, img->pixel(0, static_cast<int>(y)), nullptr);
  // Reads on to the end of the file, so damage after the last row also fails the decode.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

bool is_png(std::span<const std::uint8_t> b) {
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}

bool is_jpeg(std::span<const std::uint8_t> b) {
  return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

// Relies on IHDR being the first chunk: 8 signature bytes, 4 of length and 4 of type put the
// big-endian width at offset 16 and the height at 20. Bytes 00 00 07 80 give 1920. Values that do
// not fit a positive int give nullopt, but kMaxPixels is not applied here.
std::optional<std::pair<int, int>> png_size(std::span<const std::uint8_t> b) {
  if (!is_png(b) || b.size() < 24) return std::nullopt;
  auto be32 = [&](std::size_t o) {
    return (std::uint32_t(b[o]) << 24) | (std::uint32_t(b[o + 1]) << 16) |
           (std::uint32_t(b[o + 2]) << 8) | std::uint32_t(b[o + 3]);
  };
  std::uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  return std::make_pair(static_cast<int>(w), static_cast<int>(h));
}

Result<std::vector<std::uint8_t>> encode_png(const Image& img) {
  return encode_png_with(img, PngEncodeOptions{PngColour::Rgba});
}

Result<std::vector<std::uint8_t>> encode_png_rgb(const Image& img) {
  return encode_png_with(img, PngEncodeOptions{PngColour::Rgb});
}

Result<std::vector<std::uint8_t>> encode_png_gray(std::span<const std::uint8_t> gray, int width,
                                                  int height) {
  // The 1 is the thread count, which keeps the work on the calling thread.
  return encode_png_pixels(gray, width, height, PngEncodeOptions{PngColour::Gray, 1});
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Image& img, int quality) {
  if (img.empty()) return err("encode: empty image");
  tjhandle h = tjInitCompress();
  if (!h) return err("jpeg: init failed");
  // A null buffer makes TurboJPEG allocate the output itself, so it must be released with tjFree
  // after the bytes are copied out.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // Pitch 0 means rows without padding, as Image stores them. Alpha is not written, and a quality
  // outside 1 to 100 is clamped, so 0 counts as 1 and 150 as 100.
  int rc = tjCompress2(h, img.rgba.data(), img.width, 0, img.height, TJPF_RGBA, &buf, &size,
                       TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
  using R = Result<std::vector<std::uint8_t>>;
  // The error text belongs to the handle, so it is copied into the result before tjDestroy.
  R r = rc != 0 ? R(err(std::string("jpeg: ") + tjGetErrorStr2(h)))
                : R(std::vector<std::uint8_t>(buf, buf + size));
  if (buf) tjFree(buf);
  tjDestroy(h);
  return r;
}

// A GIF gives nullopt here, as does any other format that is not PNG or JPEG. The JPEG size comes
// from TurboJPEG's header parser because its place in the file is not fixed.
std::optional<std::pair<int, int>> image_size(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return png_size(bytes);
  if (!is_jpeg(bytes)) return std::nullopt;
  tjhandle h = tjInitDecompress();
  if (!h) return std::nullopt;
  int w = 0, hgt = 0, sub = 0, cs = 0;
  std::optional<std::pair<int, int>> r;
  if (tjDecompressHeader3(h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &hgt, &sub, &cs) == 0 &&
      w > 0 && hgt > 0)
    r = std::make_pair(w, hgt);
  tjDestroy(h);
  return r;
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  if (!is_png(bytes)) return err("decode: not a PNG");
  Image img;
  std::string why = "decode failed";
  if (!decode_png_raw(bytes.data(), bytes.size(), &img, &why))
    return err(why.rfind("decode:", 0) == 0 ? why : "decode: " + why);
  return Result<Image>(std::move(img));
}

Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes) {
  if (!is_jpeg(bytes)) return err("decode: not a JPEG");
  tjhandle h = tjInitDecompress();
  if (!h) return err("decode: jpeg init failed");
  // The lambda gathers the early returns so that the single tjDestroy after it covers them all;
  // the error texts are copied to strings while the handle still exists.
  auto r = [&]() -> Result<Image> {
    int w = 0, hgt = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &hgt,
                            &sub, &cs) != 0)
      return err(std::string("decode: ") + tjGetErrorStr2(h));
    if (w <= 0 || hgt <= 0 || static_cast<std::uint64_t>(w) * hgt > kMaxPixels)
      return err("decode: image too large");
    Image img(w, hgt);
    if (tjDecompress2(h, bytes.data(), static_cast<unsigned long>(bytes.size()), img.rgba.data(),
                      w, 0, hgt, TJPF_RGBA, 0) != 0)
      return err(std::string("decode: ") + tjGetErrorStr2(h));
    return img;
  }();
  tjDestroy(h);
  return r;
}

bool is_gif(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 6 && std::memcmp(bytes.data(), "GIF8", 4) == 0 && (bytes[4] == '7' || bytes[4] == '9') &&
         bytes[5] == 'a';
}

namespace {

struct GifInput {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int read_gif_bytes(GifFileType* f, GifByteType* out, int n) {
  auto* in = static_cast<GifInput*>(f->UserData);
  // At most the remaining bytes are given. A short count is how giflib learns that the input has
  // ended, and since at never exceeds the size the subtraction cannot wrap.
  std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), in->bytes.size() - in->at);
  std::memcpy(out, in->bytes.data() + in->at, take);
  in->at += take;
  return static_cast<int>(take);
}

// giflib's text of an error code; it has none (a null pointer) for some of the codes a
// damaged file leaves.
std::string gif_error_text(int code) {
  const char* text = GifErrorString(code);
  return std::string("decode: ") + (text ? text : "GIF error " + std::to_string(code));
}

}  // namespace

Result<Image> decode_gif(std::span<const std::uint8_t> bytes) {
  if (!is_gif(bytes)) return err("decode: not a GIF");
  GifInput in{bytes};
  int error = 0;
  GifFileType* f = DGifOpen(&in, read_gif_bytes, &error);
  if (!f) return err(gif_error_text(error));
  // Closes the giflib handle on each return below. The frame description and colour maps used
  // later belong to the handle, so they stay valid until then.
  struct Close {
    GifFileType* f;
    ~Close() { DGifCloseFile(f, nullptr); }
  } close{f};
  const int w = f->SWidth, h = f->SHeight;
  auto too_large = [](long long a, long long b) { return a <= 0 || b <= 0 || static_cast<std::uint64_t>(a * b) > kMaxPixels; };
  if (too_large(w, h)) return err("decode: image too large");
  auto gif_error = [&] { return err(gif_error_text(f->Error)); };
  // Records up to the first frame only; a frame's size is checked before its rows are read.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(f, &type) != GIF_OK) return gif_error();
    if (type == TERMINATE_RECORD_TYPE) return err("decode: GIF without a frame");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(f, &code, &ext) != GIF_OK) return gif_error();
      // ext[0] is the length of the sub-block and its data starts at ext + 1; a graphic control
      // block needs 4 bytes. If several come before the frame, the last one that parses decides
      // the transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read to the end, or the next record type would be taken
      // from the middle of the extension.
      while (ext)
        if (DGifGetExtensionNext(f, &ext) != GIF_OK) return gif_error();
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(f) != GIF_OK) return gif_error();
    break;
  }
  const GifImageDesc& d = f->Image;
  // The frame has its own size, separate from the logical screen checked above, and the raster is
  // allocated from it.
  if (too_large(d.Width, d.Height)) return err("decode: image too large");
  // A frame's own colour map takes precedence over the file's global one.
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : f->SColorMap;
  if (!map) return err("decode: GIF without a colour map");
  std::vector<GifPixelType> raster(static_cast<std::size_t>(d.Width) * d.Height);
  auto row_at = [&](int y) { return raster.data() + static_cast<std::size_t>(y) * d.Width; };
  if (d.Interlace) {
    // Interlaced rows are stored in four passes. With a height of 10 they arrive as 0, 8, then 4,
    // then 2, 6, then 1, 3, 5, 7, 9, and each is put straight in its final place.
    static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < d.Height; y += step[pass])
        if (DGifGetLine(f, row_at(y), d.Width) != GIF_OK) return gif_error();
  } else {
    for (int y = 0; y < d.Height; ++y)
      if (DGifGetLine(f, row_at(y), d.Width) != GIF_OK) return gif_error();
  }
  // The first frame on a transparent canvas of the logical screen's size.
  Image img(w, h);
  for (int y = 0; y < d.Height; ++y) {
    int cy = d.Top + y;
    // A frame may reach outside the logical screen; the part that does is dropped.
    if (cy < 0 || cy >= h) continue;
    for (int x = 0; x < d.Width; ++x) {
      int cx = d.Left + x;
      if (cx < 0 || cx >= w) continue;
      int index = row_at(y)[x];
      // Pixels skipped here keep the canvas's zero bytes, so an index beyond the colour map ends
      // up transparent instead of reading past the map.
      if (index == transparent || index >= map->ColorCount) continue;
      const GifColorType& c = map->Colors[index];
      std::uint8_t* p = img.pixel(cx, cy);
      p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
    }
  }
  return Result<Image>(std::move(img));
}

namespace {

// Every frame is decoded, so that a file whose image data is damaged counts as undecodable;
// a frame's delay is that of the graphic control block before it. Reads the input once, in
// order, holding one row at a time.
double gif_duration_of(GifFileType* f) {
  struct Close {
    GifFileType* f;
    ~Close() { DGifCloseFile(f, nullptr); }
  } close{f};
  std::uint64_t total_cs = 0, delay_cs = 0;
  std::vector<GifPixelType> row;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(f, &type) != GIF_OK) return 0.0;
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(f, &code, &ext) != GIF_OK) return 0.0;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) delay_cs = static_cast<std::uint64_t>(std::max(gcb.DelayTime, 0));
      }
      while (ext)
        if (DGifGetExtensionNext(f, &ext) != GIF_OK) return 0.0;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(f) != GIF_OK) return 0.0;
    const GifImageDesc& d = f->Image;
    if (d.Width <= 0 || d.Height <= 0) return 0.0;
    row.resize(static_cast<std::size_t>(d.Width));
    // Rows are discarded after decoding, so the same buffer serves each of them and interlacing
    // needs no reordering.
    for (int y = 0; y < d.Height; ++y)
      if (DGifGetLine(f, row.data(), d.Width) != GIF_OK) return 0.0;
    // The delay is spent on this frame and reset, so a frame without its own control block adds
    // nothing. Delays of 10 and 20 give 30 hundredths, or 0.3 s.
    total_cs += delay_cs;
    delay_cs = 0;
  }
  return static_cast<double>(total_cs) / 100.0;
}

// A file read in order through a small buffer.
struct GifFileInput {
  int fd = -1;
  std::uint8_t buf[64 * 1024];
  std::size_t at = 0, end = 0;
};

int read_gif_file(GifFileType* f, GifByteType* out, int n) {
  auto* in = static_cast<GifFileInput*>(f->UserData);
  int given = 0;
  while (given < n) {
    // Refills only when the buffer is used up, and goes on until n bytes are given, since one read
    // may return fewer. An interrupted read is retried; the end of the file or an error leaves a
    // short count.
    if (in->at == in->end) {
      ssize_t r = ::read(in->fd, in->buf, sizeof in->buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      in->at = 0;
      in->end = static_cast<std::size_t>(r);
    }
    std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n - given), in->end - in->at);
    std::memcpy(out + given, in->buf + in->at, take);
    in->at += take;
    given += static_cast<int>(take);
  }
  return given;
}

}  // namespace

double gif_duration_secs(std::span<const std::uint8_t> bytes) {
  if (!is_gif(bytes)) return 0.0;
  GifInput in{bytes};
  int error = 0;
  GifFileType* f = DGifOpen(&in, read_gif_bytes, &error);
  if (!f) return 0.0;
  return gif_duration_of(f);
}

double gif_file_duration_secs(const std::filesystem::path& path) {
  // A regular file only (a FIFO would never end), streamed: its size costs time, not memory.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0.0;
  struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0.0;
  // On the heap because of its 64 KiB buffer.
  auto in = std::make_unique<GifFileInput>();
  in->fd = fd;
  std::uint8_t head[6];
  // pread leaves the file offset at 0, so giflib still reads the signature from the start.
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || !is_gif(head)) return 0.0;
  int error = 0;
  GifFileType* f = DGifOpen(in.get(), read_gif_file, &error);
  if (!f) return 0.0;
  return gif_duration_of(f);
}

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  if (is_jpeg(bytes)) return decode_jpeg(bytes);
  if (is_gif(bytes)) return decode_gif(bytes);
  return err("decode: unknown image format");
}

Image crop(const Image& img, int x, int y, int w, int h) {
  // The edges are computed in 64 bits so that x + w cannot overflow. With x = -5 and w = 20 on an
  // image 100 wide, columns 0 to 14 remain; a negative size or a region wholly outside gives an
  // empty image.
  long long x0 = std::max(0, x), y0 = std::max(0, y);
  long long x1 = std::min<long long>(img.width, static_cast<long long>(x) + w);
  long long y1 = std::min<long long>(img.height, static_cast<long long>(y) + h);
  if (x1 <= x0 || y1 <= y0) return Image();
  Image out(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
  for (long long row = y0; row < y1; ++row)
    std::memcpy(out.pixel(0, static_cast<int>(row - y0)),
                img.pixel(static_cast<int>(x0), static_cast<int>(row)), out.stride());
  return out;
}

Image resize(const Image& img, int w, int h) {
  if (img.empty() || w <= 0 || h <= 0) return Image();
  if (w == img.width && h == img.height) return img;
  Image out(w, h);
  // Only when neither side grows; if one side grows and the other shrinks, the bilinear path
  // handles both.
  if (w <= img.width && h <= img.height) {
    // Area averaging: each output pixel is the mean of the source box it covers.
    for (int oy = 0; oy < h; ++oy) {
      // Neighbouring boxes share their edges, so no source row is missed or counted twice. Going
      // from 5 rows to 2, the boxes are rows 0 to 1 and rows 2 to 4.
      int sy0 = static_cast<int>(static_cast<long long>(oy) * img.height / h);
      int sy1 = std::max(sy0 + 1, static_cast<int>(static_cast<long long>(oy + 1) * img.height / h));
      for (int ox = 0; ox < w; ++ox) {
        int sx0 = static_cast<int>(static_cast<long long>(ox) * img.width / w);
        int sx1 = std::max(sx0 + 1, static_cast<int>(static_cast<long long>(ox + 1) * img.width / w));
        std::uint64_t acc[4] = {0, 0, 0, 0};
        for (int sy = sy0; sy < sy1; ++sy) {
          const std::uint8_t* p = img.pixel(sx0, sy);
          for (int sx = sx0; sx < sx1; ++sx, p += 4)
            for (int c = 0; c < 4; ++c) acc[c] += p[c];
        }
        std::uint64_t n = static_cast<std::uint64_t>(sy1 - sy0) * (sx1 - sx0);
        std::uint8_t* o = out.pixel(ox, oy);
        // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives 9 / 4 = 2, where plain
        // division would give 1.
        for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>((acc[c] + n / 2) / n);
      }
    }
    return out;
  }
  // Bilinear for enlargements.
  for (int oy = 0; oy < h; ++oy) {
    // Maps pixel centres onto each other, hence the two halves. Enlarging 2 rows to 4 gives -0.25,
    // 0.25, 0.75 and 1.25: the first is raised to 0, and for the last both y0 and y1 are row 1, so
    // the edge row is repeated.
    double fy = std::max(0.0, (oy + 0.5) * img.height / h - 0.5);
    int y0 = std::min(static_cast<int>(fy), img.height - 1);
    int y1 = std::min(y0 + 1, img.height - 1);
    double ty = fy - y0;
    for (int ox = 0; ox < w; ++ox) {
      double fx = std::max(0.0, (ox + 0.5) * img.width / w - 0.5);
      int x0 = std::min(static_cast<int>(fx), img.width - 1);
      int x1 = std::min(x0 + 1, img.width - 1);
      double tx = fx - x0;
      const std::uint8_t *a = img.pixel(x0, y0), *b = img.pixel(x1, y0), *c = img.pixel(x0, y1),
                         *d = img.pixel(x1, y1);
      std::uint8_t* o = out.pixel(ox, oy);
      for (int k = 0; k < 4; ++k) {
        double v = (a[k] * (1 - tx) + b[k] * tx) * (1 - ty) + (c[k] * (1 - tx) + d[k] * tx) * ty;
        o[k] = static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
      }
    }
  }
  return out;
}

// The smaller of the two ratios is used, so both sides fit: 4000 x 3000 into 1000 x 1000 scales by
// 0.25 to 1000 x 750. A very thin image keeps at least one pixel: 10000 x 2 into 100 x 100 becomes
// 100 x 1.
Image fit_within(const Image& img, int max_w, int max_h) {
  if (img.empty() || max_w <= 0 || max_h <= 0) return Image();
  if (img.width <= max_w && img.height <= max_h) return img;
  double s = std::min(static_cast<double>(max_w) / img.width, static_cast<double>(max_h) / img.height);
  int w = std::max(1, static_cast<int>(img.width * s + 0.5));
  int h = std::max(1, static_cast<int>(img.height * s + 0.5));
  return resize(img, std::min(w, max_w), std::min(h, max_h));
}

// Changes base in place and never its size; parts of top that fall outside are skipped, so x and y
// may be negative. Colours are stored without alpha multiplied in.
void composite_over(Image& base, const Image& top, int x, int y) {
  for (int ty = 0; ty < top.height; ++ty) {
    int by = y + ty;
    if (by < 0 || by >= base.height) continue;
    for (int tx = 0; tx < top.width; ++tx) {
      int bx = x + tx;
      if (bx < 0 || bx >= base.width) continue;
      const std::uint8_t* s = top.pixel(tx, ty);
      std::uint8_t* d = base.pixel(bx, by);
      unsigned a = s[3];
      if (a == 0) continue;
      // Opaque pixels replace the base outright, with the same outcome as the blend but no
      // arithmetic.
      if (a == 255) {
        std::memcpy(d, s, 4);
        continue;
      }
      unsigned da = d[3];
      unsigned out_a = a + da * (255 - a) / 255;
      for (int c = 0; c < 3; ++c) {
        // Over an opaque base the result is a plain weighted mean: 200 at alpha 128 over 100 gives
        // (25600 + 12700) / 255 = 150.
        unsigned v = (s[c] * a + d[c] * da * (255 - a) / 255);
        d[c] = static_cast<std::uint8_t>(out_a ? v / out_a : 0);
      }
      d[3] = static_cast<std::uint8_t>(out_a);
    }
  }
}

}  // namespace lv::imaging
