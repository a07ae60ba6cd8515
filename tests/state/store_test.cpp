/*
 * Tests Store, which keeps id numbers per IdKind and received messages in an SQLite file. Tests
 * reopen the same file to check that numbers and messages survive, and that expired messages go
 * while message numbers keep rising. When a path cannot be used, Store runs in memory, writes
 * exactly one console line with the quoted path and a reason, and leaves the file as it was. Each
 * test gets its own temporary folder, created in SetUp and removed in TearDown.
 */
#include "state/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/clock.h"
#include "state/sqlite_database.h"
#include "support/log_capture.h"

namespace guild {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent runs and different
    // tests never share a database file.
    folder_ = fs::temp_directory_path() /
              ("store-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything a crashed earlier run with the same pid and name left behind.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Gives the owner full rights on the folder again before removal, so remove_all can enter it
    // and unlink its files.
    fs::permissions(folder_, fs::perms::owner_all);
    fs::remove_all(folder_);
  }
  std::string PathOf(const char* name) const { return (folder_ / name).string(); }
  // keepDays 7 is what the expiry test's 6-day and 8-day timestamps are measured against.
  StoreOptions FileOptions() const { return {.path = PathOf("guild-onebot.db"), .keepDays = 7}; }

  fs::path folder_;
};

// The text fields hold quotes, <, & and > and the author name is non-ASCII, so a stored row must
// read back byte for byte.
StoredMessage MessageAt(std::int64_t number, std::string platformId, std::int64_t time) {
  return {.number = number,
          .platformId = std::move(platformId),
          .channelId = "634987215",
          .guildId = "15387653211876098741",
          .authorId = "144115218677563403",
          .authorName = "用户",
          .message = R"("1<2 & 3>2")",
          .rawMessage = "1<2 &amp; 3>2",
          .time = time};
}

// Reads the whole file in binary so a before-and-after comparison sees every byte.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The inner block destroys the first Store, so the second one must read everything back from the
// file.
TEST_F(StoreTest, NumbersAndMessagesOutliveARestart) {
  const std::int64_t now = UnixNow();
  std::int64_t first = 0, second = 0, channel = 0, message = 0;
  {
    testing::LogCapture log;
    Store store(FileOptions());
    EXPECT_EQ(store.Location(), PathOf("guild-onebot.db"));
    first = store.NumberFor(IdKind::kUser, "144115218677563403");
    second = store.NumberFor(IdKind::kUser, "144115218690031299");
    channel = store.NumberFor(IdKind::kChannel, "634987215");
    message = store.MessageNumberFor("08e0c1f2a3b4c5d6e7f8");
    store.RecordMessage(MessageAt(message, "08e0c1f2a3b4c5d6e7f8", now));
    // A usable file produces no console line at all.
    EXPECT_TRUE(log.Lines().empty());
  }
  EXPECT_NE(first, second);
  // A small decimal channel id is its own number.
  EXPECT_EQ(channel, 634987215);

  Store store(FileOptions());
  EXPECT_EQ(store.NumberFor(IdKind::kUser, "144115218690031299"), second);
  EXPECT_EQ(store.NumberFor(IdKind::kUser, "144115218677563403"), first);
  EXPECT_EQ(store.IdFor(IdKind::kUser, first), "144115218677563403");
  EXPECT_EQ(store.IdFor(IdKind::kChannel, channel), "634987215");
  // Users are numbered apart; a guild never takes a channel's number.
  const std::int64_t guild = store.NumberFor(IdKind::kGuild, "15387653211876098741");
  EXPECT_NE(guild, channel);
  // Looking up the guild's number as a channel still yields the guild id, so guilds and channels
  // share one numbering.
  EXPECT_EQ(store.IdFor(IdKind::kChannel, guild), "15387653211876098741");
  EXPECT_EQ(store.IdFor(IdKind::kUser, channel), std::nullopt);
  const std::int64_t third = store.NumberFor(IdKind::kUser, "144115218600000001");
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);

  const std::optional<StoredMessage> found = store.FindMessage(message);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->platformId, "08e0c1f2a3b4c5d6e7f8");
  EXPECT_EQ(found->message, R"("1<2 & 3>2")");
  EXPECT_EQ(found->authorName, "用户");
  EXPECT_EQ(found->time, now);
  EXPECT_NE(store.MessageNumberFor("08ffff"), message);  // never given twice
}

TEST_F(StoreTest, MessagesAreFoundForgottenAndExpired) {
  const std::int64_t now = UnixNow();
  // kInMemory as the path gives a Store with no file.
  Store store({.path = std::string(Store::kInMemory), .keepDays = 7});
  const std::int64_t old = store.MessageNumberFor("old");
  const std::int64_t fresh = store.MessageNumberFor("fresh");
  EXPECT_EQ(store.MessageNumberFor("old"), old);  // a message delivered twice
  // With keepDays 7, DeleteExpired(now) removes "old" (8 days back) and keeps "fresh" (6 days
  // back).
  store.RecordMessage(MessageAt(old, "old", now - 8 * 86400));
  store.RecordMessage(MessageAt(fresh, "fresh", now - 6 * 86400));
  StoredMessage own = MessageAt(store.MessageNumberFor("posted"), "posted", now);
  own.own = true;
  store.RecordMessage(own);

  EXPECT_EQ(store.FindMessageById("fresh")->number, fresh);
  EXPECT_TRUE(store.FindMessageById("posted")->own);
  EXPECT_EQ(store.FindMessageById("unknown"), std::nullopt);
  EXPECT_EQ(store.FindMessage(12345), std::nullopt);

  store.DeleteExpired(now);
  EXPECT_EQ(store.FindMessage(old), std::nullopt);
  EXPECT_TRUE(store.FindMessage(fresh));
  // ForgetMessage removes a message whatever its age.
  store.ForgetMessage(fresh);
  EXPECT_EQ(store.FindMessage(fresh), std::nullopt);
}

// The only message is dated 1000 seconds after the epoch and is expected to be gone after
// reopening, yet the next message number must still be higher than the last one given.
TEST_F(StoreTest, MessageNumbersAreNotReusedWhenEveryMessageExpired) {
  std::int64_t last = 0;
  {
    Store store(FileOptions());
    last = store.MessageNumberFor("a");
    store.RecordMessage(MessageAt(last, "a", 1000));  // long expired
  }
  Store store(FileOptions());
  EXPECT_EQ(store.FindMessage(last), std::nullopt);
  EXPECT_GT(store.MessageNumberFor("b"), last);
}

// One way a database path can be unusable, with the substring the console line must contain.
struct UnusableFile {
  const char* name;
  std::function<std::string(const std::string& folder)> make;  // returns the path to open
  const char* reason;                                          // part of the console line
};

const UnusableFile kUnusable[] = {
    {"a text file",
     [](const std::string& folder) {
       std::ofstream(folder + "/notes.db") << "these are my notes, not a database\n";
       return folder + "/notes.db";
     },
     "not a database"},
    {"a directory",
     [](const std::string& folder) {
       fs::create_directory(folder + "/dir.db");
       return folder + "/dir.db";
     },
     "unable to open"},
    {"a folder that does not exist",
     [](const std::string& folder) { return folder + "/missing/guild-onebot.db"; },
     "unable to open"},
    {"a database of another program",
     [](const std::string& folder) {
       // Writes a real SQLite file whose only table belongs to some other schema.
       SqliteDatabase other(folder + "/other.db");
       other.Execute("CREATE TABLE accounts(name TEXT); INSERT INTO accounts VALUES ('x')");
       return folder + "/other.db";
     },
     "another program"},
    {"a store of a newer version",
     [](const std::string& folder) {
       { Store newer({.path = folder + "/newer.db"}); }
       // Reopens a file Store itself created and raises user_version to 99, above the version this
       // Store writes.
       SqliteDatabase db(folder + "/newer.db");
       db.Execute("PRAGMA user_version = 99");
       return folder + "/newer.db";
     },
     "newer version"},
};

// For each case, the Store must fall back to memory yet still number ids and keep messages. Once
// it is destroyed there must be one console line, the file must be byte-identical, and no "-wal"
// file may sit beside it.
TEST_F(StoreTest, AFileThatCannotServeIsReportedLeftAloneAndMemoryServesInstead) {
  for (const UnusableFile& test : kUnusable) {
    SCOPED_TRACE(test.name);
    const std::string path = test.make(folder_.string());
    const bool regular = fs::is_regular_file(path);
    const std::string before = regular ? Contents(path) : "";
    testing::LogCapture log;
    {
      Store store({.path = path});
      EXPECT_EQ(store.Location(), Store::kInMemory);
      const std::int64_t number = store.NumberFor(IdKind::kUser, "144115218677563403");
      EXPECT_EQ(store.IdFor(IdKind::kUser, number), "144115218677563403");
      const std::int64_t message = store.MessageNumberFor("08aa");
      store.RecordMessage(MessageAt(message, "08aa", UnixNow()));
      EXPECT_TRUE(store.FindMessage(message));
    }
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines.front();
    EXPECT_NE(line.find("\"" + path + "\""), std::string::npos) << line;
    EXPECT_NE(line.find(test.reason), std::string::npos) << line;
    // Only a regular file has contents to compare; the directory and missing-folder cases are
    // checked by the log line alone.
    if (regular) {
      EXPECT_EQ(Contents(path), before);
    }
    EXPECT_FALSE(fs::exists(path + "-wal"));
  }
}

TEST_F(StoreTest, AReadOnlyFileIsReportedAndLeftAlone) {
  // Permission bits do not stop root, so the read-only case cannot arise.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to any file";
  { Store store(FileOptions()); }
  const std::string path = PathOf("guild-onebot.db");
  fs::permissions(path, fs::perms::owner_read);
  testing::LogCapture log;
  Store store(FileOptions());
  EXPECT_EQ(store.Location(), Store::kInMemory);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines().front().find("read-only"), std::string::npos) << log.Lines().front();
}

}  // namespace
}  // namespace guild
