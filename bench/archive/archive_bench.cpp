// Figures for the capture library. Every benchmark runs in a throw-away HOME; the big
// libraries (100,000 rows) are generated once per process.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <memory>
#include <random>

#include "archive/cleanup.h"
#include "archive/db.h"
#include "archive/index.h"
#include "archive/library_view.h"
#include "archive/rows.h"
#include "core/log.h"
#include "core/state_registry.h"
#include "core/uuid.h"
#include "imaging/image.h"
#include "bench_library.h"

namespace fs = std::filesystem;
using namespace lv::archive;
using lv::bench::phrase;
using lv::bench::search_word;

namespace {

// The benchmark names below spell out 100k as text, so a change here leaves them out of step with
// the library's real size.
constexpr int kRows = 100'000;

// The static is set up on the first call and shared afterwards. temp_home redirects HOME and the
// XDG variables for the whole process, so this has to run before anything that looks up its
// folders through them.
fs::path make_home() {
  static fs::path root = [] {
    fs::path r = lv::bench::temp_home("lv-bench");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    // The per-capture info line is not measured.
    lv::log::target(kLogTarget).set_level(spdlog::level::warn);
    return r;
  }();
  return root;
}

// Hands back the database already registered, or opens one and registers it. Several benchmarks
// drop the result: they call this for the registration, and to keep the opening out of their
// timing.
std::shared_ptr<ArchiveDb> registered_db() {
  make_home();
  if (auto db = archive_db()) return db;
  auto c = open_archive_db();
  if (!c) std::abort();
  auto db = std::make_shared<ArchiveDb>(std::move(*c));
  lv::states().manage<ArchiveDb>(db);
  return db;
}

// 100,000 rows with titles, apps and recognised text; the files exist (empty, sizes from
// the rows) so listings and scans see a live library.
std::shared_ptr<ArchiveDb> big_library() {
  // Filled on the first call only, so callers make that call ahead of their timed loop. It is the
  // same database the filing benchmarks write to, so captures filed earlier in the process sit
  // among these rows.
  static std::shared_ptr<ArchiveDb> db = [] {
    auto d = registered_db();
    // The fixed seed repeats the same sizes and texts from run to run; the uuids do not come from
    // it.
    std::mt19937 rng(42);
    fs::path dir = make_home() / "lib";
    for (int b = 0; b < 100; ++b) fs::create_directories(dir / std::to_string(b));
    auto l = d->lock();
    // One transaction spans all the inserts. Without it SQLite would commit each row on its own,
    // and 100,000 commits would dominate the set-up.
    l.conn().exec("BEGIN");
    sql::Statement st(l.conn(),
                      "INSERT INTO captures (uuid, media_type, created_at, archive_path, file_size, "
                      "width, height, capture_kind, source_app, source_title, ocr_text, pinned) "
                      "VALUES (?1, 'image', ?2, ?3, ?4, 1920, 1080, 'region', ?5, ?6, ?7, ?8)");
    for (int i = 0; i < kRows; ++i) {
      // Row 12345 gets lib/45/12345.png, and each of the 100 folders ends up with 1,000 files. The
      // folders are made beforehand because ofstream does not create them.
      fs::path file = dir / std::to_string(i % 100) / (std::to_string(i) + ".png");
      std::ofstream(file).put('x');
      // SQLite refuses new bindings on a statement that has been stepped and not reset. All eight
      // parameters are bound again for each row, so no value carries over.
      st.reset();
      // Rows lie one minute apart, which makes the highest i the newest and spreads the library
      // over about 69 days. The LL matters: 99,999 * 60,000 is about 6 billion, too much for an
      // int.
      st.bind(1, lv::uuid_v4()).bind(2, static_cast<std::int64_t>(1'600'000'000'000LL + i * 60'000LL));
      // Sizes run from 200,000 to 2,199,999 bytes, about 1.2 MB on average, so the rows claim some
      // 120 GB although each file holds a single byte.
      st.bind(3, file.string()).bind(4, static_cast<std::int64_t>(200'000 + rng() % 2'000'000));
      st.bind(5, std::string(i % 3 ? "firefox" : "code"));
      st.bind(6, phrase(rng, 3)).bind(7, phrase(rng, 25));
      // Every 97th row is pinned, starting with row 0, which gives 1,031 of the 100,000.
      st.bind(8, static_cast<std::int64_t>(i % 97 == 0));
      st.run();
    }
    l.conn().exec("COMMIT");
    return d;
  }();
  return db;
}

// 1920 x 1080 PNGs as the capture flow writes them: a desktop-like picture (flat panels,
// text-like strokes, a photo-like area) or, as the worst case, noise in every pixel.
std::vector<std::uint8_t> test_png(bool noisy) {
  lv::imaging::Image img(1920, 1080);
  // Seeded anew on each call, so benchmarks that ask for the same kind of picture get the same
  // pixels.
  std::mt19937 rng(1);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      std::uint8_t r, g, b;
      if (noisy) {
        // A slow ramp plus a random step of 0 to 7. At x 1919 that is at most 239 + 7 = 246, so
        // the value stays within a byte.
        r = static_cast<std::uint8_t>(x / 8 + rng() % 8);
        g = static_cast<std::uint8_t>(255 - r);
        b = 128;
      } else if (y < 40) {
        // The branches are tried in order, so the title bar spans the full width and the side
        // panel starts below it, at row 40.
        r = g = b = 40;  // title bar
      } else if (x < 300) {
        r = 240, g = 240, b = 245;  // side panel
        if ((y / 24) % 2 == 0 && x > 20 && x < 200 && ((x * 7 + y * 3) % 11) < 4) r = g = b = 60;
      } else if (x > 1300 && y > 500) {
        // The cast keeps the low eight bits, so the shade wraps round: at x 1919, y 1079 the
        // product 2,070,601 shifts down to 4044, which is stored as 204.
        r = static_cast<std::uint8_t>((x * y) >> 9);  // a picture inside the page
        g = static_cast<std::uint8_t>(x + rng() % 16);
        b = static_cast<std::uint8_t>(y);
      } else {
        r = g = b = 255;  // page with lines of "text"
        // Of every 22 rows the first 12 carry strokes and the other 10 stay white, like line
        // spacing; about 6 pixels in 17 are dark within a line.
        if ((y % 22) < 12 && ((x * 13 + y * 5) % 17) < 6) r = g = b = 30;
      }
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  return *lv::imaging::encode_png(img);
}

// What a 1080p region capture is filed with.
CaptureMeta region_1080p() {
  CaptureMeta m;
  // The size has to agree with the picture test_png draws, since the two are filed together.
  m.width = 1920;
  m.height = 1080;
  m.capture_kind = "region";
  return m;
}

void BM_IndexCapture1080p(benchmark::State& state) {
  registered_db();
  auto png = test_png(state.range(0) != 0);
  state.counters["png_bytes"] = static_cast<double>(png.size());
  for (auto _ : state) {
    const CaptureMeta m = region_1080p();
    // Each pass files under a new uuid. Only the encoded bytes are handed over, so, unlike the
    // variant with pixels below, there is no decoded picture to make the thumbnail from.
    index_capture(lv::uuid_v4(), source::Bytes{png}, m);
  }
}
// The fixed count bounds how far the shared database grows: 30 passes for each of the two
// arguments.
BENCHMARK(BM_IndexCapture1080p)->ArgName("noisy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

// Filing as the save road does it: the PNG bytes with the pixels they were encoded from, so
// the thumbnail is made from the pixels in hand (the goal: under 25 ms at 1080p).
void BM_IndexCapture1080pWithPixels(benchmark::State& state) {
  registered_db();
  auto png = test_png(state.range(0) != 0);
  // Decoded once, outside the timing. The passes share the picture through the pointer, which
  // spares a copy of 1920 * 1080 * 4 = 8,294,400 bytes each time.
  auto picture = std::make_shared<const lv::imaging::Image>(*lv::imaging::decode_png(png));
  for (auto _ : state) {
    const CaptureMeta m = region_1080p();
    index_capture(lv::uuid_v4(), source::Bytes{png, picture}, m);
  }
}
BENCHMARK(BM_IndexCapture1080pWithPixels)->ArgName("noisy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

// The same filing into a library of 100,000 entries: the look-up of the row that names the
// new file reads the index on archive_path (arg 1) or, as before it, the whole table (arg 0).
void BM_IndexCaptureInto100k(benchmark::State& state) {
  auto db = big_library();
  const bool indexed = state.range(0) != 0;
  // Runs before the loop, so building or dropping the index is not timed. The lock is a temporary
  // that ends with the statement and is not held while captures are filed.
  db->lock().conn().exec(indexed ? "CREATE INDEX IF NOT EXISTS idx_captures_archive_path ON captures(archive_path)"
                                 : "DROP INDEX IF EXISTS idx_captures_archive_path");
  auto png = test_png(false);
  auto picture = std::make_shared<const lv::imaging::Image>(*lv::imaging::decode_png(png));
  for (auto _ : state) {
    const CaptureMeta m = region_1080p();
    index_capture(lv::uuid_v4(), source::Bytes{png, picture}, m);
  }
  // Puts back the index that argument 0 dropped, because later benchmarks use the same database.
  // After argument 1 it changes nothing.
  db->lock().conn().exec("CREATE INDEX IF NOT EXISTS idx_captures_archive_path ON captures(archive_path)");
}
BENCHMARK(BM_IndexCaptureInto100k)->ArgName("indexed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// The thumbnail part of indexing alone (decode, resize, JPEG, write).
void BM_ThumbnailFromPng1080p(benchmark::State& state) {
  make_home();
  auto png = test_png(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(thumbnail_from_bytes(png, "bench"));
}
BENCHMARK(BM_ThumbnailFromPng1080p)->ArgName("noisy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodePng1080p(benchmark::State& state) {
  auto png = test_png(state.range(0) != 0);
  // Only the decoding is timed by the loop. The resize and JPEG figures below are taken by hand
  // from one pass each, so they vary more from run to run.
  for (auto _ : state) benchmark::DoNotOptimize(lv::imaging::decode_png(png));
  auto dec = *lv::imaging::decode_png(png);
  auto t0 = std::chrono::steady_clock::now();
  // 360 wide keeps the proportions: 1080 * 360 / 1920 = 202.5, rounded up to 203.
  auto small = lv::imaging::resize(dec, 360, 203);
  auto t1 = std::chrono::steady_clock::now();
  auto jpg = lv::imaging::encode_jpeg(small, 80);
  auto t2 = std::chrono::steady_clock::now();
  state.counters["resize_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
  state.counters["jpeg_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
}
BENCHMARK(BM_DecodePng1080p)->ArgName("noisy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RecentCaptures200Of100k(benchmark::State& state) {
  big_library();
  for (auto _ : state) {
    auto r = recent_captures(200);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_RecentCaptures200Of100k)->Unit(benchmark::kMillisecond);

// The library listing's search form: the full-text alternative plus the LIKE columns.
void run_search(benchmark::State& state, const std::string& text, bool with_fts) {
  auto db = big_library();
  std::string sql = std::string("SELECT ") + kCaptureRowColumns + " FROM captures WHERE deleted_at IS NULL AND (";
  if (with_fts) sql += "id IN (SELECT rowid FROM captures_fts WHERE captures_fts MATCH ?1) OR ";
  // One numbered placeholder serves all five LIKE columns, so the pattern is bound once. Without
  // the full-text part there is no phrase parameter and each later number moves down by one; the
  // binding order in the loop must follow.
  std::string n = with_fts ? "?2" : "?1";
  sql += "ocr_text LIKE " + n + " OR source_title LIKE " + n + " OR source_app LIKE " + n +
         " OR memo LIKE " + n + " OR export_path LIKE " + n + ")";
  sql += with_fts ? " ORDER BY created_at DESC LIMIT ?3 OFFSET ?4" : " ORDER BY created_at DESC LIMIT ?2 OFFSET ?3";
  std::size_t rows = 0;
  for (auto _ : state) {
    auto l = db->lock();
    sql::Statement st(l.conn(), sql);
    int i = 1;
    // The quotes make the text one phrase, so the hyphens of nowhere-to-be-found are not read as
    // query syntax. The text itself must not contain a double quote.
    if (with_fts) st.bind(i++, "\"" + text + "\"");
    st.bind(i++, "%" + text + "%");
    st.bind(i++, static_cast<std::int64_t>(200));
    st.bind(i++, static_cast<std::int64_t>(0));
    // Reset on each pass, so the counter reports the rows of one search, at most 200, and not the
    // sum over all passes.
    rows = 0;
    while (st.step()) {
      benchmark::DoNotOptimize(map_capture_row(st));
      ++rows;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_SearchFtsOnly100k(benchmark::State& state) {
  auto db = big_library();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto l = db->lock();
    sql::Statement st(l.conn(), std::string("SELECT ") + kCaptureRowColumns +
                                    " FROM captures WHERE deleted_at IS NULL AND id IN (SELECT rowid FROM "
                                    "captures_fts WHERE captures_fts MATCH ?1) ORDER BY created_at DESC LIMIT 200");
    st.bind(1, "\"" + search_word(true) + "\"");
    rows = 0;
    while (st.step()) {
      benchmark::DoNotOptimize(map_capture_row(st));
      ++rows;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SearchFtsOnly100k)->Unit(benchmark::kMillisecond);

void BM_SearchListingForm100kKorean(benchmark::State& state) { run_search(state, search_word(true), true); }
BENCHMARK(BM_SearchListingForm100kKorean)->Unit(benchmark::kMillisecond);
void BM_SearchListingForm100kEnglish(benchmark::State& state) { run_search(state, search_word(false), true); }
BENCHMARK(BM_SearchListingForm100kEnglish)->Unit(benchmark::kMillisecond);
// The made-up words hold only Hangul or the letters a to z, so a text with hyphens matches no
// generated row. The limit of 200 then cannot end the search early.
void BM_SearchListingForm100kRare(benchmark::State& state) { run_search(state, "nowhere-to-be-found", true); }
BENCHMARK(BM_SearchListingForm100kRare)->Unit(benchmark::kMillisecond);
void BM_SearchListingForm100kTwoChars(benchmark::State& state) {
  // Six bytes are two Hangul syllables of three bytes each in UTF-8, so the cut falls between
  // characters. Two characters are too few for a trigram index, hence the search without the
  // full-text part.
  run_search(state, search_word(true).substr(0, 6), false);
}
BENCHMARK(BM_SearchListingForm100kTwoChars)->Unit(benchmark::kMillisecond);

// `list_captures` as the library page calls it (limit 10000), against the same statement
// stepped bare: no row mapping, no file checks.
void BM_ListCaptures10000Of100k(benchmark::State& state) {
  big_library();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = list_captures({std::nullopt, false, std::nullopt, 0, 10000});
    if (!r) state.SkipWithError(r.error().c_str());
    bytes = r->size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListCaptures10000Of100k)->Unit(benchmark::kMillisecond);

void run_bare(benchmark::State& state, const ListQuery& q) {
  auto db = big_library();
  // The statement text is built once outside the loop; preparing, binding and stepping it are
  // timed.
  auto plan = build_list_statement(q);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto l = db->lock();
    sql::Statement st(l.conn(), plan.sql);
    // SQLite numbers parameters from 1, so params[0] goes to ?1. The visit picks the bind overload
    // for the type each parameter holds.
    for (std::size_t i = 0; i < plan.params.size(); ++i)
      std::visit([&](const auto& v) { st.bind(static_cast<int>(i + 1), v); }, plan.params[i]);
    rows = 0;
    while (st.step()) ++rows;
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The same query values as BM_ListCaptures10000Of100k, so the difference between the two is what
// list_captures adds to the bare statement.
void BM_BareSelect10000Of100k(benchmark::State& state) { run_bare(state, {std::nullopt, false, std::nullopt, 0, 10000}); }
BENCHMARK(BM_BareSelect10000Of100k)->Unit(benchmark::kMillisecond);

void run_list_search(benchmark::State& state, const std::string& text) {
  big_library();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = list_captures({std::nullopt, false, text, 0, 10000});
    if (!r) state.SkipWithError(r.error().c_str());
    bytes = r->size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
void BM_ListSearchKorean100k(benchmark::State& state) { run_list_search(state, search_word(true)); }
BENCHMARK(BM_ListSearchKorean100k)->Unit(benchmark::kMillisecond);
void BM_ListSearchEnglish100k(benchmark::State& state) { run_list_search(state, search_word(false)); }
BENCHMARK(BM_ListSearchEnglish100k)->Unit(benchmark::kMillisecond);
void BM_ListSearchNowhere100k(benchmark::State& state) { run_list_search(state, "nowhere-to-be-found"); }
BENCHMARK(BM_ListSearchNowhere100k)->Unit(benchmark::kMillisecond);
void BM_ListSearchTwoChars100k(benchmark::State& state) { run_list_search(state, search_word(true).substr(0, 6)); }
BENCHMARK(BM_ListSearchTwoChars100k)->Unit(benchmark::kMillisecond);

void BM_CleanupScanAndSelect100k(benchmark::State& state) {
  auto db = big_library();
  std::size_t chosen = 0;
  for (auto _ : state) {
    auto c = scan_cleanup_candidates(*db, {});
    if (!c) state.SkipWithError(c.error().c_str());
    chosen = select_for_cleanup(*c, 50 * kGigabyte).size();
  }
  state.counters["chosen"] = static_cast<double>(chosen);
}
BENCHMARK(BM_CleanupScanAndSelect100k)->Unit(benchmark::kMillisecond);

void BM_CleanupSelectOnly100k(benchmark::State& state) {
  auto db = big_library();
  // Scanned once before the loop, so only the selection is timed; set against
  // BM_CleanupScanAndSelect100k it shows the share of the scan.
  auto c = scan_cleanup_candidates(*db, {});
  std::size_t chosen = 0;
  for (auto _ : state) {
    chosen = select_for_cleanup(*c, 50 * kGigabyte).size();
  }
  state.counters["chosen"] = static_cast<double>(chosen);
}
BENCHMARK(BM_CleanupSelectOnly100k)->Unit(benchmark::kMillisecond);

}  // namespace

// Benchmarks run in the order they are registered above, unless a filter leaves some out. The big
// library is therefore generated by the first selected one that needs it.
BENCHMARK_MAIN();
