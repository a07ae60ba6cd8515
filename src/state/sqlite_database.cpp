/*
 * Wraps one SQLite connection and its prepared statements with RAII. SqliteDatabase opens the file
 * and prepares statements, and SqliteStatement binds, steps, reads columns and resets. Every
 * failing call throws SqliteError with sqlite3_errmsg's text.
 */
#include "state/sqlite_database.h"

#include <sqlite3.h>

#include <utility>

namespace guild {
namespace {

[[noreturn]] void Throw(sqlite3* db) {
  // Without a connection there is no error text to read, so a fixed one is used.
  throw SqliteError(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  // The length is passed, so sql need not end in a zero byte.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) !=
      SQLITE_OK) {
    Throw(db);
  }
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized before the other's is taken over.
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) Throw(db_);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may go away after Bind
  // returns.
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    Throw(db_);
  }
  return *this;
}

bool SqliteStatement::Step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // Reset before throwing, so the statement can be stepped again after the error.
  sqlite3_reset(statement_);
  Throw(db_);
}

void SqliteStatement::Run() {
  while (Step()) {
  }
  // Also clears the bindings, so a statement reused record after record, as WriteBatch does,
  // starts each Run fresh.
  Reset();
}

std::int64_t SqliteStatement::Int(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // A NULL column reads as an empty string.
  if (text == nullptr) return {};
  // The length comes from sqlite3_column_bytes, so zero bytes inside the text survive.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

void SqliteStatement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

SqliteDatabase::SqliteDatabase(const std::string& path) {
  // The owner serialises every call, so SQLite's own locking is not needed.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still gives a handle, which must be closed; it is null only when
    // allocation failed.
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw SqliteError(reason);
  }
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase() {
  sqlite3_close_v2(db_);
}

void SqliteDatabase::Execute(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw SqliteError(reason);
  }
}

std::optional<std::int64_t> SqliteDatabase::QueryInt(std::string_view sql) {
  SqliteStatement statement(db_, sql);
  // No row gives nullopt; the statement is finalized when it goes out of scope.
  if (!statement.Step()) return std::nullopt;
  return statement.Int(0);
}

std::optional<std::string> SqliteDatabase::QueryText(std::string_view sql) {
  SqliteStatement statement(db_, sql);
  if (!statement.Step()) return std::nullopt;
  return statement.Text(0);
}

SqliteStatement SqliteDatabase::Prepare(std::string_view sql) {
  return SqliteStatement(db_, sql);
}

bool SqliteDatabase::ReadOnly() const {
  // sqlite3_db_readonly gives -1 for an unknown database name, so only 1 counts as read-only.
  return sqlite3_db_readonly(db_, "main") == 1;
}

}  // namespace guild
