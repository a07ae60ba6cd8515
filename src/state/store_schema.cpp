#include "state/store_schema.h"

#include <array>
#include <string>

namespace guild {
namespace {

// Step k takes a file from user_version k to k + 1; new steps are only ever appended.
// Messages have one index besides their number, on a hash of the platform's id: every index
// is paid for on the event path, and an integer index costs a fraction of a text one. Rows
// are numbered in arrival order, which is what expiry and "newest from" walk.
constexpr std::array<const char*, kStoreSchemaVersion> kSteps = {
    R"(
    CREATE TABLE ids(kind INTEGER NOT NULL, platform_id TEXT NOT NULL, number INTEGER NOT NULL,
                     PRIMARY KEY(kind, platform_id)) WITHOUT ROWID;
    CREATE UNIQUE INDEX ids_by_number ON ids(kind, number);
    CREATE TABLE counters(kind INTEGER PRIMARY KEY, next INTEGER NOT NULL);
    CREATE TABLE messages(number INTEGER PRIMARY KEY, platform_key INTEGER NOT NULL,
                          platform_id TEXT NOT NULL, channel_id TEXT NOT NULL,
                          guild_id TEXT NOT NULL, author_id TEXT NOT NULL,
                          author_name TEXT NOT NULL, message TEXT NOT NULL,
                          raw_message TEXT NOT NULL, time INTEGER NOT NULL, own INTEGER NOT NULL);
    CREATE INDEX messages_by_platform_key ON messages(platform_key);
    )",
};

}  // namespace

void PrepareStoreSchema(SqliteDatabase& db) {
  // The first read of a file that is not a database fails here, before anything is written.
  const std::int64_t applicationId = db.QueryInt("PRAGMA application_id").value_or(0);
  const std::int64_t version = db.QueryInt("PRAGMA user_version").value_or(0);
  const std::int64_t tables = db.QueryInt("SELECT count(*) FROM sqlite_master").value_or(0);
  if (applicationId != kStoreApplicationId && (applicationId != 0 || tables != 0)) {
    throw SqliteError("the file is a database of another program");
  }
  if (version > kStoreSchemaVersion) {
    throw SqliteError("the file was made by a newer version (layout " + std::to_string(version) +
                      ")");
  }
  if (db.ReadOnly()) throw SqliteError("the file is read-only");
  for (std::int64_t step = version; step < kStoreSchemaVersion; ++step) {
    db.Execute("BEGIN IMMEDIATE");
    try {
      db.Execute(kSteps[static_cast<std::size_t>(step)]);
      db.Execute("PRAGMA application_id = " + std::to_string(kStoreApplicationId));
      db.Execute("PRAGMA user_version = " + std::to_string(step + 1));
      db.Execute("COMMIT");
    } catch (const SqliteError&) {
      db.Execute("ROLLBACK");
      throw;
    }
  }
}

}  // namespace guild
