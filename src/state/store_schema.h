#pragma once
// The store file's layout, made and moved forward by the program itself: an application_id
// marks a file as ours, and user_version counts the steps already taken.

#include <cstdint>

#include "state/sqlite_database.h"

namespace guild {

inline constexpr std::int64_t kStoreApplicationId = 0x47424F54;  // "GBOT"
inline constexpr std::int64_t kStoreSchemaVersion = 1;

// Makes a new (empty) database ours, or brings one of ours forward to the current version.
// Throws SqliteError with the reason when the file is not a database, belongs to something
// else or was made by a newer version; such a file is left exactly as it was.
void PrepareStoreSchema(SqliteDatabase& db);

}  // namespace guild
