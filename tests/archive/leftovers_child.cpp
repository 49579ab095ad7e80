// Saves in a loop until killed, with every atomic writer the program has: a PNG under a
// unique name, the settings file, and a library entry with its thumbnail. The victim of
// the crash test that counts what a kill leaves over.
#include <chrono>
#include <cstdio>
#include <string>

#include "archive/db.h"
#include "archive/index.h"
#include "core/state_registry.h"
#include "core/uuid.h"
#include "imaging/image.h"
#include "output/png_output.h"
#include "settings/fields.h"
#include "settings/store.h"

int main(int argc, char** argv) {
  using namespace lv::archive;
  if (argc < 3) return 2;
  const std::string save_folder = argv[1];
  if (std::string(argv[2]) == "png") {
    // PNG saves only, of a large image that does not compress, so that a kill often lands
    // while the bytes are being written.
    lv::imaging::Image noise(1024, 768);
    std::uint32_t x = 12345;
    for (auto& b : noise.rgba) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    auto bytes = *lv::output::encode_png(noise);
    for (;;) (void)lv::output::save_bytes_unique(bytes, save_folder, std::chrono::system_clock::now());
  }
  auto c = open_archive_db();
  if (!c) {
    std::fprintf(stderr, "open: %s\n", c.error().c_str());
    return 2;
  }
  auto db = std::make_shared<ArchiveDb>(std::move(*c));
  lv::states().manage<ArchiveDb>(db);
  // Large enough that a kill often lands inside a write.
  lv::imaging::Image img(640, 480);
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  auto png = *lv::imaging::encode_png(img);
  lv::settings::Settings s = lv::settings::default_settings();
  // The largest record the settings' limits allow, so that a kill lands inside a write now
  // and then; its language tells the written record from the default one.
  s.language = "ko";
  s.shortcuts.tool_keys.clear();
  for (std::size_t i = 0; i < lv::settings::fields::kMaxToolKeys; ++i) {
    std::string key = "tool-" + std::to_string(i);
    key.resize(lv::settings::fields::kMaxKeyBytes, 'k');
    s.shortcuts.tool_keys[key] = std::string(lv::settings::fields::kMaxKeyBytes, 'v');
  }
  for (unsigned n = 0;; ++n) {
    (void)lv::output::save_png_unique(img, save_folder);
    s.gif_fps = 1 + n % 24;
    (void)lv::settings::save_settings(s);
    CaptureMeta m;
    m.width = 640;
    m.height = 480;
    m.capture_kind = "region";
    index_capture(lv::uuid_v4(), source::Bytes{png}, m);
  }
}
