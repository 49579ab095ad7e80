#pragma once
// Captures, files and text on the desktop clipboard, offered in every form other programs
// paste: image/png (with a 96-dpi pHYs chunk), image/bmp for older programs, and file
// references (text/uri-list, x-special/gnome-copied-files) for file managers.
// The success and per-format lines go to standard output, never to the log.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "output/png_output.h"
#include "platform/clipboard.h"

namespace lv::output {

// Building blocks, byte for byte.
// The PNG with a pHYs chunk of 3780 px/m on both axes inserted after IHDR; data that does
// not start with a PNG signature and IHDR, or already has a pHYs chunk, comes back unchanged.
Bytes add_png_dpi_chunk(const Bytes& png);
// A 40-byte BITMAPINFOHEADER (top-down, 24 bpp, 3780 px/m) and the rows in B, G, R order,
// translucent pixels blended onto white, each row padded with zeros to a multiple of 4.
Bytes rgba_to_dib(const imaging::Image& img);
// The DIB as a .bmp file: the 14-byte file header ("BM", size, 0, 54) before it.
Bytes dib_to_bmp(const Bytes& dib);
// "file://…" of an absolute path, percent-encoded.
std::string file_uri(const std::string& path);
// text/uri-list: the URI and CR LF. x-special/gnome-copied-files: "copy\n" and the URI.
Bytes uri_list(const std::string& path);
Bytes gnome_copied_files(const std::string& path);

// The clipboard's error texts: "OpenClipboard: " + detail, or "EmptyClipboard failed".
std::string clipboard_error_text(const platform::ClipboardError& e);

// A saved image file: image/bmp and image/png, and with `with_file_refs` the two file
// reference forms first. A PNG file's own bytes are used (with the pHYs chunk); a JPEG is
// decoded and offered as PNG; a file that decodes as neither is offered as a file
// reference only. Errors: "file not found: " + path, "file read failed: " + text and the
// clipboard's texts.
Status copy_image_file_to_clipboard(platform::Clipboard& clip, const std::string& path, bool with_file_refs);

// A PNG file just written from `png` (those very bytes, width x height pixels): the same
// targets as above, without reading or decoding the file again.
Status copy_png_file_to_clipboard(platform::Clipboard& clip, const std::string& path, const Bytes& png, int width,
                                  int height, bool with_file_refs);

// Pixels without a file: image/bmp and image/png. Returns the PNG data placed (with pHYs).
// Errors: "rgba size mismatch", the encoder's text and the clipboard's texts.
Result<Bytes> copy_rgba_to_clipboard(platform::Clipboard& clip, PixelBytes rgba, std::uint32_t width,
                                     std::uint32_t height);

// Any file as a file reference only. Errors: "file not found: " + path and the clipboard's.
Status copy_file_to_clipboard(platform::Clipboard& clip, const std::string& path);

// Text, offered as UTF8_STRING, text/plain;charset=utf-8 and the other text types.
Status set_clipboard_text(platform::Clipboard& clip, const std::string& utf8);

// Hands the clipboard to a clipboard manager before the process quits (bounded wait), so
// the last capture can still be pasted afterwards. False when nothing was stored.
bool hand_off_clipboard_for_exit(platform::Clipboard& clip);

}  // namespace lv::output
