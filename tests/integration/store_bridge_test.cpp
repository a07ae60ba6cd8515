// The store seen from outside the running program, in numeric-id group mode: the numbers the
// application gets for users, channels and messages, the actions that name them, and what
// happens with a store file that cannot serve.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_document.h"
#include "sim/guild_simulator.h"
#include "support/subprocess.h"
#include "support/ws_test_server.h"

namespace guild {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bounds every wait below on the program, the application link and the simulator.
constexpr auto kWait = 15s;
// Expected as sender.user_id when get_msg is asked about a message the program posted itself.
const std::string kSelfId = "1234567890123";
// The sim's default guild, its two channels and two members whose first nine digits agree.
const std::string kGuild = "9876543210987654321";
const std::string kChannel = "1234567";
const std::string kOtherChannel = "1234568";
// These two differ only in their last digit, so a number taken from the leading digits alone would
// collide; the first test requires distinct user_id values for them.
const std::string kFirstUser = "144115218677563300";
const std::string kSecondUser = "144115218677563301";
// Beyond 2^53, so these channels are counted rather than being their own numbers.
const std::string kWideChannel = "98765432109876543";
// Differs from kWideChannel only in its last digit. The restart test uses both so that the second
// one shows whether counting resumed from the store.
const std::string kOtherWideChannel = "98765432109876544";

// A directory of its own, removed with everything in it.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX in place and creates the directory. On failure path_ stays empty,
  // which each test checks with ASSERT_FALSE before using it.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "store-bridge-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing. An empty path means nothing was
    // made, so nothing is removed.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // Not copyable, since two copies would both remove the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadBytes(const fs::path& path) {
  // Reads in binary mode, so the before-and-after comparison of a store file is byte for byte.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  // Creates or truncates the file. The temporary stream closes at the end of this statement, so
  // the bytes are written before the program is started.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> LinesContaining(const std::string& text, const std::string& part) {
  // Used to count the console lines that name the store path; a text with no such line gives an
  // empty vector.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// An empty SQLite database whose application id says another program made it; built by hand
// because the tests do not link SQLite.
std::string ForeignDatabase() {
  // A single 4096-byte page with the header fields written at their fixed offsets; every other
  // byte stays zero.
  std::string page(4096, '\0');
  const std::string magic("SQLite format 3\0", 16);
  page.replace(0, magic.size(), magic);
  // Writes value big-endian, most significant byte first; put32(24, 1) stores 0, 0, 0, 1 at
  // offsets 24 to 27.
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) page[at + k] = static_cast<char>(value >> (24 - 8 * k));
  };
  page[16] = 0x10;  // page size 4096
  page[18] = page[19] = 1;
  page[21] = 64;
  page[22] = page[23] = 32;
  put32(24, 1);           // change counter
  put32(28, 1);           // pages
  put32(56, 1);           // UTF-8
  put32(68, 0x4F544852);  // application id "OTHR"
  put32(92, 1);           // valid for change counter 1
  put32(96, 3040001);
  page[100] = 0x0D;  // an empty table leaf: the schema
  page[105] = 0x10;  // content starts at 4096
  return page;
}

// Each test owns one simulator, one application server and at most one running program. Start and
// Stop may run more than once in a test, and links counts the connections accepted so far, so the
// next Start waits for a new one.
class StoreBridgeTest : public ::testing::Test {
 protected:
  // A simulator that fails to start ends the test before Start is ever reached.
  void SetUp() override { ASSERT_TRUE(simulator.Start()); }
  // Stop does nothing when no program runs, so a test that stopped the program itself leaves
  // nothing for TearDown.
  void TearDown() override { Stop(); }

  // The program in numeric-id group mode, once its OneBot link and gateway session are up.
  void Start(const std::string& storePath) {
    // Profile lookups point at a port where nothing listens, the link period is shortened to 200
    // ms, and GUILD_ONEBOT_DB names the store, either a file path or ":memory:".
    program = std::make_unique<testing::Subprocess>(
        GUILD_ONEBOT_EXE,
        std::vector<std::string>{application.Url("/onebot/v11/ws"), "102003", "sim-token", "1"},
        std::vector<std::string>{"GUILD_ONEBOT_API_BASE=" + simulator.BaseUrl(),
                                 "GUILD_ONEBOT_PROFILE_BASE=http://127.0.0.1:9",
                                 "GUILD_ONEBOT_LINK_PERIOD_MS=200",
                                 "GUILD_ONEBOT_DB=" + storePath});
    ASSERT_TRUE(program->Started());
    // WaitForConnection takes the index of the connection to wait for. links++ makes a second
    // Start wait for the restarted program's own connection rather than take the first, closed
    // one.
    link = application.WaitForConnection(links++, kWait);
    ASSERT_NE(link, nullptr) << program->Output();
    // Messages are injected only after both the OneBot link line has appeared on the console and a
    // gateway session is open.
    ASSERT_TRUE(program->WaitForOutput("私域机器人连接成功", kWait)) << program->Output();
    ASSERT_TRUE(simulator.WaitForGatewayConnections(1, kWait, true)) << program->Output();
  }

  void Stop() {
    if (!program) return;
    // The program must end with exit status 0 within kWait after SIGTERM. program is reset
    // afterwards, so a later Stop or TearDown returns at once.
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(kWait), 0) << program->Output();
    program.reset();
    // The next program's session must not be mistaken for this one's.
    EXPECT_TRUE(simulator.WaitForGatewayConnections(0, kWait));
  }

  std::optional<JsonDocument> NextMatching(const std::function<bool(const JsonDocument&)>& wanted) {
    // Reads up to 200 frames, parsing each and returning the first one wanted accepts. A frame
    // wait that times out, or 200 frames without a match, gives nullopt. Frames passed over are
    // consumed and unseen by later calls.
    for (int skipped = 0; skipped < 200; ++skipped) {
      const auto frame = link->NextFrame(kWait);
      if (!frame) return std::nullopt;
      JsonDocument doc;
      doc.Parse(frame->payload);
      if (wanted(doc)) return doc;
    }
    return std::nullopt;
  }

  // The event of an injected message; every injection gives exactly one, in order.
  JsonDocument Deliver(const sim::InjectedMessage& message) {
    // lastInjected keeps the platform's id of the message, so tests can compare it with the ids
    // the program later sends to the guild, as the delete test does.
    lastInjected = simulator.InjectMessage(message);
    const auto event =
        NextMatching([](const JsonDocument& doc) { return doc.GetText("post_type") == "message"; });
    EXPECT_TRUE(event) << program->Output();
    if (!event) return {};
    EXPECT_EQ(event->GetText("raw_message"), message.content);
    EXPECT_EQ(event->TypeOf("message_id"), JsonKind::kInteger) << event->ToText();
    return *event;
  }

  // The answer to an action; `params` is JSON text.
  JsonDocument Call(const std::string& action, const std::string& params) {
    // The echo is a counter value sent as a JSON string and compared as text, so only this call's
    // answer matches.
    const std::string echo = std::to_string(++calls);
    link->SendText(R"({"action":")" + action + R"(","params":)" + params + R"(,"echo":")" + echo +
                   "\"}");
    const auto answer =
        NextMatching([&](const JsonDocument& doc) { return doc.GetText("echo") == echo; });
    EXPECT_TRUE(answer) << action << " " << params << "\n" << program->Output();
    // With no answer an empty document comes back, so the caller's checks fail on missing fields
    // rather than crash.
    return answer.value_or(JsonDocument{});
  }

  sim::GuildSimulator simulator;
  testing::WsTestServer application;
  std::unique_ptr<testing::Subprocess> program;
  std::shared_ptr<testing::WsTestConnection> link;
  std::size_t links = 0;
  std::string lastInjected;  // the platform's id of the message Deliver injected last
  int calls = 0;
};

TEST_F(StoreBridgeTest, UsersSharingTheirFirstDigitsAreToldApartAndMutedByTheirNumbers) {
  Start(":memory:");
  // The two users' events must carry different integer user_id values, and sender.user_id repeats
  // user_id. A ban by the second user's number must reach the simulator as a 60-second mute of
  // kSecondUser in kGuild, answered with 204.
  const JsonDocument first = Deliver({.authorId = kFirstUser, .content = "one"});
  const JsonDocument second = Deliver({.authorId = kSecondUser, .content = "two"});
  ASSERT_EQ(first.TypeOf("user_id"), JsonKind::kInteger) << first.ToText();
  ASSERT_EQ(second.TypeOf("user_id"), JsonKind::kInteger) << second.ToText();
  EXPECT_NE(first.GetLiteral("user_id"), second.GetLiteral("user_id"));
  EXPECT_EQ(second.GetLiteral("sender.user_id"), second.GetLiteral("user_id"));

  const JsonDocument answer =
      Call("set_group_ban", R"({"group_id":)" + second.GetLiteral("group_id") + R"(,"user_id":)" +
                                second.GetLiteral("user_id") + R"(,"duration":60})");
  EXPECT_EQ(answer.GetText("status"), "ok") << answer.ToText();
  const auto mutes = simulator.WaitForMutes(1, kWait);
  ASSERT_TRUE(mutes) << program->Output();
  EXPECT_EQ(mutes->front().guildId, kGuild);
  EXPECT_EQ(mutes->front().userId, kSecondUser);
  EXPECT_EQ(mutes->front().muteSeconds, "60");
  EXPECT_EQ(mutes->front().status, 204);
}

TEST_F(StoreBridgeTest, NumbersAndMessagesOutliveARestart) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // A file store in a directory of its own, so one program's numbers and messages are still there
  // when the second program starts on the same file.
  const std::string store = (dir.path() / "bridge.db").string();
  Start(store);
  // Numbers are counted from 1, so only the second user and channel show a store started
  // afresh.
  const JsonDocument earlier =
      Deliver({.channelId = kWideChannel, .authorId = kSecondUser, .content = "earlier"});
  const JsonDocument before =
      Deliver({.channelId = kOtherWideChannel, .authorId = kFirstUser, .content = "before"});
  ASSERT_EQ(before.TypeOf("group_id"), JsonKind::kInteger) << before.ToText();
  // The two wide channels need different numbers, or the equality checks after the restart would
  // pass with any reused number.
  ASSERT_NE(before.GetLiteral("group_id"), earlier.GetLiteral("group_id"));
  // Once the first program has stopped, the second one can only know these numbers from the store
  // file.
  Stop();

  Start(store);
  const JsonDocument after =
      Deliver({.channelId = kOtherWideChannel, .authorId = kFirstUser, .content = "after"});
  EXPECT_EQ(after.GetLiteral("user_id"), before.GetLiteral("user_id"));
  EXPECT_EQ(after.GetLiteral("group_id"), before.GetLiteral("group_id"));
  // A message number is never given twice, or get_msg would find the wrong message.
  const std::set<std::string> used{earlier.GetLiteral("message_id"),
                                   before.GetLiteral("message_id")};
  // The new message's number must differ from both earlier ones; otherwise counting restarted from
  // the beginning.
  EXPECT_FALSE(used.contains(after.GetLiteral("message_id"))) << after.ToText();

  const JsonDocument kept =
      Call("get_msg", R"({"message_id":)" + before.GetLiteral("message_id") + "}");
  EXPECT_EQ(kept.GetText("status"), "ok") << kept.ToText();
  EXPECT_EQ(kept.GetText("data.raw_message"), "before");
  EXPECT_EQ(kept.GetLiteral("data.sender.user_id"), before.GetLiteral("user_id"));
}

TEST_F(StoreBridgeTest, GetMsgAnswersWithTheMessageReceivedOrPosted) {
  Start(":memory:");
  // Quotes and CJK text show the message kept as the event carried it.
  const JsonDocument event =
      Deliver({.authorId = kSecondUser, .authorName = "小红", .content = R"(say "hi" 你好)"});
  // Once the next event is out the first message is kept; asking sooner is another test's.
  Deliver({.content = "next"});
  // The kept message must come back with message_id and real_id both equal to the event's number,
  // and with the same group, sender number, nickname, message, raw_message and time that the event
  // carried.
  const JsonDocument got =
      Call("get_msg", R"({"message_id":)" + event.GetLiteral("message_id") + "}");
  ASSERT_EQ(got.GetText("status"), "ok") << got.ToText();
  EXPECT_EQ(got.GetText("data.message_type"), "group");
  EXPECT_EQ(got.GetLiteral("data.message_id"), event.GetLiteral("message_id"));
  EXPECT_EQ(got.GetLiteral("data.real_id"), event.GetLiteral("message_id"));
  EXPECT_EQ(got.GetLiteral("data.group_id"), event.GetLiteral("group_id"));
  EXPECT_EQ(got.GetLiteral("data.sender.user_id"), event.GetLiteral("user_id"));
  EXPECT_EQ(got.GetText("data.sender.nickname"), "小红");
  EXPECT_EQ(got.GetText("data.message"), event.GetText("message"));
  EXPECT_EQ(got.GetText("data.raw_message"), event.GetText("raw_message"));
  EXPECT_EQ(got.GetLiteral("data.time"), event.GetLiteral("time"));

  const JsonDocument sent = Call(
      "send_group_msg", R"({"group_id":)" + event.GetLiteral("group_id") + R"(,"message":"ok"})");
  // send_group_msg must answer with an integer message_id. get_msg then resolves it to the bot's
  // own post, with sender kSelfId, in the same group.
  ASSERT_EQ(sent.TypeOf("data.message_id"), JsonKind::kInteger) << sent.ToText();
  const JsonDocument own =
      Call("get_msg", R"({"message_id":)" + sent.GetLiteral("data.message_id") + "}");
  ASSERT_EQ(own.GetText("status"), "ok") << own.ToText();
  EXPECT_EQ(own.GetLiteral("data.sender.user_id"), kSelfId);
  EXPECT_EQ(own.GetText("data.raw_message"), "ok");
  EXPECT_EQ(own.GetLiteral("data.group_id"), event.GetLiteral("group_id"));
}

// Applications answer at once, often with a reply to the message just received; the event
// must not reach them before the message is kept.
TEST_F(StoreBridgeTest, AMessageIsKnownAsSoonAsItsEventArrives) {
  Start(":memory:");
  // Two hundred rounds make a race between sending the event and keeping the message likely to
  // show. Each get_msg follows its event directly, with no later event in between.
  for (int round = 0; round < 200; ++round) {
    const JsonDocument event = Deliver({.content = "round " + std::to_string(round)});
    const JsonDocument got =
        Call("get_msg", R"({"message_id":)" + event.GetLiteral("message_id") + "}");
    ASSERT_EQ(got.GetText("status"), "ok") << "round " << round << ": " << got.ToText();
  }
}

TEST_F(StoreBridgeTest, DeleteMsgDeletesOnTheGuildAndForgetsTheMessage) {
  Start(":memory:");
  // The bot posts where it was spoken to, a channel apart from the message it deletes first.
  // The later event also shows the earlier message kept (see AMessageIsKnownAsSoonAs...).
  const JsonDocument received = Deliver({.channelId = kOtherChannel, .content = "received"});
  // Read right after Deliver, before the next injection overwrites lastInjected.
  const std::string receivedId = lastInjected;
  const JsonDocument greeting = Deliver({.channelId = kChannel, .content = "greeting"});
  const JsonDocument sent =
      Call("send_group_msg",
           R"({"group_id":)" + greeting.GetLiteral("group_id") + R"(,"message":"posted"})");
  ASSERT_EQ(sent.GetText("status"), "ok") << sent.ToText();
  // The simulator records the platform id of the bot's post, which the deletion in the posted case
  // must name.
  const auto posts = simulator.WaitForPost(1, kWait);
  ASSERT_TRUE(posts);

  struct Case {
    const char* name;
    std::string number;
    std::string channelId;
    std::string platformId;
  };
  const Case cases[] = {
      {"received", received.GetLiteral("message_id"), kOtherChannel, receivedId},
      {"posted", sent.GetLiteral("data.message_id"), kChannel, posts->front().messageId},
  };
  std::size_t deleted = 0;
  // deleted counts deletions so far, so the wait is for one, then two, and back() is always the
  // request made for the current case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string params = R"({"message_id":)" + c.number + "}";
    const JsonDocument answer = Call("delete_msg", params);
    EXPECT_EQ(answer.GetText("status"), "ok") << answer.ToText();
    const auto deletions = simulator.WaitForDeletions(++deleted, kWait);
    ASSERT_TRUE(deletions) << program->Output();
    EXPECT_EQ(deletions->back().channelId, c.channelId);
    EXPECT_EQ(deletions->back().messageId, c.platformId);
    EXPECT_EQ(deletions->back().query, "hidetip=false");
    EXPECT_EQ(deletions->back().status, 200);

    // Forgotten: neither found nor deleted again, and the guild is not asked.
    for (const char* action : {"get_msg", "delete_msg"}) {
      const JsonDocument again = Call(action, params);
      EXPECT_EQ(again.GetText("status"), "failed") << action << ": " << again.ToText();
      // rfind from position 0 can only match at the start, so this checks that the message begins
      // with the refusal text.
      EXPECT_EQ(again.GetText("message").rfind("unknown message_id " + c.number, 0), 0u)
          << action << ": " << again.ToText();
    }
    // The count stays at deleted after the two refused calls, so neither of them sent a request to
    // the guild.
    EXPECT_EQ(simulator.Deletions().size(), deleted);
  }
}

TEST_F(StoreBridgeTest, ReplySegmentsReferenceTheRepliedMessage) {
  Start(":memory:");
  // All three messages are injected before any event is read. Events come out in injection order,
  // so numbers[0] belongs to "question" and numbers[1] to "elsewhere".
  const std::string repliedId =
      simulator.InjectMessage({.channelId = kChannel, .content = "question"});
  const std::string elsewhereId =
      simulator.InjectMessage({.channelId = kOtherChannel, .content = "elsewhere"});
  // The newest in the channel: what msg_id would be without a reply.
  const std::string newestId = simulator.InjectMessage({.channelId = kChannel, .content = "later"});
  std::vector<std::string> numbers;
  for (int k = 0; k < 3; ++k) {
    const auto event =
        NextMatching([](const JsonDocument& doc) { return doc.GetText("post_type") == "message"; });
    ASSERT_TRUE(event) << program->Output();
    numbers.push_back(event->GetLiteral("message_id"));
  }
  const std::string& replied = numbers[0];
  const std::string& elsewhere = numbers[1];

  struct Case {
    const char* name;
    std::string message;  // JSON
    std::string referenceId;
    std::string msgId;
  };
  // A reply to a message in the same channel carries that message's id both as reference and as
  // msg_id. A reply naming another channel's message keeps it as reference but uses the channel's
  // newest message, newestId, as msg_id.
  const Case cases[] = {
      {"code", "\"[CQ:reply,id=" + replied + "]answer\"", repliedId, repliedId},
      {"segment",
       R"([{"type":"reply","data":{"id":)" + replied +
           R"(}},{"type":"text","data":{"text":"answer"}}])",
       repliedId, repliedId},
      // As nonebot2 sends it.
      {"segment with the id as text",
       R"([{"type":"reply","data":{"id":")" + replied +
           R"("}},{"type":"text","data":{"text":"answer"}}])",
       repliedId, repliedId},
      {"code naming another channel's message", "\"[CQ:reply,id=" + elsewhere + "]answer\"",
       elsewhereId, newestId},
  };
  std::size_t posted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonDocument answer =
        Call("send_group_msg", R"({"group_id":)" + kChannel + R"(,"message":)" + c.message + "}");
    EXPECT_EQ(answer.GetText("status"), "ok") << answer.ToText();
    // posted counts posts so far, so each case waits for its own post and back() is the newest.
    const auto posts = simulator.WaitForPost(++posted, kWait);
    ASSERT_TRUE(posts) << program->Output();
    const sim::PostRecord& post = posts->back();
    EXPECT_EQ(post.channelId, kChannel);
    EXPECT_EQ(post.referenceId, c.referenceId) << post.rawBody;
    EXPECT_EQ(post.Field("msg_id"), c.msgId) << post.rawBody;
    EXPECT_EQ(post.Field("content"), "answer") << post.rawBody;
  }
}

TEST_F(StoreBridgeTest, UnknownNumbersAreRefusedBeforeAnyRequest) {
  Start(":memory:");
  const JsonDocument event = Deliver({.authorId = kFirstUser, .content = "known"});
  const std::string group = event.GetLiteral("group_id");
  const std::string text = R"({"type":"text","data":{"text":"x"}})";
  struct Case {
    std::string action;
    std::string params;
    std::string refusal;  // how the message starts
  };
  // Each case names 999 in a different place: as an integer or as a string, in a CQ code or in a
  // segment. The refusal must start with the name of the field where it was found.
  const Case cases[] = {
      {"send_group_msg", R"({"group_id":999,"message":"x"})", "unknown group_id 999"},
      {"send_group_msg", R"({"group_id":"999","message":"x"})", "unknown group_id 999"},
      {"send_group_msg", R"({"group_id":)" + group + R"(,"message":"[CQ:at,qq=999] x"})",
       "unknown qq 999"},
      {"send_group_msg",
       R"({"group_id":)" + group + R"(,"message":[{"type":"at","data":{"qq":"999"}},)" + text +
           "]}",
       "unknown qq 999"},
      {"send_group_msg",
       R"({"group_id":)" + group + R"(,"message":[{"type":"reply","data":{"id":999}},)" + text +
           "]}",
       "unknown reply id 999"},
      {"send_guild_channel_msg", R"({"guild_id":999,"channel_id":)" + group + R"(,"message":"x"})",
       "unknown guild_id 999"},
      {"set_group_ban", R"({"group_id":)" + group + R"(,"user_id":999,"duration":60})",
       "unknown user_id 999"},
      {"get_msg", R"({"message_id":999})", "unknown message_id 999"},
      {"delete_msg", R"({"message_id":999})", "unknown message_id 999"},
  };
  for (const Case& c : cases) {
    const JsonDocument answer = Call(c.action, c.params);
    EXPECT_EQ(answer.GetText("status"), "failed") << c.params << " " << answer.ToText();
    EXPECT_EQ(answer.GetText("message").rfind(c.refusal, 0), 0u)
        << c.params << " " << answer.ToText();
  }
  // Each answer comes after its request would have been made.
  EXPECT_TRUE(simulator.Posts().empty());
  // Together with the empty post list, these show that no refused action was passed on to the
  // guild.
  EXPECT_TRUE(simulator.Mutes().empty());
  EXPECT_TRUE(simulator.Deletions().empty());
}

// Each case builds, before the program starts, a store the program cannot use. why is a piece of
// the single console line that must name the store path.
struct UnusableStoreCase {
  std::string name;
  std::function<void(const fs::path&)> make;  // the unusable store at that path
  std::string why;                            // part of the console line
  bool onlyWithoutRoot = false;               // root writes whatever the permissions say
};

// Gives googletest the case name when it prints a parameter, instead of the struct's raw bytes.
void PrintTo(const UnusableStoreCase& c, std::ostream* out) {
  *out << c.name;
}

// Reuses StoreBridgeTest's Start, Deliver and Call, with one store case as its parameter.
class UnusableStoreTest : public StoreBridgeTest,
                          public ::testing::WithParamInterface<UnusableStoreCase> {};

TEST_P(UnusableStoreTest, IsReportedOnceAndLeftAloneWhileMemoryServes) {
  const UnusableStoreCase& c = GetParam();
  if (c.onlyWithoutRoot && geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path store = dir.path() / "store.db";
  c.make(store);
  // The bytes taken before the run, so the file can be shown unchanged afterwards. A directory has
  // none, and the comparison at the end skips it.
  const std::string bytes = fs::is_regular_file(store) ? ReadBytes(store) : "";

  Start(store.string());
  // Exactly one console line may name the store, and it must carry the case's reason: the failure
  // is reported once.
  const std::vector<std::string> lines = LinesContaining(program->Output(), store.string());
  ASSERT_EQ(lines.size(), 1u) << program->Output();
  EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];

  // Although its file cannot serve, the program must still deliver events and answer get_msg from
  // memory.
  const JsonDocument event = Deliver({.content = "still served"});
  Deliver({.content = "next"});  // the first is kept by now
  EXPECT_EQ(event.TypeOf("user_id"), JsonKind::kInteger) << event.ToText();
  const JsonDocument got =
      Call("get_msg", R"({"message_id":)" + event.GetLiteral("message_id") + "}");
  EXPECT_EQ(got.GetText("data.raw_message"), "still served") << got.ToText();
  Stop();

  // After the program stops, store.db must be the only entry, so no side files such as a journal
  // were created next to it.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"store.db"}) << "files were made beside the store";
  if (fs::is_regular_file(store)) {
    EXPECT_EQ(ReadBytes(store), bytes) << "the file was changed";
  }
}

// The last lambda names each instantiation after its case, so a test reads as
// Store/UnusableStoreTest.IsReportedOnceAndLeftAloneWhileMemoryServes/TextFile.
INSTANTIATE_TEST_SUITE_P(
    Store, UnusableStoreTest,
    ::testing::Values(
        UnusableStoreCase{"TextFile",
                          [](const fs::path& path) { WriteBytes(path, "id,number\n1,2\n"); },
                          "not a database"},
        UnusableStoreCase{"Directory", [](const fs::path& path) { fs::create_directory(path); },
                          "unable to open"},
        UnusableStoreCase{"AnotherProgramsDatabase",
                          [](const fs::path& path) { WriteBytes(path, ForeignDatabase()); },
                          "another program"},
        UnusableStoreCase{"ReadOnlyFile",
                          [](const fs::path& path) {
                            // An empty file that only its owner may read. Root could still write
                            // it, hence the skip flag on this case.
                            WriteBytes(path, "");
                            fs::permissions(path, fs::perms::owner_read);
                          },
                          "read-only", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace guild

namespace guild {
namespace {

TEST_F(StoreBridgeTest, LookupsAnswerFromTheGuild) {
  Start(":memory:");
  // The member, stranger and group lookups must agree with the event, so the nickname an
  // application showed for a sender is the one a later lookup returns.
  const JsonDocument event =
      Deliver({.channelId = kChannel, .authorId = kSecondUser, .content = "hi"});
  const std::string group = event.GetLiteral("group_id");
  const std::string user = event.GetLiteral("user_id");
  const std::string nickname = event.GetText("sender.nickname");
  ASSERT_FALSE(nickname.empty()) << event.ToText();

  const JsonDocument member =
      Call("get_group_member_info", R"({"group_id":)" + group + R"(,"user_id":)" + user + "}");
  EXPECT_EQ(member.GetText("status"), "ok") << member.ToText();
  EXPECT_EQ(member.GetLiteral("data.user_id"), user);
  EXPECT_EQ(member.GetLiteral("data.group_id"), group);
  EXPECT_EQ(member.GetText("data.nickname"), nickname);

  const JsonDocument stranger = Call("get_stranger_info", R"({"user_id":)" + user + "}");
  EXPECT_EQ(stranger.GetText("status"), "ok") << stranger.ToText();
  EXPECT_EQ(stranger.GetText("data.nickname"), nickname);

  const JsonDocument info = Call("get_group_info", R"({"group_id":)" + group + "}");
  EXPECT_EQ(info.GetText("status"), "ok") << info.ToText();
  EXPECT_EQ(info.GetLiteral("data.group_id"), group);
  EXPECT_FALSE(info.GetText("data.group_name").empty()) << info.ToText();

  const JsonDocument status = Call("get_status", "{}");
  EXPECT_TRUE(status.GetBool("data.online")) << status.ToText();
  EXPECT_TRUE(status.GetBool("data.good")) << status.ToText();
  // At least one message was delivered, so the status counter of received messages is at least 1.
  // Images can be sent and records cannot.
  EXPECT_GE(status.GetLong("data.stat.message_received"), 1);
  EXPECT_TRUE(Call("can_send_image", "{}").GetBool("data.yes"));
  EXPECT_FALSE(Call("can_send_record", "{}").GetBool("data.yes"));
}

}  // namespace
}  // namespace guild
