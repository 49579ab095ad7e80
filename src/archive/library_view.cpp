#include "archive/library_view.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>

#include "archive/desktop.h"
#include "archive/library_ops.h"
#include "archive/rows.h"
#include "commands/json_write.h"
#include "core/panic.h"
#include "core/ui_lang.h"
#include "core/task_runtime.h"
#include "platform/windows.h"

namespace lv::archive {

namespace {

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// One FTS5 string: the whole text is a phrase and nothing in it is query syntax.
std::string fts_phrase(std::string_view text) {
  std::string operand = "\"";
  for (char c : text) operand += c == '"' ? std::string("\"\"") : std::string(1, c);
  operand += '"';
  return operand;
}

// The longest stretch of the text between LIKE's wildcards, in code points.
std::string_view longest_literal_run(std::string_view text) {
  std::string_view best;
  std::size_t best_n = 0, start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '%' && text[i] != '_') continue;
    std::string_view run = text.substr(start, i - start);
    if (std::size_t n = code_points(run); n > best_n) best = run, best_n = n;
    start = i + 1;
  }
  return best;
}

constexpr const char* kSearchedColumns[] = {"ocr_text", "source_title", "source_app", "memo", "export_path"};

}  // namespace

// ---- listing ---------------------------------------------------------------------------

// The search keeps its meaning: an entry is listed when the phrase is in one of the indexed
// columns or when one of the five columns is LIKE '%text%' (wildcards and ASCII case folding
// included). The trigram indexes answer that without reading every row: a LIKE match contains
// each literal run of the pattern, so the rows whose columns hold the run (trigram matching
// folds case at least as far as LIKE does) are a superset, and the full condition is checked
// on those rows only. A trigram search on a phrase already covers the LIKE of the same text
// on the indexed columns, so a text without wildcards needs the LIKE only on the export path
// rows its own index found. Texts with no literal run of three characters read every row.
namespace {

// The condition of a query's search (and, with `filters`, of its type, favourites, source and
// period) after "WHERE deleted_at IS NULL", its parameters added to `out`.
void add_conditions(const ListQuery& q, bool filters, ListStatement& out, const char* id = "id") {
  const std::string in = std::string(id) + " IN";
  auto next = [&](SqlParam v) {
    out.params.push_back(std::move(v));
    return "?" + std::to_string(out.params.size());
  };
  if (filters) {
    if (q.media_type && !q.media_type->empty() && *q.media_type != "all")
      out.sql += " AND media_type = " + next(*q.media_type);
    if (q.pinned_only) out.sql += " AND pinned = 1";
    if (q.source_app) out.sql += " AND source_app = " + next(*q.source_app);
    if (q.since) out.sql += " AND created_at >= " + next(*q.since);
  }
  if (auto text = q.search ? trim_white_space(*q.search) : std::nullopt) {
    // A NUL ends a LIKE pattern early, so such a text keeps the plain form.
    bool nul = text->find('\0') != std::string::npos;
    bool wildcards = text->find_first_of("%_") != std::string::npos;
    std::string_view run = longest_literal_run(*text);
    if (!nul && !wildcards && code_points(*text) >= 3) {
      std::string phrase = next(fts_phrase(*text));
      out.sql += " AND (" + in + " (SELECT rowid FROM captures_fts WHERE captures_fts MATCH " + phrase +
                 ") OR " + in + " (SELECT rowid FROM captures_path_fts WHERE captures_path_fts MATCH " + phrase +
                 ") AND export_path LIKE " + next("%" + *text + "%") + ")";
    } else {
      if (!nul && code_points(run) >= 3) {
        std::string r = next(fts_phrase(run));
        out.sql += " AND (" + in + " (SELECT rowid FROM captures_fts WHERE captures_fts MATCH " + r +
                   ") OR " + in + " (SELECT rowid FROM captures_path_fts WHERE captures_path_fts MATCH " + r + "))";
      }
      std::vector<std::string> alternatives;
      if (code_points(*text) >= 3)
        alternatives.push_back(in + " (SELECT rowid FROM captures_fts WHERE captures_fts MATCH " +
                               next(fts_phrase(*text)) + ")");
      std::string like = next("%" + *text + "%");
      for (const char* column : kSearchedColumns) alternatives.push_back(std::string(column) + " LIKE " + like);
      out.sql += " AND (";
      for (std::size_t i = 0; i < alternatives.size(); ++i) {
        if (i) out.sql += " OR ";
        out.sql += alternatives[i];
      }
      out.sql += ")";
    }
  }
}

}  // namespace

std::optional<ListOrder> list_order_named(const std::string& name) {
  if (name == "newest") return ListOrder::newest;
  if (name == "largest") return ListOrder::largest;
  if (name == "oldest") return ListOrder::oldest;
  return std::nullopt;
}

namespace {

void bind_all(sql::Statement& st, const std::vector<SqlParam>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    int n = static_cast<int>(i + 1);
    std::visit([&](const auto& v) { st.bind(n, v); }, params[i]);
  }
}

}  // namespace

ListStatement build_list_statement(const ListQuery& q, bool walk_index) {
  ListStatement out;
  auto next = [&](std::int64_t v) {
    out.params.emplace_back(std::in_place_type<std::int64_t>, v);
    return "?" + std::to_string(out.params.size());
  };
  out.limit = q.limit < 1 ? 1 : (q.limit > 10000 ? 10000 : q.limit);
  // The time orders follow the index on created_at (ties by the row id, as the index keeps
  // them); the size order ends in the row id too, so that pages never overlap or leave gaps.
  const char* order = q.order == ListOrder::largest  ? " ORDER BY COALESCE(file_size, 0) DESC, id DESC"
                      : q.order == ListOrder::oldest ? " ORDER BY created_at ASC, id DESC"
                                                     : " ORDER BY created_at DESC, id ASC";
  if (walk_index && q.order != ListOrder::largest) {
    // First the page's ids, then their rows: the ids come from walking the partial index on
    // created_at, the search's matches kept as a set ("+id" keeps them from being looked up
    // one by one instead), which reads no row of the table; then only the page's own rows are
    // read, whose recognised text can be long.
    out.sql = std::string("SELECT ") + kCaptureRowColumns +
              " FROM captures WHERE id IN (SELECT id FROM captures WHERE deleted_at IS NULL";
    add_conditions(q, true, out, "+id");
    out.sql += std::string(order) + " LIMIT " + next(out.limit);
    out.sql += " OFFSET " + next(q.offset) + ")" + order;
    return out;
  }
  out.sql = std::string("SELECT ") + kCaptureRowColumns + " FROM captures WHERE deleted_at IS NULL";
  add_conditions(q, true, out);
  out.sql += order;
  out.sql += " LIMIT " + next(out.limit);
  out.sql += " OFFSET " + next(q.offset);
  return out;
}

namespace {

// Whether a search's page is found faster by walking the time index than by reading each
// match: walking costs about a third of a microsecond per entry passed, until the page's
// matches are found (or the whole index), reading a match about 5 microseconds (its row, with
// its recognised text). Asks the index how many matches there are, up to the point where
// walking is surely cheaper.
bool walk_is_cheaper(sql::Connection& c, const ListQuery& q) {
  if (q.order == ListOrder::largest || !q.search) return false;
  auto text = trim_white_space(*q.search);
  if (!text || text->find('\0') != std::string::npos || text->find_first_of("%_") != std::string::npos ||
      code_points(*text) < 3)
    return false;
  double rows = 0;
  {
    sql::Statement st(c, "SELECT COALESCE(MAX(id), 0) FROM captures");
    if (st.step()) rows = static_cast<double>(st.get_int(0));
  }
  if (rows < 1) return false;
  const double page_end = static_cast<double>(q.offset) + static_cast<double>(q.limit < 1 ? 1 : q.limit);
  // walk: 0.3 min(rows, page_end * rows / hits) < read: 5 hits  <=>  hits > threshold
  const double ratio = 5.0 / 0.3;
  const double threshold = std::min(rows / ratio, std::sqrt(page_end * rows / ratio));
  const auto cap = static_cast<std::int64_t>(threshold) + 1;
  sql::Statement st(c, "SELECT COUNT(*) FROM (SELECT 1 FROM captures_fts WHERE captures_fts MATCH ?1 LIMIT ?2)");
  st.bind(1, fts_phrase(*text)).bind(2, cap);
  return st.step() && st.get_int(0) >= cap;
}

}  // namespace

std::optional<std::string> search_too_long(const ListQuery& q) {
  if (!q.search || code_points(*q.search) <= kMaxSearchChars) return std::nullopt;
  return lv::ui_text("The search text is longer than 1,000 characters. Search for a shorter part of it.",
                     "검색어가 1,000자를 넘습니다. 더 짧게 줄여 검색하세요.");
}

Result<std::string> list_captures(const ListQuery& q) {
  if (auto refused = search_too_long(q)) return err(*refused);
  return with_reader<std::string>([&](sql::Connection& c) {
    ListStatement plan = build_list_statement(q, walk_is_cheaper(c, q));
    sql::Statement st(c, plan.sql);
    bind_all(st, plan.params);
    return capture_rows_json(st, static_cast<std::size_t>(plan.limit));
  });
}

namespace {

// The filters of a query as one condition over the searched rows' columns (for counting
// them in one pass), its parameters added to `out`.
std::string filter_expression(const ListQuery& q, ListStatement& out) {
  auto next = [&](SqlParam v) {
    out.params.push_back(std::move(v));
    return "?" + std::to_string(out.params.size());
  };
  std::string e = "1";
  if (q.media_type && !q.media_type->empty() && *q.media_type != "all") e += " AND media_type = " + next(*q.media_type);
  if (q.pinned_only) e += " AND pinned = 1";
  if (q.source_app) e += " AND source_app = " + next(*q.source_app);
  if (q.since) e += " AND created_at >= " + next(*q.since);
  return e;
}

}  // namespace

Result<std::string> library_summary(const ListQuery& q) {
  if (auto refused = search_too_long(q)) return err(*refused);
  // The search runs once, grouped by source: the totals are the groups' sums, instead of one
  // search for each of the four answers.
  ListStatement plan;
  plan.sql = "SELECT source_app, COUNT(*), COALESCE(SUM(";
  std::string filtered = filter_expression(q, plan);
  plan.sql += filtered + "), 0), COALESCE(SUM(pinned = 1), 0), MAX(created_at) FROM captures WHERE deleted_at IS NULL";
  add_conditions(q, false, plan);
  plan.sql += " GROUP BY source_app";
  struct Source {
    std::string app;
    std::int64_t n = 0, newest = 0;
  };
  return with_reader<std::string>(
      [&](sql::Connection& c) {
        sql::Statement st(c, plan.sql);
        bind_all(st, plan.params);
        std::int64_t total = 0, matched = 0, pinned = 0;
        std::vector<Source> sources;
        while (st.step()) {
          std::int64_t n = st.get_int(1);
          total += n;
          matched += st.get_int(2);
          pinned += st.get_int(3);
          if (st.is_null(0)) continue;
          Source s;
          try {
            s.app = st.get_text(0);
            s.newest = st.get_opt_int(4).value_or(0);
          } catch (const sql::SqlError& e) {
            skip_bad_row(e);
            continue;
          }
          if (s.app.empty()) continue;
          s.n = n;
          sources.push_back(std::move(s));
        }
        std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
          return a.n != b.n ? a.n > b.n : a.newest > b.newest;
        });
        std::string out = "{\"matched\":" + std::to_string(matched) + ",\"total\":" + std::to_string(total) +
                          ",\"pinned\":" + std::to_string(pinned) + ",\"sources\":[";
        for (std::size_t i = 0; i < sources.size(); ++i) {
          if (i) out += ',';
          out += "{\"app\":";
          json::write_string(out, sources[i].app);
          out += ",\"count\":" + std::to_string(sources[i].n) + "}";
        }
        return out + "]}";
      },
      ArchiveDb::Reader::counts);
}

// ---- single entries --------------------------------------------------------------------

Status restore_capture(const std::string& uuid) {
  auto r = with_db<std::int64_t>([&](sql::Connection& c) {
    sql::Statement st(c, "UPDATE captures SET deleted_at = NULL WHERE uuid = ?1");
    st.bind(1, uuid);
    st.run();
    return c.changes();
  });
  if (!r) return err(r.error());
  // A uuid that names no entry restored nothing, and nothing is announced.
  if (*r == 0) return err(std::string("not found: ") + sql::kNoRows);
  emit_capture_indexed(uuid);  // after the lock is released
  return Status::success();
}

Status copy_capture(const std::string& uuid) {
  auto entry = lookup_capture_file(uuid);
  if (!entry) return err(entry.error());
  const auto& [path, media_type] = *entry;
  return copy_library_file_to_clipboard(path, media_type == "image");
}

// ---- preview window --------------------------------------------------------------------

std::string base64_url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                      static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out += kAlphabet[(v >> (6 * k)) & 0x3F];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 0x3F];
    out += kAlphabet[(v >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

namespace {

// 8-4-4-4-12 lower-case hexadecimal digits: a library entry's identifier.
bool uuid_form(const std::string& u) {
  if (u.size() != 36) return false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const char c = u[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Lookup and build are one step: two previews asked for at once share one window.
std::mutex g_preview_m;

}  // namespace

PreviewAddress saved_preview_address(const std::string& path, std::optional<bool> clipboard,
                                     const std::string& kind, std::optional<std::uint64_t> duration_ms,
                                     std::optional<std::string> uuid) {
  const char* format = kind == "gif" ? "gif" : (kind == "image" ? "image" : "mp4");
  struct stat st {};
  std::uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  PreviewAddress a;
  a.url = "/?mode=preview&status=saved&file=" + base64_url(path) + "&clipboard=" +
          (clipboard ? (*clipboard ? "ok" : "fail") : "na") + "&format=" + format +
          "&size=" + std::to_string(size);
  if (duration_ms) a.url += "&duration=" + std::to_string(*duration_ms);
  // Only an identifier can stand in the address as it is.
  if (uuid && uuid_form(*uuid)) a.url += "&uuid=" + *uuid;
  a.title = format == std::string_view("image") ? "이미지 미리보기"
            : format == std::string_view("gif") ? "GIF 미리보기"
                                                : "동영상 미리보기";
  return a;
}

PreviewAddress failed_preview_address(const std::string& stage, const std::string& error) {
  return {"/?mode=preview&status=failed&stage=" + base64_url(stage) + "&error=" + base64_url(error), "녹화 실패"};
}

void open_preview_window_now(const PreviewAddress& a) {
  const std::string label = "preview_window";
  auto ws = library_context().platform.windows.own.share();
  std::lock_guard<std::mutex> one(g_preview_m);
  if (ws->exists(label)) {
    // The page loads the new address itself: nothing of it becomes script.
    ws->navigate(label, a.url);
    ws->set_title(label, a.title);
    ws->show(label);
    ws->focus(label);  // brings a minimized window back too
    return;
  }
  lv::platform::WindowOptions o;
  o.label = label;
  o.url = a.url;
  o.title = a.title;
  o.width = 720;
  o.height = 540;
  o.resizable = true;
  o.decorations = true;
  o.focused = true;
  o.visible = true;
  if (auto made = ws->create(o); !made) {
    std::fprintf(stderr, "[preview] build fail: %s\n", made.error().c_str());
    return;
  }
  if (auto icon = hooks().preview_icon) icon(label);
  ws->focus(label);
}

void open_preview_window(const PreviewAddress& a) {
  lv::tasks().spawn([a] { lv::run_guarded("open_preview_window", [&] { open_preview_window_now(a); }); });
}

void open_saved_preview(const std::string& path, std::optional<bool> clipboard, const std::string& kind,
                        std::optional<std::uint64_t> duration_ms, std::optional<std::string> uuid) {
  open_preview_window(saved_preview_address(path, clipboard, kind, duration_ms, std::move(uuid)));
}

void open_failed_preview(const std::string& stage, const std::string& error) {
  open_preview_window(failed_preview_address(stage, error));
}

Status open_capture_in_preview(const std::string& uuid) {
  auto entry = lookup_capture_file(uuid);
  if (!entry) return err(entry.error());
  const auto& [path, media_type] = *entry;
  std::optional<std::uint64_t> duration;
  // A negative stored duration is not a duration.
  if (auto d = lookup_capture_duration(uuid); d && *d >= 0) duration = static_cast<std::uint64_t>(*d);
  open_saved_preview(path, std::nullopt, media_type, duration, uuid);
  return Status::success();
}

}  // namespace lv::archive
