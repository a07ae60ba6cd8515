#pragma once
// What the bridge remembers for good, in one SQLite file: the number of every platform id
// and the messages received and posted, for the actions that ask about them later.
//
// The event path never waits for the disk: numbers are given from memory and every write
// is queued for one writer thread, which keeps batches in transactions. Reads of messages
// (from actions) first wait until what was queued before them is written. Messages older
// than the days to keep are deleted in the background; the ids are kept, so a number means
// the same id for the life of the file. Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "state/id_map.h"
#include "state/stored_message.h"

namespace guild {

class SqliteDatabase;
class SqliteStatement;
struct StoreWrite;

struct StoreOptions {
  std::string path = "guild-onebot.db";  // ":memory:": nothing outlives the run
  int keepDays = 7;
};

class Store {
 public:
  static constexpr std::string_view kInMemory = ":memory:";

  // Never fails: a file that cannot serve gets one console line saying which and why, and
  // the store keeps everything in memory for this run instead; such a file is not touched.
  explicit Store(StoreOptions options);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Writes what is queued, then stops the writer.
  ~Store();

  // The file in use, or ":memory:".
  const std::string& Location() const { return location_; }

  // The number of a platform id, given now when it has none; 0 for an empty id. Users are
  // numbered apart; channels and guilds together.
  std::int64_t NumberFor(IdKind kind, std::string_view platformId);
  // The platform id behind a number; nullopt when no id has it.
  std::optional<std::string> IdFor(IdKind kind, std::int64_t number) const;

  // The number of a platform message id: the one it was given when it was recent, else a
  // new one. Message numbers are never given twice.
  std::int64_t MessageNumberFor(std::string_view platformMessageId);
  void RecordMessage(StoredMessage message);
  std::optional<StoredMessage> FindMessage(std::int64_t number);
  std::optional<StoredMessage> FindMessageById(std::string_view platformMessageId);
  // The newest message kept from that author.
  std::optional<StoredMessage> NewestMessageFrom(std::string_view authorId);
  void ForgetMessage(std::int64_t number);

  // Waits (at most a few seconds) until everything queued so far is written.
  void Flush();
  // Deletes the messages older than the days to keep, counted back from `now`.
  void DeleteExpired(std::int64_t now);

 private:
  void OpenFile(const std::string& path);
  void OpenInMemory();
  void LoadIds();
  IdMap& MapOf(IdKind kind);
  const IdMap& MapOf(IdKind kind) const;
  void Queue(StoreWrite write);
  void WriterLoop();
  void WriteBatch(std::vector<StoreWrite>& batch);
  std::optional<StoredMessage> ReadMessage(std::string_view where,
                                           const std::function<void(SqliteStatement&)>& bind);

  const StoreOptions options_;
  std::string location_;

  mutable std::mutex idsMutex_;  // the maps and counters, read on the event path
  IdMap users_;
  // Channels and guilds share one numbering: in group mode a guild's number given where a
  // channel is expected (get_group_list lists guilds) then names no other channel.
  IdMap places_;
  std::int64_t nextMessage_ = 1;
  RecentMessages recent_;

  std::mutex dbMutex_;  // the connection, used by the writer and by reads
  std::unique_ptr<SqliteDatabase> db_;

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::vector<StoreWrite> queue_;
  std::uint64_t queued_ = 0;   // writes queued so far
  std::uint64_t written_ = 0;  // of them, written (or given up)
  std::uint64_t dropped_ = 0;  // refused because the queue was full
  int flushes_ = 0;            // readers waiting for the queue to be written
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace guild
