#pragma once
// A thin owner of one SQLite connection and its prepared statements, so the store reads as
// SQL and not as C calls. Failures throw SqliteError with SQLite's own words. Not
// thread-safe: its owner serialises the calls.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace guild {

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  SqliteStatement(SqliteStatement&&) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) noexcept;
  ~SqliteStatement();

  // Bindings count from 1, as in SQL.
  SqliteStatement& Bind(int index, std::int64_t value);
  SqliteStatement& Bind(int index, std::string_view text);
  // Runs to the next row: true while there is one.
  bool Step();
  // Runs a statement that returns no rows, then makes it ready for new bindings.
  void Run();
  // Columns count from 0.
  std::int64_t Int(int column) const;
  std::string Text(int column) const;
  void Reset();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDatabase {
 public:
  // Opens (and creates) the file, or an in-memory database for ":memory:".
  explicit SqliteDatabase(const std::string& path);
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase();

  // Runs statements that return no rows.
  void Execute(std::string_view sql);
  // The first column of the first row, nullopt when there is none.
  std::optional<std::int64_t> QueryInt(std::string_view sql);
  std::optional<std::string> QueryText(std::string_view sql);
  SqliteStatement Prepare(std::string_view sql);
  bool ReadOnly() const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace guild
