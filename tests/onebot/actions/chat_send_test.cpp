/*
 * Tests how chat send actions choose an endpoint and build their posts. ChatSendTest records a
 * recent group message, a one-to-one message and a direct message, so sends to those ids become
 * replies carrying the recorded msg_id. Posts turns each request the fake guild received into its
 * method and path plus its decoded JSON body. The cases cover reply sequence numbers, the reply
 * window, image uploads, direct message sessions, refusals made without a request, ids not seen
 * since start, and the kind and delete path of stored messages.
 */
#include "onebot/actions/chat_send.h"

#include "action_fixture.h"
#include "core/clock.h"

namespace guild::testing {
namespace {

class ChatSendTest : public ActionTest {
 protected:
  // Each message is stamped now, so it lies inside the reply window and sends to these ids answer
  // it.
  ChatSendTest() {
    chats.RecordGroupMessage("GROUP1", "g-msg-1", UnixNow());
    chats.RecordOneToOneMessage("USER1", "c-msg-1", UnixNow());
    // This entry ties user 144115218677563300 to dm-guild-1, so private sends to that id go to
    // /dms rather than /v2/users.
    chats.RecordDirectMessage("144115218677563300", "dm-guild-1", "dm-msg-1", UnixNow());
  }

  // The bodies of the requests the guild received, with their targets.
  std::vector<std::pair<std::string, JsonDocument>> Posts() const {
    std::vector<std::pair<std::string, JsonDocument>> posts;
    for (const ReceivedRequest& request : guild.Requests()) {
      JsonDocument body;
      body.Parse(request.body, /*decodeUnicode=*/true);
      posts.emplace_back(request.Method() + " " + request.Target(), std::move(body));
    }
    return posts;
  }
};

TEST_F(ChatSendTest, EachChatIsPostedToItsOwnEndpointAsAReply) {
  struct Case {
    const char* frame;
    const char* target;
    const char* msgId;
  };
  // send_msg goes to the group when group_id is given, and to the user when message_type is
  // private.
  const Case cases[] = {
      {R"({"action":"send_group_msg","params":{"group_id":"GROUP1","message":"hi"}})",
       "POST /v2/groups/GROUP1/messages", "g-msg-1"},
      {R"({"action":"send_msg","params":{"group_id":"GROUP1","message":"hi"}})",
       "POST /v2/groups/GROUP1/messages", "g-msg-1"},
      {R"({"action":"send_private_msg","params":{"user_id":"USER1","message":"hi"}})",
       "POST /v2/users/USER1/messages", "c-msg-1"},
      {R"({"action":"send_msg","params":{"message_type":"private","user_id":"USER1","message":"hi"}})",
       "POST /v2/users/USER1/messages", "c-msg-1"},
      {R"({"action":"send_private_msg","params":{"user_id":"144115218677563300","message":"hi"}})",
       "POST /dms/dm-guild-1/messages", "dm-msg-1"},
  };
  for (const Case& c : cases) {
    // Requests are cleared for each case, so Posts sees only that case's post.
    guild.ClearRequests();
    const std::string answer = Act(c.frame);
    EXPECT_NE(answer.find(R"("status":"ok")"), std::string::npos) << answer;
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u) << c.frame;
    EXPECT_EQ(posts[0].first, c.target);
    EXPECT_EQ(posts[0].second.GetText("content"), "hi");
    EXPECT_EQ(posts[0].second.GetText("msg_id"), c.msgId);
  }
}

// Two answers to g-msg-1 get msg_seq 1 and then 2. A newer group message starts again at 1, so the
// count is kept per replied message.
TEST_F(ChatSendTest, EveryPostAnsweringOneMessageHasItsOwnSeq) {
  const std::string frame =
      R"({"action":"send_group_msg","params":{"group_id":"GROUP1","message":"x"}})";
  Act(frame);
  Act(frame);
  chats.RecordGroupMessage("GROUP1", "g-msg-2", UnixNow());
  Act(frame);
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].second.GetLong("msg_seq"), 1);
  EXPECT_EQ(posts[1].second.GetLong("msg_seq"), 2);
  EXPECT_EQ(posts[2].second.GetText("msg_id"), "g-msg-2");
  EXPECT_EQ(posts[2].second.GetLong("msg_seq"), 1);
  for (const auto& post : posts) EXPECT_EQ(post.second.GetLong("msg_type"), 0);
}

TEST_F(ChatSendTest, PastTheReplyWindowThePostIsProactiveAndARefusalIsTheAnswer) {
  // One second older than kGroupReplyWindow is too old to reply to. The post goes out without
  // msg_id, and the guild's refusal code appears in the failed answer.
  chats.RecordGroupMessage("GROUP1", "g-old", UnixNow() - kGroupReplyWindow - 1);
  AnswerGuild("400 Bad Request", R"({"code":40034102,"message":"主动消息失败"})");
  const std::string answer =
      Act(R"({"action":"send_group_msg","params":{"group_id":"GROUP1","message":"late"}})");
  EXPECT_NE(answer.find(R"("status":"failed")"), std::string::npos) << answer;
  EXPECT_NE(answer.find("40034102"), std::string::npos) << answer;
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].second.TypeOf("msg_id"), JsonKind::kNone) << posts[0].second.ToText();
}

TEST_F(ChatSendTest, AnImageIsUploadedToTheChatAndSentAsMediaWithTheText) {
  // Upload paths end in /files and are answered with a file_info; every other post gets a plain
  // id.
  guild.SetHandler([](const ReceivedRequest& request) {
    const bool upload = request.Target().ends_with("/files");
    return std::optional<std::string>(HttpResponse(
        "200 OK", upload ? R"({"file_uuid":"u","file_info":"INFO==","ttl":0})" : R"({"id":"p"})",
        {"Content-Type: application/json"}));
  });
  Act(R"({"action":"send_group_msg","params":{"group_id":"GROUP1",)"
      R"("message":"看图[CQ:image,file=https://example.com/a.png]"}})");
  Act(R"({"action":"send_private_msg","params":{"user_id":"USER1",)"
      R"("message":[{"type":"image","data":{"file":"base64://iVBORw0KGgo="}}]}})");
  const auto posts = Posts();
  // Each image costs two posts: an upload to the chat's files path, then a msg_type 7 message
  // carrying the returned file_info. A web image is uploaded by url, and a base64 image by
  // file_data with its prefix removed.
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[0].first, "POST /v2/groups/GROUP1/files");
  EXPECT_EQ(posts[0].second.GetText("url"), "https://example.com/a.png");
  EXPECT_EQ(posts[0].second.GetLong("file_type"), 1);
  EXPECT_EQ(posts[0].second.GetText("srv_send_msg"), "false");
  EXPECT_EQ(posts[1].first, "POST /v2/groups/GROUP1/messages");
  EXPECT_EQ(posts[1].second.GetLong("msg_type"), 7);
  EXPECT_EQ(posts[1].second.GetText("media.file_info"), "INFO==");
  EXPECT_EQ(posts[1].second.GetText("content"), "看图");
  EXPECT_EQ(posts[2].first, "POST /v2/users/USER1/files");
  EXPECT_EQ(posts[2].second.GetText("file_data"), "iVBORw0KGgo=");
  EXPECT_EQ(posts[3].second.GetText("content"), " ");  // media needs some content
}

TEST_F(ChatSendTest, ADirectMessageCarriesItsTextAsTypedBesideAWebImage) {
  // A direct message sends the image address in its image field within one post, with no upload.
  // The doubled backslash in the frame arrives as one backslash, and the angle brackets stay as
  // typed.
  Act(R"({"action":"send_private_msg","params":{"user_id":"144115218677563300",)"
      R"("message":"看 <这个> \\ 图[CQ:image,file=https://example.com/a.png]"}})");
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].first, "POST /dms/dm-guild-1/messages");
  EXPECT_EQ(posts[0].second.GetText("content"), "看 <这个> \\ 图") << guild.Requests()[0].body;
  EXPECT_EQ(posts[0].second.GetText("image"), "https://example.com/a.png");
  EXPECT_EQ(posts[0].second.GetText("msg_id"), "dm-msg-1");
}

TEST_F(ChatSendTest, ADirectMessageSessionIsMadeInTheGuildTheUserLastWroteIn) {
  // Nothing ties user ...301 to a direct message guild, but the store shows the user last wrote in
  // guild-9.
  store.RecordMessage({.number = store.MessageNumberFor("ch-msg"),
                       .platformId = "ch-msg",
                       .channelId = "c1",
                       .guildId = "guild-9",
                       .authorId = "144115218677563301",
                       .time = UnixNow()});
  guild.SetHandler([](const ReceivedRequest& request) {
    const bool session = request.Target() == "/users/@me/dms";
    return std::optional<std::string>(HttpResponse(
        "200 OK", session ? R"({"guild_id":"dm-new","channel_id":"x"})" : R"({"id":"p"})",
        {"Content-Type: application/json"}));
  });
  const std::string frame =
      R"({"action":"send_private_msg","params":{"user_id":"144115218677563301","message":"hello"}})";
  // The first send posts to /users/@me/dms with guild-9 as its source, then sends into the
  // guild_id that comes back.
  Act(frame);
  Act(frame);  // the session is known now
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].first, "POST /users/@me/dms");
  EXPECT_EQ(posts[0].second.GetText("recipient_id"), "144115218677563301");
  EXPECT_EQ(posts[0].second.GetText("source_guild_id"), "guild-9");
  EXPECT_EQ(posts[1].first, "POST /dms/dm-new/messages");
  EXPECT_EQ(posts[2].first, "POST /dms/dm-new/messages");
}

TEST_F(ChatSendTest, WhatCannotBeDoneIsRefusedWithoutARequest) {
  struct Case {
    const char* frame;
    const char* reason;
  };
  // Each case fails with its reason before any request is made.
  const Case cases[] = {
      {R"({"action":"set_group_ban","params":{"group_id":"GROUP1","user_id":"M","duration":60}})",
       "QQ groups do not offer set_group_ban to bots"},
      {R"({"action":"get_group_member_list","params":{"group_id":"GROUP1"}})",
       "QQ groups do not offer get_group_member_list to bots"},
      {R"({"action":"send_private_msg","params":{"user_id":"NOBODY","message":"x"}})",
       "no chat with user NOBODY is known"},
      {R"({"action":"send_private_msg","params":{"user_id":"144115218677563300",)"
       R"("message":"[CQ:image,file=base64://iVBORw0KGgo=]"}})",
       "direct messages take images by web address only"},
  };
  for (const Case& c : cases) {
    const std::string answer = Act(c.frame);
    EXPECT_NE(answer.find(R"("status":"failed")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
  }
  // set_group_ban without a duration is answered 1404 instead of the group refusal.
  EXPECT_NE(Act(R"({"action":"set_group_ban","params":{"group_id":"GROUP1","user_id":"M"}})")
                .find(R"("retcode":1404)"),
            std::string::npos);
  EXPECT_TRUE(guild.Requests().empty());
}

TEST_F(ChatSendTest, AnOpenidNotHeardFromSinceARestartStillTakesItsChatsRoad) {
  // With nothing recorded, a 32-character hex id is taken as a chat id in either letter case: the
  // group's is upper case and the user's lower case.
  const std::string group = "8B1F4C2E9A7D3E5F6C0B1A2D3E4F5A6B";
  const std::string user = "7d3e5f6c0b1a2d3e4f5a6b8b1f4c2e9a";
  Act(R"({"action":"send_group_msg","params":{"group_id":")" + group + R"(","message":"x"}})");
  Act(R"({"action":"send_private_msg","params":{"user_id":")" + user + R"(","message":"x"}})");
  // A decimal id of the same length is a channel's.
  Act(R"({"action":"send_group_msg","params":{"group_id":"12345678901234567890123456789012",)"
      R"("message":"x"}})");
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].first, "POST /v2/groups/" + group + "/messages");
  EXPECT_EQ(posts[0].second.TypeOf("msg_id"), JsonKind::kNone);  // proactive: none to answer
  EXPECT_EQ(posts[1].first, "POST /v2/users/" + user + "/messages");
  EXPECT_EQ(posts[2].first, "POST /channels/12345678901234567890123456789012/messages");
}

TEST_F(ChatSendTest, KeptChatMessagesKnowTheirKindAndWhereTheyAreDeleted) {
  // Stores one message with the given channel, guild and author. 1234567890123 is the fixture's
  // self id, so those messages are the bot's own.
  const auto keep = [&](const char* id, const char* channel, const char* guild,
                        const char* author) {
    store.RecordMessage({.number = store.MessageNumberFor(id),
                         .platformId = id,
                         .channelId = channel,
                         .guildId = guild,
                         .authorId = author,
                         .time = UnixNow()});
  };
  // dm-in and dm-out sit in dm-guild-1, so their deletes go to /dms/dm-guild-1. group-in and
  // c2c-out have an empty guild.
  keep("dm-in", "dm-channel", "dm-guild-1", "144115218677563300");
  keep("dm-out", "144115218677563300", "dm-guild-1", "1234567890123");
  keep("group-in", "GROUP1", "", "MEMBER1");
  keep("c2c-out", "USER1", "", "1234567890123");
  // Each kept message says which kind of chat it was in.
  const std::pair<const char*, const char*> kinds[] = {
      {"dm-in", "private"}, {"dm-out", "private"}, {"group-in", "group"}, {"c2c-out", "private"}};
  for (const auto& [id, kind] : kinds) {
    const std::string answer =
        Act(std::string(R"({"action":"get_msg","params":{"message_id":")") + id + "\"}}");
    EXPECT_NE(answer.find(std::string(R"("message_type":")") + kind + "\""), std::string::npos)
        << id << ": " << answer;
  }
  Act(R"({"action":"delete_msg","params":{"message_id":"dm-in"}})");
  Act(R"({"action":"delete_msg","params":{"message_id":"dm-out"}})");
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].first, "DELETE /dms/dm-guild-1/messages/dm-in");
  EXPECT_EQ(posts[1].first, "DELETE /dms/dm-guild-1/messages/dm-out");
  // Group and one-to-one messages are refused without a request, which leaves the count at the two
  // deletes.
  for (const char* id : {"group-in", "c2c-out"}) {
    const std::string answer =
        Act(std::string(R"({"action":"delete_msg","params":{"message_id":")") + id + "\"}}");
    EXPECT_NE(answer.find("cannot be deleted"), std::string::npos) << answer;
  }
  EXPECT_EQ(guild.Requests().size(), 2u);
}

}  // namespace
}  // namespace guild::testing
