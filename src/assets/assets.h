#pragma once
// The built page, embedded into the executable at build time and served by URL path.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace lv::assets {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c.js"
  std::string_view mime;  // "text/html", ...
  const unsigned char* data;
  std::size_t size;
  std::span<const unsigned char> bytes() const { return {data, size}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Every embedded file, sorted by path.
const std::vector<Asset>& all();

// The asset at a URL path (query and fragment ignored), or null.
const Asset* find(std::string_view url_path);

}  // namespace lv::assets
