/*
 * Wraps SQLite connections, prepared statements and transactions in C++ objects that turn failed
 * calls into SqlError. A statement is prepared on a connection, bound from index 1, stepped, and
 * read by column from index 0 while step() has returned true. The getters check a value's storage
 * class before reading it, so a mistyped value throws instead of being converted by SQLite.
 */
#include "archive/sqlite.h"

#include "core/utf8.h"

namespace lv::archive::sql {

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

[[noreturn]] void conversion_error(sqlite3_stmt* st, int col) {
  const char* name = sqlite3_column_name(st, col);
  // For a blob in column 3 named archive_path: "Invalid column type Blob at index: 3, name:
  // archive_path".
  throw SqlError("Invalid column type " + std::string(type_name(sqlite3_column_type(st, col))) +
                     " at index: " + std::to_string(col) + ", name: " + (name ? name : "?"),
                 SQLITE_MISMATCH);
}

}  // namespace

void Connection::close() {
  if (db_) {
    // The v2 call lets statements outlive this handle: SQLite frees the connection once the last
    // one is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The text is copied first because `err` is SQLite's allocation, freed before the throw.
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqlError(msg, rc);
  }
}

Statement::Statement(const Connection& c, const std::string& sql) : db_(c.get()) {
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_finalize(st_);
    st_ = nullptr;
    throw SqlError(msg, rc);
  }
  // SQL holding only blanks or comments prepares without an error but yields no statement.
  if (!st_) throw SqlError("empty statement", SQLITE_MISUSE);
}

Statement::~Statement() { sqlite3_finalize(st_); }

void Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) throw SqlError(sqlite3_errmsg(db_), rc);
}

Statement& Statement::bind(int i, std::int64_t v) {
  check_bind(sqlite3_bind_int64(st_, i, v));
  return *this;
}
Statement& Statement::bind(int i, double v) {
  check_bind(sqlite3_bind_double(st_, i, v));
  return *this;
}
Statement& Statement::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` may die before step().
  check_bind(sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind_null(int i) {
  check_bind(sqlite3_bind_null(st_, i));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqlError(sqlite3_errmsg(db_), rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(st_);
  // sqlite3_reset keeps bound values; clearing them makes unbound parameters NULL on the next run.
  sqlite3_clear_bindings(st_);
}

std::int64_t Statement::get_int(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) conversion_error(st_, col);
  return sqlite3_column_int64(st_, col);
}

double Statement::get_double(int col) const {
  int t = sqlite3_column_type(st_, col);
  // Integers pass too: a stored 2 reads as 2.0.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) conversion_error(st_, col);
  return sqlite3_column_double(st_, col);
}

std::string Statement::get_text(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_TEXT) conversion_error(st_, col);
  const unsigned char* p = sqlite3_column_text(st_, col);
  // Asked after the text call, so it counts the UTF-8 bytes; embedded NULs survive.
  int n = sqlite3_column_bytes(st_, col);
  // Text that is not valid UTF-8 (a Latin-1 window title) is kept as it is; writers
  // replace what they cannot encode.
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::optional<std::int64_t> Statement::get_opt_int(int col) const {
  // Only NULL becomes nullopt; a wrong type still throws.
  if (is_null(col)) return std::nullopt;
  return get_int(col);
}
std::optional<double> Statement::get_opt_double(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_double(col);
}
std::optional<std::string> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}

// If `begin` fails, the destructor does not run, so nothing is rolled back.
Transaction::Transaction(Connection& c, const char* begin) : c_(c) { c_.exec(begin); }

Transaction::~Transaction() {
  if (!done_) {
    try {
      c_.exec("ROLLBACK");
    } catch (...) {
      // A failed statement may already have ended the transaction.
    }
  }
}

void Transaction::commit() {
  c_.exec("COMMIT");
  // Reached only when COMMIT succeeds; after a failed one the destructor still rolls back.
  done_ = true;
}

}  // namespace lv::archive::sql
