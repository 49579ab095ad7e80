// The library listing and its search on a library of 100,000 entries, as the library page
// asks for it (limit 10,000), beside the full-text index alone:
//   build/bench/search_bench [runs]
// For each case: the listing's statement as it runs now, the plain form it replaced (every
// row read for the LIKE part), the index-only query (the same select answered by the
// full-text index alone: the same select with only the trigram indexes' phrase search for the
// text, or for its longest run between wildcards), and `list_captures` whole (rows, file
// checks, JSON). Times are min/median in milliseconds over the runs; "ratio" is now /
// index-only. Every case also checks that the statement lists the same rows as the plain form.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/db.h"
#include "archive/library_view.h"
#include "archive/rows.h"
#include "core/environment.h"
#include "core/log.h"
#include "core/state_registry.h"
#include "core/uuid.h"
#include "bench_library.h"

namespace fs = std::filesystem;
using namespace lv::archive;

namespace {

int kRows = getenv("LV_BENCH_ROWS") ? atoi(getenv("LV_BENCH_ROWS")) : 100'000;
constexpr std::int64_t kPageLimit = 10'000;

void fill(ArchiveDb& db, const fs::path& dir) {
  std::mt19937 rng(42);
  auto l = db.lock();
  l.conn().exec("BEGIN");
  sql::Statement st(l.conn(),
                    "INSERT INTO captures (uuid, media_type, created_at, archive_path, export_path, file_size, "
                    "width, height, capture_kind, source_app, source_title, ocr_text, memo, pinned) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1920, 1080, 'region', ?7, ?8, ?9, ?10, ?11)");
  for (int i = 0; i < kRows; ++i) {
    // Files lie in month folders under the names the library gives them.
    std::int64_t created = 1'600'000'000'000LL + i * 60'000LL;
    fs::path folder = dir / format_local_ms(created, "%Y-%m");
    if (!fs::exists(folder)) fs::create_directories(folder);
    fs::path file = folder / ("Lumivane-" + format_local_ms(created, "%Y%m%d-%H%M%S") + ".png");
    std::ofstream(file).put('x');
    st.reset();
    st.bind(1, lv::uuid_v4()).bind(2, std::string(i % 10 ? "image" : "gif")).bind(3, created);
    st.bind(4, file.string());
    // A third of the captures were saved to the save folder as well.
    if (i % 3 == 0)
      st.bind(5, "/home/user/Pictures/Lumivane-" + format_local_ms(created, "%Y%m%d-%H%M%S") + ".png");
    st.bind(6, static_cast<std::int64_t>(200'000 + rng() % 2'000'000));
    st.bind(7, std::string(i % 3 ? "firefox" : "code"));
    // Screen text as recognition leaves it: none yet for some, a few lines for most, a page
    // of text for some.
    int ocr_words = i % 11 == 0 ? 0 : (i % 5 == 0 ? 150 + static_cast<int>(rng() % 150) : 10 + static_cast<int>(rng() % 60));
    st.bind(8, lv::bench::phrase(rng, 3 + static_cast<int>(rng() % 6)));
    if (ocr_words > 0) st.bind(9, lv::bench::phrase(rng, ocr_words));
    if (i % 7 == 0) st.bind(10, lv::bench::phrase(rng, 4));
    st.bind(11, static_cast<std::int64_t>(i % 97 == 0));
    st.run();
  }
  l.conn().exec("COMMIT");
}

struct Timing {
  double min = 0, median = 0;
};

Timing measure(int runs, const std::function<void()>& fn) {
  fn();  // warm the page cache and the statement path once
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

// Steps a statement to its end and gives the uuids it listed.
std::vector<std::string> run_statement(ArchiveDb& db, const std::string& sql, const std::vector<SqlParam>& params) {
  auto l = db.lock();
  sql::Statement st(l.conn(), sql);
  for (std::size_t i = 0; i < params.size(); ++i)
    std::visit([&](const auto& v) { st.bind(static_cast<int>(i + 1), v); }, params[i]);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

std::string phrase_operand(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

const std::string kSelect = std::string("SELECT ") + kCaptureRowColumns + " FROM captures WHERE deleted_at IS NULL";
const char* kOrder = " ORDER BY created_at DESC LIMIT ?3 OFFSET 0";

// The form the listing had before: the phrase alternative and five LIKE columns (the
// parameters ?1 phrase, ?2 pattern, ?3 limit; SQLite takes a bound number the text skips).
std::string plain_form(const std::optional<std::string>& text) {
  if (!text) return kSelect + kOrder;
  std::string sql = kSelect + " AND (";
  if (code_points(*text) >= 3) sql += "id IN (SELECT rowid FROM captures_fts WHERE captures_fts MATCH ?1) OR ";
  for (const char* c : {"ocr_text", "source_title", "source_app", "memo"}) sql += std::string(c) + " LIKE ?2 OR ";
  return sql + "export_path LIKE ?2)" + kOrder;
}

// The word of the vocabulary found in the number of entries nearest to `hits`.
std::pair<std::string, std::int64_t> word_with_hits(ArchiveDb& db, std::int64_t hits) {
  std::pair<std::string, std::int64_t> best{"", -1};
  auto l = db.lock();
  sql::Statement st(l.conn(), "SELECT COUNT(*) FROM captures_fts WHERE captures_fts MATCH ?1");
  const auto& v = lv::bench::vocabulary();
  for (std::size_t i = 0; i < 400 && i < v.size(); ++i) {
    if (code_points(v[i]) < 3) continue;
    st.reset();
    st.bind(1, phrase_operand(v[i]));
    if (!st.step()) continue;
    std::int64_t n = st.get_int(0);
    if (best.second < 0 || std::llabs(n - hits) < std::llabs(best.second - hits)) best = {v[i], n};
  }
  return best;
}

// The summary as it was asked before: one statement for each count and one for the sources,
// each running the search again.
void summary_four_statements(ArchiveDb& db, const ListQuery& q) {
  ListStatement plan = build_list_statement(q);
  std::string where = plan.sql.substr(plan.sql.find(" WHERE deleted_at IS NULL") + 25);
  where = where.substr(0, where.find(" ORDER BY"));
  std::vector<SqlParam> params(plan.params.begin(), plan.params.end() - 2);
  auto l = db.lock();
  auto run = [&](const std::string& sql) {
    sql::Statement st(l.conn(), sql);
    for (std::size_t i = 0; i < params.size(); ++i)
      std::visit([&](const auto& v) { st.bind(static_cast<int>(i + 1), v); }, params[i]);
    while (st.step()) {
    }
  };
  run("SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL" + where);
  run("SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL" + where);
  run("SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL AND pinned = 1" + where);
  run("SELECT source_app, COUNT(*) AS n FROM captures WHERE deleted_at IS NULL AND source_app IS NOT NULL AND "
      "source_app <> ''" +
      where + " GROUP BY source_app ORDER BY n DESC, MAX(created_at) DESC");
}

// What typing a common word in the library's search box asks: the first screen of the
// listing (120 entries), then the counts of the summary.
void first_page_and_counts(ArchiveDb& db, int runs) {
  auto [word, hits] = word_with_hits(db, 10'000);
  std::printf("\nfirst page and counts, a common word found in %lld entries; times in ms (min/median)\n",
              static_cast<long long>(hits));
  ListQuery q{std::nullopt, false, word, 0, 120};
  Timing page = measure(runs, [&] {
    if (!list_captures(q)) std::abort();
  });
  Timing counts = measure(runs, [&] {
    if (!library_summary(q)) std::abort();
  });
  Timing before = measure(std::max(3, runs / 3), [&] { summary_four_statements(db, q); });
  ListStatement plan = build_list_statement(q, false), walk = build_list_statement(q, true);
  Timing statement = measure(runs, [&] { run_statement(db, plan.sql, plan.params); });
  Timing walked = measure(runs, [&] { run_statement(db, walk.sql, walk.params); });
  bool same = run_statement(db, plan.sql, plan.params) == run_statement(db, walk.sql, walk.params);
  Timing index = measure(runs, [&] {
    run_statement(db, "SELECT CAST(rowid AS TEXT) FROM captures_fts WHERE captures_fts MATCH ?1", {phrase_operand(word)});
  });
  std::printf("%-34s %7.2f/%7.2f\n", "statement, each match's row read", statement.min, statement.median);
  std::printf("%-34s %7.2f/%7.2f  same rows: %s\n", "statement, time index walked", walked.min, walked.median,
              same ? "yes" : "NO");
  std::printf("%-34s %7.2f/%7.2f\n", "the word's rows in the index", index.min, index.median);
  std::printf("%-34s %7.2f/%7.2f\n", "list_captures, first 120", page.min, page.median);
  std::printf("%-34s %7.2f/%7.2f\n", "library_summary (one statement)", counts.min, counts.median);
  std::printf("%-34s %7.2f/%7.2f\n", "the summary as four statements", before.min, before.median);
}

}  // namespace

int main(int argc, char** argv) {
  lv::environment::set_allocation_policy();
  int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
  fs::path home = lv::bench::temp_home("lv-search-bench");
  lv::log::target(kLogTarget).set_level(spdlog::level::warn);
  auto c = open_archive_db();
  if (!c) {
    std::fprintf(stderr, "open: %s\n", c.error().c_str());
    return 1;
  }
  auto db = std::make_shared<ArchiveDb>(std::move(*c));
  attach_readers(*db, archive_db_path());
  lv::states().manage<ArchiveDb>(db);
  std::fprintf(stderr, "filling %d rows...\n", kRows);
  fill(*db, home / "lib");

  struct Case {
    const char* name;
    std::optional<std::string> text;
  } cases[] = {
      {"listing, no search", std::nullopt},
      {"Korean word (common)", lv::bench::search_word(true)},
      {"English word (common)", lv::bench::search_word(false)},
      {"word found nowhere", std::string("nowhere-to-be-found")},
      {"saved file name", std::string("Lumivane-2020")},
      {"quote and FTS syntax", std::string("\"a\" NEAR(b) OR *")},
      {"wildcard, run of 3+", lv::bench::search_word(false) + "%"},
      {"wildcard, short runs", std::string("a%b")},
      {"two characters (LIKE)", lv::bench::search_word(true).substr(0, 6)},
      {"one character (LIKE)", std::string("q")},
  };
  std::printf("library search at %d rows, limit %lld, %d runs; times in ms (min/median)\n", kRows,
              static_cast<long long>(kPageLimit), runs);
  std::printf("%-24s %7s %15s %15s %15s %13s %15s %5s\n", "case", "rows", "now", "before", "index-only",
              "ratio now/io", "list_captures", "same");
  // LV_BENCH_FIRST_PAGE=1: only what typing a word asks (the section after the table).
  for (const auto& k : cases) {
    if (getenv("LV_BENCH_FIRST_PAGE")) break;
    ListQuery q{std::nullopt, false, k.text, 0, static_cast<std::uint32_t>(kPageLimit)};
    ListStatement now = build_list_statement(q);
    std::string text = k.text.value_or("");
    std::vector<SqlParam> before_params{phrase_operand(text), "%" + text + "%", kPageLimit};
    std::string before = plain_form(k.text);
    // The index alone: the same select with only the full-text alternative. A text under
    // three characters has none, and a listing without search has no index part at all:
    // both compare with the listing itself.
    std::string_view run = text;
    if (auto w = text.find_first_of("%_"); w != std::string::npos) {
      // The longest literal run, as the listing narrows by it.
      run = {};
      std::size_t start = 0;
      for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '%' || text[i] == '_') {
          if (code_points(text.substr(start, i - start)) > code_points(run)) run = std::string_view(text).substr(start, i - start);
          start = i + 1;
        }
    }
    bool has_index = k.text && code_points(run) >= 3;
    std::vector<SqlParam> index_params{phrase_operand(std::string(run)), std::string(), kPageLimit};
    std::string index_only =
        has_index ? kSelect +
                        " AND (id IN (SELECT rowid FROM captures_fts WHERE captures_fts MATCH ?1) OR id IN "
                        "(SELECT rowid FROM captures_path_fts WHERE captures_path_fts MATCH ?1))" +
                        kOrder
                  : kSelect + kOrder;
    auto rows_now = run_statement(*db, now.sql, now.params);
    bool same = rows_now == run_statement(*db, before, before_params);
    Timing t_now = measure(runs, [&] { run_statement(*db, now.sql, now.params); });
    Timing t_before = measure(std::max(3, runs / 3), [&] { run_statement(*db, before, before_params); });
    Timing t_index = measure(runs, [&] { run_statement(*db, index_only, index_params); });
    Timing t_list = measure(runs, [&] {
      auto r = list_captures(q);
      if (!r) std::abort();
    });
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f/%.2f", t_now.min / t_index.min, t_now.median / t_index.median);
    std::printf("%-24s %7zu %7.2f/%7.2f %7.2f/%7.2f %7.2f/%7.2f %13s %7.2f/%7.2f %5s%s\n", k.name, rows_now.size(),
                t_now.min, t_now.median, t_before.min, t_before.median, t_index.min, t_index.median, ratio,
                t_list.min, t_list.median, same ? "yes" : "NO", has_index ? "" : "  (index-only: the listing)");
  }
  first_page_and_counts(*db, runs);
  std::error_code ec;
  if (getenv("LV_BENCH_KEEP")) {
    std::fprintf(stderr, "kept: %s\n", home.c_str());
    return 0;
  }
  fs::remove_all(home, ec);
  return 0;
}
