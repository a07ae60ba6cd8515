/*
 * Persists id pairs and messages to SQLite without making the event path wait for the disk.
 * Callers get numbers at once from the in-memory IdMaps (users_, and places_ shared by channels
 * and guilds) and from recent_ under idsMutex_, while writes go into queue_ under queueMutex_. A
 * writer thread takes the whole queue and writes it in one transaction under dbMutex_, together
 * with the counters. It wakes at kBatchSize writes, for a waiting Flush, on stop or every
 * kWriterPause. Reads call Flush first, and old messages are deleted at startup and then every
 * hour. If the file cannot be used, an in-memory database serves the run.
 */
#include "state/store.h"

#include <chrono>
#include <variant>

#include "core/clock.h"
#include "core/console.h"
#include "state/sqlite_database.h"
#include "state/store_schema.h"

namespace guild {
namespace {

// Row 0 of counters; IdKind values start at 1, so they never collide with it.
constexpr int kMessageCounter = 0;  // the counters row of message numbers
constexpr std::size_t kBatchSize = 512;
constexpr std::size_t kQueueLimit = 1 << 18;
constexpr auto kWriterPause = std::chrono::milliseconds(50);
constexpr auto kExpiryPeriod = std::chrono::hours(1);
constexpr auto kFlushLimit = std::chrono::seconds(5);
constexpr std::int64_t kSecondsPerDay = 86400;

constexpr IdKind kKinds[] = {IdKind::kUser, IdKind::kChannel, IdKind::kGuild};

// FNV-1a over the id, kept positive: what the platform-id index holds.
std::int64_t PlatformKey(std::string_view platformId) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : platformId) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash >> 1);
}

struct IdPair {
  IdKind kind;
  std::string platformId;
  std::int64_t number;
};
struct Forget {
  std::int64_t number;
};

}  // namespace

struct StoreWrite {
  std::variant<IdPair, StoredMessage, Forget> what;
};

Store::Store(StoreOptions options) : options_(std::move(options)) {
  if (options_.path == kInMemory) {
    OpenInMemory();
  } else {
    OpenFile(options_.path);
  }
  // Runs before the writer exists, so nothing else uses the connection yet.
  DeleteExpired(UnixNow());
  // Started last, once db_ and the maps are ready.
  writer_ = std::thread([this] { WriterLoop(); });
}

Store::~Store() {
  {
    std::lock_guard lock(queueMutex_);
    // Set under queueMutex_ so the writer's wait predicate sees it.
    stopping_ = true;
  }
  queueChanged_.notify_all();
  // The writer drains the queue before it returns, so queued writes reach the database.
  writer_.join();
}

void Store::OpenFile(const std::string& path) {
  try {
    auto db = std::make_unique<SqliteDatabase>(path);
    PrepareStoreSchema(*db);
    const std::optional<std::string> mode = db->QueryText("PRAGMA journal_mode = WAL");
    if (mode != "wal") throw SqliteError("the file cannot keep a write-ahead log");
    // A crash may lose the last batch, never the file; every commit need not reach the disk.
    db->Execute("PRAGMA synchronous = NORMAL");
    db_ = std::move(db);
    location_ = path;
    // Runs only after every step above succeeded; a throw in here also leads to the fallback
    // below.
    LoadIds();
  } catch (const SqliteError& error) {
    LogLine("GUILD_ONEBOT_DB: cannot use \"" + path + "\": " + error.what() +
            "; everything is kept in memory for this run");
    db_.reset();
    // Drops anything LoadIds restored, so no number from a file that will not be written is
    // reused. Channel and guild both reset places_.
    for (const IdKind kind : kKinds) MapOf(kind) = IdMap();
    nextMessage_ = 1;
    OpenInMemory();
  }
}

void Store::OpenInMemory() {
  db_ = std::make_unique<SqliteDatabase>(std::string(kInMemory));
  PrepareStoreSchema(*db_);
  location_ = kInMemory;
}

void Store::LoadIds() {
  SqliteStatement ids = db_->Prepare("SELECT kind, platform_id, number FROM ids");
  while (ids.Step()) {
    const auto kind = static_cast<IdKind>(ids.Int(0));
    // Rows of any other kind are skipped, and Restore quietly skips clashing pairs.
    if (kind == IdKind::kUser || kind == IdKind::kChannel || kind == IdKind::kGuild) {
      MapOf(kind).Restore(ids.Text(1), ids.Int(2));
    }
  }
  SqliteStatement counters = db_->Prepare("SELECT kind, next FROM counters");
  while (counters.Step()) {
    const int kind = static_cast<int>(counters.Int(0));
    if (kind == kMessageCounter) {
      nextMessage_ = std::max(nextMessage_, counters.Int(1));
    } else if (kind >= 1 && kind <= 3) {
      // Channel and guild rows both feed places_, and RestoreCounter keeps the larger of the two.
      MapOf(static_cast<IdKind>(kind)).RestoreCounter(counters.Int(1));
    }
  }
  // A counter row lost with a crash must not let numbers be given twice.
  nextMessage_ =
      std::max(nextMessage_, db_->QueryInt("SELECT max(number) FROM messages").value_or(0) + 1);
}

IdMap& Store::MapOf(IdKind kind) {
  // Channels and guilds share one map, so a channel and a guild never share a number.
  return kind == IdKind::kUser ? users_ : places_;
}

const IdMap& Store::MapOf(IdKind kind) const {
  return kind == IdKind::kUser ? users_ : places_;
}

std::int64_t Store::NumberFor(IdKind kind, std::string_view platformId) {
  IdMap::Assigned assigned;
  {
    std::lock_guard lock(idsMutex_);
    assigned = MapOf(kind).Assign(platformId);
  }
  // Only new pairs are queued, and this happens after idsMutex_ is released.
  if (assigned.added) Queue({IdPair{kind, std::string(platformId), assigned.number}});
  return assigned.number;
}

std::optional<std::string> Store::IdFor(IdKind kind, std::int64_t number) const {
  std::lock_guard lock(idsMutex_);
  return MapOf(kind).IdOf(number);
}

std::int64_t Store::MessageNumberFor(std::string_view platformMessageId) {
  std::lock_guard lock(idsMutex_);
  // A message id still held in recent_ keeps its number. The number is given before any write; the
  // counter reaches the disk with the next batch.
  if (const std::optional<std::int64_t> known = recent_.Find(platformMessageId)) return *known;
  const std::int64_t number = nextMessage_++;
  recent_.Add(platformMessageId, number);
  return number;
}

void Store::RecordMessage(StoredMessage message) {
  Queue({std::move(message)});
}

void Store::ForgetMessage(std::int64_t number) {
  Queue({Forget{number}});
}

void Store::Queue(StoreWrite write) {
  bool wake = false;
  {
    std::lock_guard lock(queueMutex_);
    // Past 262144 pending writes, the write is dropped. Only the first drop is logged.
    if (queue_.size() >= kQueueLimit) {
      // The disk has fallen far behind; the event path still must not wait for it.
      if (dropped_++ == 0) LogLine("store: the disk is too slow, writes are being dropped");
      return;
    }
    queue_.push_back(std::move(write));
    ++queued_;
    // Only a full batch wakes the writer early; smaller queues wait for the pause or a Flush.
    wake = queue_.size() >= kBatchSize;
  }
  if (wake) queueChanged_.notify_all();
}

void Store::Flush() {
  std::unique_lock lock(queueMutex_);
  // Waits for everything queued so far. Because written_ also counts writes from batches that
  // failed, a return does not mean they were stored.
  const std::uint64_t target = queued_;
  if (written_ >= target) return;
  // A nonzero flushes_ makes the writer's predicate true for any non-empty queue.
  ++flushes_;
  queueChanged_.notify_all();
  // Gives up after kFlushLimit, or when the store is stopping.
  queueChanged_.wait_for(lock, kFlushLimit, [&] { return written_ >= target || stopping_; });
  --flushes_;
}

void Store::WriterLoop() {
  auto nextExpiry = std::chrono::steady_clock::now() + kExpiryPeriod;
  std::unique_lock lock(queueMutex_);
  while (true) {
    queueChanged_.wait_for(lock, kWriterPause, [&] {
      return stopping_ || queue_.size() >= kBatchSize || (flushes_ > 0 && !queue_.empty());
    });
    std::vector<StoreWrite> batch;
    // Takes the whole queue, which can hold more than kBatchSize writes.
    batch.swap(queue_);
    const bool stop = stopping_;
    // Unlocked while writing, so Queue and Flush do not wait for the disk.
    lock.unlock();
    if (!batch.empty()) WriteBatch(batch);
    if (std::chrono::steady_clock::now() >= nextExpiry) {
      DeleteExpired(UnixNow());
      nextExpiry += kExpiryPeriod;
    }
    lock.lock();
    // Counted after the write; Flush compares this count against queued_.
    written_ += batch.size();
    queueChanged_.notify_all();
    // Stops only after a pass that leaves the queue empty, so writes queued during the last batch
    // get one more pass.
    if (stop && queue_.empty()) return;
  }
}

void Store::WriteBatch(std::vector<StoreWrite>& batch) {
  std::lock_guard lock(dbMutex_);
  try {
    db_->Execute("BEGIN");
    // OR IGNORE keeps an existing row for the same pair.
    SqliteStatement addId = db_->Prepare("INSERT OR IGNORE INTO ids VALUES (?, ?, ?)");
    SqliteStatement addMessage =
        db_->Prepare("INSERT OR REPLACE INTO messages VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    SqliteStatement forget = db_->Prepare("DELETE FROM messages WHERE number = ?");
    for (const StoreWrite& write : batch) {
      if (const auto* pair = std::get_if<IdPair>(&write.what)) {
        addId.Bind(1, static_cast<std::int64_t>(pair->kind))
            .Bind(2, pair->platformId)
            .Bind(3, pair->number)
            .Run();
      } else if (const auto* message = std::get_if<StoredMessage>(&write.what)) {
        addMessage.Bind(1, message->number)
            .Bind(2, PlatformKey(message->platformId))
            .Bind(3, message->platformId)
            .Bind(4, message->channelId)
            .Bind(5, message->guildId)
            .Bind(6, message->authorId)
            .Bind(7, message->authorName)
            .Bind(8, message->message)
            .Bind(9, message->rawMessage)
            .Bind(10, message->time)
            .Bind(11, std::int64_t{message->own ? 1 : 0})
            .Run();
      } else {
        forget.Bind(1, std::get<Forget>(write.what).number).Run();
      }
    }
    // Counters are saved in the same transaction as the batch.
    SqliteStatement counter = db_->Prepare("INSERT OR REPLACE INTO counters VALUES (?, ?)");
    std::vector<std::pair<int, std::int64_t>> counters;
    {
      // idsMutex_ is taken while dbMutex_ is held. NumberFor and IdFor never take dbMutex_, so the
      // two locks are always taken in this order.
      std::lock_guard ids(idsMutex_);
      counters.emplace_back(kMessageCounter, nextMessage_);
      for (const IdKind kind : kKinds) {
        // The channel and guild rows both get places_'s counter.
        counters.emplace_back(static_cast<int>(kind), MapOf(kind).NextCounter());
      }
    }
    for (const auto& [kind, next] : counters) counter.Bind(1, kind).Bind(2, next).Run();
    db_->Execute("COMMIT");
  } catch (const SqliteError& error) {
    // On a failure, the writes of the whole batch are lost.
    LogLine(std::string("store: writing ") + std::to_string(batch.size()) +
            " records failed: " + error.what());
    try {
      // A failure at BEGIN leaves no transaction open, so this can fail too.
      db_->Execute("ROLLBACK");
    } catch (const SqliteError&) {
      // No transaction was open.
    }
  }
}

std::optional<StoredMessage> Store::FindMessage(std::int64_t number) {
  return ReadMessage("number = ?", [&](SqliteStatement& read) { read.Bind(1, number); });
}

std::optional<StoredMessage> Store::FindMessageById(std::string_view platformMessageId) {
  // The hashed key narrows the search; comparing platform_id settles key collisions. The highest
  // number wins when an id was stored twice.
  return ReadMessage("platform_key = ? AND platform_id = ? ORDER BY number DESC LIMIT 1",
                     [&](SqliteStatement& read) {
                       read.Bind(1, PlatformKey(platformMessageId)).Bind(2, platformMessageId);
                     });
}

std::optional<StoredMessage> Store::NewestMessageFrom(std::string_view authorId) {
  return ReadMessage("author_id = ? ORDER BY number DESC LIMIT 1",
                     [&](SqliteStatement& read) { read.Bind(1, authorId); });
}

std::optional<StoredMessage> Store::ReadMessage(std::string_view where,
                                                const std::function<void(SqliteStatement&)>& bind) {
  // Called before dbMutex_ is taken: the writer needs that mutex to write, so holding it here
  // would stall the flush until kFlushLimit.
  Flush();
  std::lock_guard lock(dbMutex_);
  try {
    SqliteStatement read = db_->Prepare(
        "SELECT number, platform_id, channel_id, guild_id, author_id, author_name, message, "
        "raw_message, time, own FROM messages WHERE " +
        std::string(where));
    bind(read);
    if (!read.Step()) return std::nullopt;
    return StoredMessage{.number = read.Int(0),
                         .platformId = read.Text(1),
                         .channelId = read.Text(2),
                         .guildId = read.Text(3),
                         .authorId = read.Text(4),
                         .authorName = read.Text(5),
                         .message = read.Text(6),
                         .rawMessage = read.Text(7),
                         .time = read.Int(8),
                         .own = read.Int(9) != 0};
  } catch (const SqliteError& error) {
    LogLine(std::string("store: reading a message failed: ") + error.what());
    return std::nullopt;
  }
}

void Store::DeleteExpired(std::int64_t now) {
  std::lock_guard lock(dbMutex_);
  try {
    // Rows are numbered in arrival order: the expired ones are those before the first row
    // still young enough, found by walking from the oldest.
    SqliteStatement expire = db_->Prepare(
        "DELETE FROM messages WHERE number < coalesce("
        "(SELECT number FROM messages WHERE time >= ?1 ORDER BY number LIMIT 1), "
        "(SELECT max(number) + 1 FROM messages))");
    // With keepDays 7 and now 1000000, the cutoff is 1000000 - 604800 = 395200; the one value
    // serves both ?1 uses.
    expire.Bind(1, now - static_cast<std::int64_t>(options_.keepDays) * kSecondsPerDay).Run();
  } catch (const SqliteError& error) {
    LogLine(std::string("store: deleting old messages failed: ") + error.what());
  }
}

}  // namespace guild
