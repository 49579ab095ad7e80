#pragma once
// Finished captures as PNG data and files: encoding (RGB when fully opaque), writing without
// ever leaving a truncated file, and saving under a new time-stamped name.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "imaging/image.h"

namespace lv::output {

using Bytes = std::vector<std::uint8_t>;

// True when every alpha byte is 255.
bool fully_opaque(const imaging::Image& img);

// PNG bytes: colour type 2 when fully opaque, else 6; no pHYs, ICC or EXIF chunk.
Result<Bytes> encode_png(const imaging::Image& img);

// Encodes and writes `path` through a temporary file in the same folder renamed into place:
// an existing file is replaced only by a complete one.
Status write_png(const std::filesystem::path& path, const imaging::Image& img);

// A private file of ours (the editor's image, a crop): RGBA PNG (alpha kept, colour type 6)
// created exclusively with mode 0600, never through a link; an existing entry is an error.
Status write_private_png(const std::filesystem::path& path, const imaging::Image& img);

// Writes `bytes` to `path` the same way.
Status write_file_atomic(const std::filesystem::path& path, const Bytes& bytes);

// "Lumivane-" + the local time as "%Y%m%d-%H%M%S".
std::string unique_base_name(std::chrono::system_clock::time_point t);
// The 100 candidate file names for `base`, in the order they are tried: base.png,
// base_01.png … base_99.png.
std::vector<std::string> unique_candidates(const std::string& base);

// Creates `folder` with its parents, writes the PNG to a temporary file there and links it
// into the first free candidate name without replacing (a name taken by any entry, even a
// dangling link, moves on); returns folder/name. Nothing existing is ever overwritten and a
// real name never holds a partial file. The flush to the disk follows on the blocking pool.
// A folder text with a NUL is refused.
Result<std::string> save_png_unique(const imaging::Image& img, const std::filesystem::path& folder,
                                    std::chrono::system_clock::time_point now =
                                        std::chrono::system_clock::now());
// The same for already encoded PNG bytes.
Result<std::string> save_bytes_unique(const Bytes& png, const std::filesystem::path& folder,
                                      std::chrono::system_clock::time_point now =
                                          std::chrono::system_clock::now());

// Any PNG or JPEG (by content) re-encoded as PNG; the input unchanged when that fails.
Bytes to_png_bytes(Bytes bytes);

}  // namespace lv::output
