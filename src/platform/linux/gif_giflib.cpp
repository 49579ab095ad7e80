// GIF89a through giflib, writing through our own 8 KiB buffer into the file descriptor (emptied
// after every frame), with the graphic control extension written as our own four bytes.
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/recording_media.h"

namespace lv::platform {

namespace {

constexpr std::size_t kBufferSize = 8192;

struct FileBuffer {
  int fd = -1;
  std::array<std::uint8_t, kBufferSize> data{};
  std::size_t used = 0;
  bool failed = false;

  bool flush() {
    std::size_t off = 0;
    while (off < used && !failed) {
      ssize_t n = ::write(fd, data.data() + off, used - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        failed = true;
      else
        off += static_cast<std::size_t>(n);
    }
    used = 0;
    return !failed;
  }
  int put(const GifByteType* bytes, int len) {
    if (failed || len < 0) return 0;
    std::size_t n = static_cast<std::size_t>(len);
    for (std::size_t off = 0; off < n;) {
      if (used == data.size() && !flush()) return 0;
      std::size_t k = std::min(n - off, data.size() - used);
      std::memcpy(data.data() + used, bytes + off, k);
      used += k;
      off += k;
    }
    return len;
  }
};

int output(GifFileType* gif, const GifByteType* bytes, int len) {
  return static_cast<FileBuffer*>(gif->UserData)->put(bytes, len);
}

std::string gif_error(int code) {
  const char* s = GifErrorString(code);
  return s ? s : "unknown GIF error " + std::to_string(code);
}

int table_bits(std::size_t entries) {
  int bits = 1;
  while ((std::size_t{1} << bits) < entries && bits < 8) ++bits;
  return bits;
}

class GiflibStream : public GifStream {
 public:
  GiflibStream(std::unique_ptr<FileBuffer> buf, GifFileType* gif)
      : buf_(std::move(buf)), gif_(gif) {}
  ~GiflibStream() override { close(); }

  Status write_frame(const GifImage& im) override {
    if (!gif_) return err("stream closed");
    const auto& pal = *im.palette;
    const std::size_t entries = pal.size() / 3;
    if (entries == 0 || entries > 256) return err("palette of " + std::to_string(entries) + " entries");
    GifByteType gce[4];
    gce[0] = static_cast<GifByteType>((1 << 2) | (im.transparent ? 1 : 0));
    gce[1] = static_cast<GifByteType>(im.delay_cs & 0xFF);
    gce[2] = static_cast<GifByteType>(im.delay_cs >> 8);
    gce[3] = im.transparent ? im.transparent_index : 0;
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, gce) == GIF_ERROR)
      return err(gif_error(gif_->Error));
    const int bits = table_bits(entries);
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    if (!map) return err(gif_error(E_GIF_ERR_NOT_ENOUGH_MEM));
    for (std::size_t i = 0; i < entries; ++i)
      map->Colors[i] = {pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]};
    int rc = EGifPutImageDesc(gif_, im.left, im.top, im.width, im.height, false, map);
    GifFreeMapObject(map);
    if (rc == GIF_ERROR) return err(gif_error(gif_->Error));
    const int count = int(im.width) * int(im.height);
    if (EGifPutLine(gif_, const_cast<GifPixelType*>(im.indices), count) == GIF_ERROR)
      return err(gif_error(gif_->Error));
    // Each frame is in the file once it is written: what a crash leaves ends with whole frames.
    if (!buf_->flush()) return err(gif_error(E_GIF_ERR_WRITE_FAILED));
    return Status::success();
  }

  void close() override {
    if (!gif_) return;
    int err = 0;
    EGifCloseFile(gif_, &err);  // writes the trailer through the buffer, frees the stream
    gif_ = nullptr;
    buf_->flush();
    ::close(buf_->fd);
  }

 private:
  std::unique_ptr<FileBuffer> buf_;
  GifFileType* gif_;
};

}  // namespace

Result<std::unique_ptr<GifStream>> open_gif_stream(const std::filesystem::path& path, std::uint16_t width,
                                                   std::uint16_t height) {
  auto buf = std::make_unique<FileBuffer>();
  // A new private file: never one that exists, never through a symbolic link.
  buf->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (buf->fd < 0) return err("create output: " + std::error_code(errno, std::generic_category()).message());
  int gif_err = 0;
  GifFileType* gif = EGifOpen(buf.get(), output, &gif_err);
  if (!gif) {
    ::close(buf->fd);
    return err("EGifOpen: " + gif_error(gif_err));
  }
  EGifSetGifVersion(gif, true);
  auto fail = [&](std::string label) -> Result<std::unique_ptr<GifStream>> {
    Error e = err(label + ": " + gif_error(gif->Error));
    EGifCloseFile(gif, &gif_err);
    ::close(buf->fd);
    return e;
  };
  ColorMapObject* global = GifMakeMapObject(2, nullptr);  // two black entries
  if (!global) return fail("GifMakeMapObject");
  // Colour resolution 1 with a two-entry table gives the packed field 0x80.
  int rc = EGifPutScreenDesc(gif, width, height, 1, 0, global);
  GifFreeMapObject(global);
  if (rc == GIF_ERROR) return fail("EGifPutScreenDesc");
  static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType loop[] = {1, 0, 0};  // loop count 0: for ever
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof app, app) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif) == GIF_ERROR)
    return fail("set_repeat");
  return std::unique_ptr<GifStream>(std::make_unique<GiflibStream>(std::move(buf), gif));
}

}  // namespace lv::platform
