// Guild direct messages, QQ groups and one-to-one chats through the running program, in
// numeric-id group mode, against the simulated platform.

#include "bridge_fixture.h"

namespace guild::testing::bridge {
namespace {

using namespace std::chrono_literals;

// The first default group, its first member and the first one-to-one user of the simulator; the
// replies and uploads below must be addressed to these openids.
const std::string kGroupOpenid = sim::DefaultGroups().front().openid;
const std::string kMemberOpenid = sim::DefaultGroups().front().memberOpenids.front();
const std::string kUserOpenid = sim::DefaultC2cOpenids().front();

// SetUp gives each test a program started with "1" and an intents list that includes
// group_and_c2c, so QQ group, one-to-one and direct-message events all reach it. connection is set
// once the application link is up, and Event and Answer both read from it.
class ScenesTest : public BridgeTest {
 protected:
  void SetUp() override {
    StartProgram(application.Url("/onebot/v11/ws"), {"1"},
                 {"GUILD_ONEBOT_INTENTS=guilds,guild_members,guild_messages,direct_message,"
                  "group_and_c2c"});
    connection = AwaitApplication();
    // A fatal failure in SetUp stops the test before its body, so the body never dereferences a
    // null connection.
    ASSERT_NE(connection, nullptr);
  }

  JsonDocument Event(const std::string& messageType) {
    // Passes over frames until a message event of the given message_type, such as "group" or
    // "private", arrives. On timeout the failure carries the program's output, and an empty
    // document is returned so the caller's checks fail instead of crashing.
    auto event = NextMatching(*connection, [&](const JsonDocument& doc) {
      return IsMessageEvent(doc) && doc.GetText("message_type") == messageType;
    });
    EXPECT_TRUE(event) << program->Output();
    return event ? std::move(*event) : JsonDocument();
  }

  // The answer to `request` (which carries "echo":N).
  JsonDocument Answer(const std::string& request, const std::string& echo) {
    // echo must equal the number written into request, because answers are matched by comparing
    // their echo text with it. Frames that come before the answer are passed over.
    connection->SendText(request);
    auto answer = NextMatching(
        *connection, [&](const JsonDocument& doc) { return doc.GetText("echo") == echo; });
    EXPECT_TRUE(answer) << program->Output();
    return answer ? std::move(*answer) : JsonDocument();
  }

  bool ReachedAGuildChannel() const {
    // Any simulator request whose target starts with /channels/ counts as a guild channel call. QQ
    // group and one-to-one replies must not produce one.
    for (const auto& request : simulator->Requests()) {
      if (request.target.starts_with("/channels/")) return true;
    }
    return false;
  }

  std::shared_ptr<WsTestConnection> connection;
};

TEST_F(ScenesTest, AQqGroupIsAnsweredInItsOwnChatWithFreshSeqsAndMedia) {
  // The injected content has a leading space, but raw_message arrives without it. In this mode
  // group_id and user_id come as integers.
  const std::string messageId =
      simulator->InjectMessage({.eventType = "GROUP_AT_MESSAGE_CREATE", .content = " 你好"});
  const JsonDocument event = Event("group");
  EXPECT_EQ(event.GetText("raw_message"), "你好");
  EXPECT_EQ(event.TypeOf("group_id"), JsonKind::kInteger) << event.ToText();
  EXPECT_EQ(event.TypeOf("user_id"), JsonKind::kInteger);
  const std::string groupId = event.GetText("group_id");

  // send is left open after "echo": so each use appends its own number and closing brace. For
  // example, send + "1}" gives echo 1.
  const std::string send = R"({"action":"send_group_msg","params":{"group_id":)" + groupId +
                           R"(,"message":"收到"},"echo":)";
  EXPECT_EQ(Answer(send + "1}", "1").GetText("status"), "ok");
  const JsonDocument withImage =
      Answer(R"({"action":"send_group_msg","params":{"group_id":)" + groupId +
                 R"(,"message":"看[CQ:image,file=https://example.com/a.png]"},"echo":2})",
             "2");
  EXPECT_EQ(withImage.GetText("status"), "ok") << withImage.ToText();
  // Both replies answer the same injected message, so both carry its id as msg_id, and msg_seq
  // counts 1, 2 for them. The image reply is msg_type 7 and follows one upload of the image URL to
  // the group.
  const auto posts = simulator->WaitForScenePosts("group", 2, kWait);
  ASSERT_TRUE(posts);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*posts)[i].target, kGroupOpenid);
    EXPECT_EQ((*posts)[i].status, 200) << (*posts)[i].rawBody;
    EXPECT_EQ((*posts)[i].Field("msg_id"), messageId);
    EXPECT_EQ((*posts)[i].Field("msg_seq"), std::to_string(i + 1));
  }
  EXPECT_EQ((*posts)[1].Field("msg_type"), "7");
  const auto uploads = simulator->Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].target, kGroupOpenid);
  EXPECT_EQ(uploads[0].url, "https://example.com/a.png");

  // Out of the reply window the platform refuses, and the refusal is the answer.
  ASSERT_TRUE(simulator->AgeMessage(messageId, 6min));
  // The same text and msg_id, once the message has aged six minutes, is answered as failed with
  // the platform's code in the message.
  const JsonDocument late = Answer(send + "3}", "3");
  EXPECT_EQ(late.GetText("status"), "failed");
  EXPECT_NE(late.GetText("message").find("304027"), std::string::npos) << late.ToText();

  // Guild-only actions are refused without a request, and nothing reached a channel.
  const JsonDocument ban = Answer(R"({"action":"set_group_ban","params":{"group_id":)" + groupId +
                                      R"(,"user_id":1,"duration":60},"echo":4})",
                                  "4");
  EXPECT_EQ(ban.GetLong("retcode"), 1404);
  // The guild-only action is refused, yet no request under /channels/ was made for it.
  EXPECT_FALSE(ReachedAGuildChannel());
}

TEST_F(ScenesTest, OneToOneAndDirectMessagesAreAnsweredWhereTheyCameFrom) {
  // A one-to-one message and a guild direct message both surface as private events, and each reply
  // must go back to the scene its event came from.
  const std::string c2cId =
      simulator->InjectMessage({.eventType = "C2C_MESSAGE_CREATE", .content = "单聊"});
  const JsonDocument c2c = Event("private");
  EXPECT_EQ(c2c.GetText("sub_type"), "friend");
  EXPECT_EQ(c2c.GetText("raw_message"), "单聊");
  const std::string c2cUser = c2c.GetText("user_id");
  EXPECT_EQ(Answer(R"({"action":"send_private_msg","params":{"user_id":)" + c2cUser +
                       R"(,"message":"好"},"echo":1})",
                   "1")
                .GetText("status"),
            "ok");
  const auto c2cPosts = simulator->WaitForScenePosts("c2c", 1, kWait);
  ASSERT_TRUE(c2cPosts);
  EXPECT_EQ(c2cPosts->front().target, kUserOpenid);
  EXPECT_EQ(c2cPosts->front().Field("msg_id"), c2cId);

  const std::string dmId =
      simulator->InjectMessage({.eventType = "DIRECT_MESSAGE_CREATE", .content = "私信"});
  const JsonDocument dm = Event("private");
  EXPECT_EQ(dm.GetText("raw_message"), "私信");
  // The two senders need different numbers, or a private reply could not be routed to the right
  // scene.
  EXPECT_NE(dm.GetText("user_id"), c2cUser);
  // send_msg with message_type private must reach the dm scene and carry the direct message's id
  // as msg_id, just as send_private_msg did for the one-to-one chat.
  const JsonDocument dmAnswer =
      Answer(R"({"action":"send_msg","params":{"message_type":"private","user_id":)" +
                 dm.GetText("user_id") + R"(,"message":"回复私信"},"echo":2})",
             "2");
  EXPECT_EQ(dmAnswer.GetText("status"), "ok") << dmAnswer.ToText();
  const auto dmPosts = simulator->WaitForScenePosts("dm", 1, kWait);
  ASSERT_TRUE(dmPosts);
  EXPECT_EQ(dmPosts->front().Field("msg_id"), dmId);
  EXPECT_EQ(dmPosts->front().status, 200) << dmPosts->front().rawBody;
  EXPECT_FALSE(ReachedAGuildChannel());
}

}  // namespace
}  // namespace guild::testing::bridge
