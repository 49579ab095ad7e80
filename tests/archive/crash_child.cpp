// Indexes captures in a loop until killed: the crash test's victim.
#include <cstdio>

#include "archive/db.h"
#include "archive/index.h"
#include "core/state_registry.h"
#include "core/uuid.h"
#include "imaging/image.h"

int main() {
  using namespace lv::archive;
  auto c = open_archive_db();
  if (!c) {
    std::fprintf(stderr, "open: %s\n", c.error().c_str());
    return 2;
  }
  auto db = std::make_shared<ArchiveDb>(std::move(*c));
  // index_capture is given no database, so it must be registered before the loop starts.
  lv::states().manage<ArchiveDb>(db);
  recover_incoming(*db);
  lv::imaging::Image img(64, 48);
  // The cast wraps at 256, so byte 37 holds 259 - 256 = 3.
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 7);
  auto png = *lv::imaging::encode_png(img);
  std::fprintf(stdout, "ready\n");
  // Flushed by hand, since a killed process never writes out its buffered output.
  std::fflush(stdout);
  for (;;) {
    CaptureMeta m;
    m.width = 64;
    m.height = 48;
    m.capture_kind = "region";
    index_capture(lv::uuid_v4(), source::Bytes{png}, m);
  }
}
