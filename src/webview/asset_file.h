#pragma once
// The file side of one asset request, off the main thread: resolving the path, the scope,
// the kind's size cap, opening the file and reading a slice. What is opened is what was
// checked: the file is opened without following a link, and the descriptor must be a regular
// file at the checked path, so a folder or a file swapped for a link between the check and
// the open widens nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webview/scheme_logic.h"

namespace lv::webview {

// A refusal or a slice as bytes, or the whole file as an open descriptor (the caller owns it)
// that the main thread streams in chunks.
struct AssetReply {
  HttpAnswer answer;
  int fd = -1;
  std::uint64_t length = 0;
};

// A test's stand-ins for one read.
struct AssetReadOptions {
  // Runs between the check of a file and its opening (empty: nothing).
  std::function<void(const std::filesystem::path& checked)> before_open;
};

AssetReply read_asset(const AssetScope& scope, const std::filesystem::path& file, const std::string& method,
                      const std::optional<std::string>& range_header,
                      std::vector<std::pair<std::string, std::string>> cors, const AssetReadOptions& options = {});

}  // namespace lv::webview
