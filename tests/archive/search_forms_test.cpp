// Both forms of a search listing give the same page, and the summary in one statement the
// same counts as the four statements it replaced, on the same rows.
#include <random>

#include "archive/library_view.h"
#include "fixture.h"

namespace lv::archive::test {
namespace {

// Compares answers with answers instead of with expected values written by hand: ids() runs a
// listing plan, and old_summary() rebuilds the earlier counts from the listing's own SQL.
class SearchFormsTest : public LibraryTest {
 protected:
  // Placeholders are numbered from 1, hence i + 1. An n below the size leaves out trailing
  // parameters whose placeholders were cut from the statement.
  static void bind(sql::Statement& st, const std::vector<SqlParam>& params, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) std::visit([&](const auto& v) { st.bind(static_cast<int>(i + 1), v); }, params[i]);
  }
  // Joins the first column in the order the rows arrive, so equal strings mean the same order as
  // well as the same rows. No rows give an empty string, which the test uses to count pages with
  // content.
  std::string ids(const ListStatement& plan) {
    auto l = db->lock();
    sql::Statement st(l.conn(), plan.sql);
    bind(st, plan.params, plan.params.size());
    std::string out;
    while (st.step()) out += st.get_text(0) + " ";
    return out;
  }
  // The matched count keeps the filters of q. The total, the pinned count and the sources use nf,
  // which keeps the search text but drops the filters.
  std::string old_summary(const ListQuery& q) {
    ListQuery nf = q;
    nf.media_type.reset();
    nf.pinned_only = false;
    nf.source_app.reset();
    nf.since.reset();
    ListStatement f = build_list_statement(q), s = build_list_statement(nf);
    auto where = [](const ListStatement& p) {
      // Keeps just the plan's extra conditions. The searched text is 25 characters long and has to
      // occur in the plan word for word; the tail up to ORDER BY then goes behind the same words
      // in each count.
      std::string w = p.sql.substr(p.sql.find(" WHERE deleted_at IS NULL") + 25);
      return w.substr(0, w.find(" ORDER BY"));
    };
    auto l = db->lock();
    auto count = [&](const std::string& sql, const ListStatement& p) {
      sql::Statement st(l.conn(), sql);
      // The last two parameters belong to the text from ORDER BY on, which where() has cut away.
      bind(st, p.params, p.params.size() - 2);
      return st.step() ? st.get_int(0) : 0;
    };
    std::string out = "{\"matched\":" + std::to_string(count("SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL" + where(f), f));
    out += ",\"total\":" + std::to_string(count("SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL" + where(s), s));
    out += ",\"pinned\":" + std::to_string(count("SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL AND pinned = 1" + where(s), s));
    out += ",\"sources\":[";
    sql::Statement st(l.conn(),
                      "SELECT source_app, COUNT(*) AS n FROM captures WHERE deleted_at IS NULL AND source_app IS NOT NULL "
                      "AND source_app <> ''" +
                          where(s) + " GROUP BY source_app ORDER BY n DESC, MAX(created_at) DESC");
    bind(st, s.params, s.params.size() - 2);
    bool first = true;
    while (st.step()) {
      if (!first) out += ',';
      first = false;
      out += "{\"app\":\"" + st.get_text(0) + "\",\"count\":" + std::to_string(st.get_int(1)) + "}";
    }
    return out + "]}";
  }
};

TEST_F(SearchFormsTest, BothListingFormsAndBothSummariesAgree) {
  std::mt19937 rng(7);
  const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo"};
  const char* apps[] = {"firefox", "code", "", "xterm"};
  exec("BEGIN");
  for (int i = 0; i < 600; ++i) {
    const std::int64_t created = 1000 + static_cast<std::int64_t>(rng() % 150);  // many ties
    std::string title = std::string(words[rng() % 5]) + " " + words[rng() % 5];
    std::string app = apps[rng() % 4];
    // An empty app is stored as NULL in odd rows and as '' in even ones, because the sources list
    // has to leave out both.
    std::string sql =
        "INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height, pinned, "
        "source_app, source_title, export_path, deleted_at, file_size) VALUES ('u" +
        std::to_string(i) +
        "', '" + (i % 3 ? "image" : "gif") + "', " + std::to_string(created) + ", '/x/" + std::to_string(i) +
        "', 1, 1, " + std::to_string(i % 7 == 0) + ", " + (app.empty() && i % 2 ? "NULL" : "'" + app + "'") +
        ", '" + title + "', " + (i % 5 == 0 ? "'/home/u/alphabet/" + std::to_string(i) + ".png'" : "NULL") +
        ", " + (i % 11 == 0 ? "5" : "NULL") + ", " + std::to_string(rng() % 1000) + ")";
    exec(sql);
  }
  exec("COMMIT");
  int compared = 0, nonempty = 0;
  // "alphabet" occurs in export paths but in no title, "lph" lies inside a word, and "zzz" matches
  // nothing.
  for (const char* text : {"alpha", "bravo char", "echo", "alphabet", "lph", "zzz"}) {
    for (ListOrder order : {ListOrder::newest, ListOrder::oldest}) {
      for (std::int64_t offset : {0, 7, 90}) {
        for (int filter = 0; filter < 5; ++filter) {
          ListQuery q{std::nullopt, false, std::string(text), static_cast<std::uint32_t>(offset), 25};
          q.order = order;
          if (filter == 1) q.media_type = "gif";
          if (filter == 2) q.pinned_only = true;
          if (filter == 3) q.source_app = "code";
          if (filter == 4) q.since = 1100;
          SCOPED_TRACE(std::string(text) + " order " + std::to_string(static_cast<int>(order)) + " offset " +
                       std::to_string(offset) + " filter " + std::to_string(filter));
          ListStatement plain = build_list_statement(q, false), walk = build_list_statement(q, true);
          EXPECT_EQ(ids(plain), ids(walk));
          nonempty += !ids(plain).empty();
          // The counts depend on neither order nor offset, so one order and the first page are
          // enough.
          if (offset == 0 && order == ListOrder::newest) {
            auto now = library_summary(q);
            ASSERT_TRUE(now) << now.error();
            EXPECT_EQ(*now, old_summary(q));
          }
          ++compared;
        }
      }
    }
  }
  // 6 texts × 2 orders × 3 offsets × 5 filters = 180.
  EXPECT_EQ(compared, 180);
  // Two empty pages are equal too, so this makes sure that enough of the compared pages had rows.
  EXPECT_GT(nonempty, 100);
}

}  // namespace
}  // namespace lv::archive::test
