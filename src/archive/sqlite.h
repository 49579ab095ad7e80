#pragma once
// A thin layer over the SQLite C API: one connection, prepared statements and typed column
// reads. Failures throw SqlError with SQLite's own message, so callers can pass it on.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lv::archive::sql {

struct SqlError : std::runtime_error {
  using std::runtime_error::runtime_error;
  int code = 0;
  SqlError(std::string msg, int c) : std::runtime_error(std::move(msg)), code(c) {}
};

inline constexpr const char* kNoRows = "Query returned no rows";

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() { close(); }
  Connection(Connection&& o) noexcept : db_(o.db_), busy_ms_(o.busy_ms_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      close();
      db_ = o.db_;
      busy_ms_ = o.busy_ms_;
      o.db_ = nullptr;
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  void close();

  // Runs one or more statements without results.
  void exec(const std::string& sql);
  std::int64_t changes() const { return sqlite3_changes64(db_); }

  // How long a statement waits for another connection's lock; remembered, so that a caller
  // that waits less for one step can put it back.
  void set_busy_timeout(int ms) {
    busy_ms_ = ms;
    sqlite3_busy_timeout(db_, ms);
  }
  int busy_timeout() const { return busy_ms_; }

 private:
  sqlite3* db_ = nullptr;
  int busy_ms_ = 0;
};

class Statement {
 public:
  Statement(const Connection& c, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int parameter_count() const { return sqlite3_bind_parameter_count(st_); }

  Statement& bind(int i, std::int64_t v);
  Statement& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Statement& bind(int i, double v);
  Statement& bind(int i, std::string_view v);
  Statement& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Statement& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Statement& bind_null(int i);
  template <class T>
  Statement& bind(int i, const std::optional<T>& v) {
    if (!v) return bind_null(i);
    return bind(i, *v);
  }

  // True when a row is ready; false at the end.
  bool step();
  // Steps to completion (statements without rows).
  void run();
  void reset();

  bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  // Typed reads; a value of another storage class is a conversion error.
  std::int64_t get_int(int col) const;
  double get_double(int col) const;  // REAL or INTEGER
  std::string get_text(int col) const;  // TEXT, valid UTF-8
  std::optional<std::int64_t> get_opt_int(int col) const;
  std::optional<double> get_opt_double(int col) const;
  std::optional<std::string> get_opt_text(int col) const;

 private:
  void check_bind(int rc);
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// A transaction rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& c, const char* begin = "BEGIN");
  ~Transaction();
  void commit();

 private:
  Connection& c_;
  bool done_ = false;
};

}  // namespace lv::archive::sql
