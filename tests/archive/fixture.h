#pragma once
// A library on a temporary HOME: the database opened and registered, a fake window
// service recording events, a fake trash moving files into a bin folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "archive/commands.h"
#include "archive/db.h"
#include "archive/desktop.h"
#include "archive/filing.h"
#include "commands/dispatch.h"
#include "core/log.h"
#include "archive/hooks.h"
#include "archive/index.h"
#include "core/state_registry.h"
#include "imaging/image.h"
#include "platform/fake/fake_trash.h"
#include "platform/fake/fake_windows.h"
#include "platform/trash.h"
#include "platform/windows.h"
#include "support/call_helper.h"
#include "support/temp_home.h"
#include "support/test_context.h"

namespace lv::archive::test {

// Two entry ids the tests file under.
inline constexpr const char* kU1 = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kU2 = "22222222-2222-4222-8222-222222222222";

// The uuids of a listing's rows in their order, joined by spaces; a failed listing fails the
// test and lists nothing.
template <class Listing>
std::string listed_uuids(const Listing& r) {
  EXPECT_TRUE(r) << r.error();
  std::string uuids;
  for (std::size_t at = 0; r && (at = r->find("\"uuid\":\"", at)) != std::string::npos;) {
    at += 8;
    uuids += (uuids.empty() ? "" : " ") + r->substr(at, r->find('"', at) - at);
  }
  return uuids;
}

inline std::vector<std::uint8_t> png_of(int w, int h, std::uint8_t r = 200, std::uint8_t a = 255) {
  lv::imaging::Image img(w, h);
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = r;
    img.rgba[i + 1] = 100;
    img.rgba[i + 2] = 50;
    img.rgba[i + 3] = a;
  }
  return *lv::imaging::encode_png(img);
}

// Collects the messages one log target writes while it lives.
class LogCapture {
 public:
  explicit LogCapture(const char* target = kLogTarget)
      : logger_(lv::log::target(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    sink_->set_pattern("%l|%v");
    logger_.sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& s = logger_.sinks();
    s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
  }
  std::vector<std::string> lines() {
    auto out = sink_->last_formatted();
    for (auto& l : out)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return out;
  }
  bool has(const std::string& line) {
    for (auto& l : lines())
      if (l == line) return true;
    return false;
  }

 private:
  spdlog::logger& logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// One command call through the dispatcher, as the library window makes it. Called off the
// main thread, so that a task holding the library meanwhile is waited for without a bound.
using lv::test::Reply;
inline Reply invoke(const std::string& name, const std::string& body,
                    const std::string& caller = "archive_window") {
  return lv::test::invoke(lv::test::json_request(name, body, caller), lv::test::kGenerous, false);
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lv::states().clear();
    clear_pending_filings_for_test();
    windows = t.fakes.windows;
    trash = std::make_shared<lv::platform::fake::FakeTrash>(home.root() / "trash-bin");
    t.ctx.platform.desktop.trash = lv::platform::Need<lv::platform::Trash>(trash);
    // Waiting filings are retried by the tests themselves.
    give_context();
    if (open_db) open();
  }
  void TearDown() override {
    clear_pending_filings_for_test();
    lv::states().clear();
  }
  // The neighbours' fakes the library is given, in place of none.
  void use_hooks(Hooks h) {
    given_hooks = h;
    lv::states().get<LibraryDesktop>().replace_hooks_for_test(std::move(h));
  }
  // The run's states dropped (a new start): the library is given its context and fakes again.
  void clear_states() {
    lv::states().clear();
    give_context();
  }
  void give_context() { give_library_context(t.ctx, given_hooks, {.filing_retry_worker = false}); }
  Hooks given_hooks;
  void open() {
    auto c = open_archive_db();
    ASSERT_TRUE(c) << c.error();
    db = std::make_shared<ArchiveDb>(std::move(*c));
    lv::states().manage<ArchiveDb>(db);
  }

  // Runs one statement on the registered connection.
  void exec(const std::string& sql) {
    auto l = db->lock();
    l.conn().exec(sql);
  }
  std::int64_t scalar_int(const std::string& sql) {
    auto l = db->lock();
    sql::Statement st(l.conn(), sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.is_null(0) ? -1 : st.get_int(0);
  }
  std::optional<std::string> scalar_text(const std::string& sql) {
    auto l = db->lock();
    sql::Statement st(l.conn(), sql);
    if (!st.step() || st.is_null(0)) return std::nullopt;
    return st.get_text(0);
  }

  // Inserts a row directly; the file is created with `size` bytes unless `with_file` is false.
  std::string add_row(const std::string& uuid, std::int64_t created_at, std::int64_t size,
                      bool with_file = true, const std::string& media = "image",
                      std::optional<std::int64_t> stored_size = std::nullopt) {
    fs::path file = home.root() / "lib" / (uuid + ".png");
    if (with_file) lv::test::write_file(file, std::string(static_cast<std::size_t>(size), 'x'));
    auto l = db->lock();
    sql::Statement st(l.conn(),
                      "INSERT INTO captures (uuid, media_type, created_at, archive_path, file_size, "
                      "width, height) VALUES (?1, ?2, ?3, ?4, ?5, 10, 10)");
    st.bind(1, uuid).bind(2, media).bind(3, created_at).bind(4, file.string());
    if (stored_size) st.bind(5, *stored_size);
    else st.bind(5, size);
    st.run();
    return file.string();
  }

  std::vector<std::string> events(const std::string& name = "capture-indexed") {
    std::vector<std::string> out;
    for (auto& e : windows->events)
      if (e.event == name) out.push_back(e.payload);
    return out;
  }

  lv::test::TempHome home;
  bool open_db = true;
  std::shared_ptr<ArchiveDb> db;
  lv::test::TestContext t;
  std::shared_ptr<lv::platform::fake::FakeWindows> windows;
  std::shared_ptr<lv::platform::fake::FakeTrash> trash;
};

// The same with the library's commands bound to the dispatcher.
class BoundLibraryTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    lv::commands::reset_bindings_for_test();
    bind_archive_commands(t.ctx, {});
  }
  void TearDown() override {
    lv::commands::reset_bindings_for_test();
    LibraryTest::TearDown();
  }
};

}  // namespace lv::archive::test
