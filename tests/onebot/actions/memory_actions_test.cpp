// get_msg, delete_msg and reply segments against a fake guild, in both id forms.

#include "onebot/actions/memory_actions.h"

#include "action_fixture.h"

namespace guild {
namespace {

// Adds Receive, which plants a message the way the event side keeps it, and UseNumbers, which
// switches to numeric group ids.
class MemoryActionsTest : public testing::ActionTest {
 protected:
  // A message as the event side keeps it; returns its number.
  std::int64_t Receive(const std::string& platformId, const std::string& channelId) {
    // The number is taken for the platform id before recording. In numeric mode, get_msg and
    // delete_msg accept this same number.
    const std::int64_t number = store.MessageNumberFor(platformId);
    // rawMessage holds an already escaped &amp;. The get_msg answers expect it back unchanged, as
    // both message and raw_message.
    store.RecordMessage({.number = number,
                         .platformId = platformId,
                         .channelId = channelId,
                         .guildId = "g1",
                         .authorId = "144115218677563300",
                         .authorName = "小明",
                         .rawMessage = "1<2 &amp; 3>2",
                         .time = 1765425600});
    // Makes this the newest message of its channel. A passive reply in that channel uses the
    // newest message, as the reply test below shows.
    messages.Record(channelId, "g1", platformId, false, true);
    store.NumberFor(IdKind::kChannel, channelId);  // numbered as its event was
    return number;
  }
  void UseNumbers() { config.groupMode = config.numericIdMode = true; }
};

TEST_F(MemoryActionsTest, GetMsgAnswersTheKeptMessageInTheLinksIdForm) {
  // In the string id form, the platform id 08aa names the message, and message_id and real_id both
  // answer with it.
  const std::int64_t number = Receive("08aa", "634987215");
  EXPECT_EQ(Act(R"({"action":"get_msg","params":{"message_id":"08aa"},"echo":1})"),
            R"({"data":{"time":1765425600,"message_type":"guild","guild_id":"g1",)"
            R"("channel_id":"634987215","message_id":"08aa","real_id":"08aa",)"
            R"("sender":{"user_id":"144115218677563300","nickname":"小明"},)"
            R"("message":"1<2 &amp; 3>2","raw_message":"1<2 &amp; 3>2"},)"
            R"("message":"","retcode":0,"status":"ok","echo":1})");

  // The same kept message, asked for by its number, must now come back in the group form with
  // numeric ids.
  UseNumbers();
  // The sender's number is whatever the store gives this user id. The expected answer embeds it.
  const std::string user = std::to_string(store.NumberFor(IdKind::kUser, "144115218677563300"));
  EXPECT_EQ(Act(R"({"action":"get_msg","params":{"message_id":)" + std::to_string(number) +
                R"(},"echo":1})"),
            R"({"data":{"time":1765425600,"message_type":"group","group_id":634987215,)"
            R"("message_id":)" +
                std::to_string(number) + R"(,"real_id":)" + std::to_string(number) +
                R"(,"sender":{"user_id":)" + user +
                R"(,"nickname":"小明"},"message":"1<2 &amp; 3>2","raw_message":"1<2 &amp; 3>2"},)"
                R"("message":"","retcode":0,"status":"ok","echo":1})");
  // get_msg answers from the store alone; neither form made a request to the guild.
  EXPECT_TRUE(guild.Requests().empty());
}

TEST_F(MemoryActionsTest, GetMsgGivesASegmentArrayBackAsAnArray) {
  // A message whose message field is a JSON segment array. The fields not set keep their defaults.
  store.RecordMessage({.number = store.MessageNumberFor("08ab"),
                       .platformId = "08ab",
                       .message = R"([{"type":"text","data":{"text":"hi"}}])",
                       .rawMessage = "hi"});
  const std::string answer = Act(R"({"action":"get_msg","params":{"message_id":"08ab"}})");
  // The array is embedded in the answer as JSON, not as a quoted string.
  EXPECT_NE(answer.find(R"("message":[{"type":"text","data":{"text":"hi"}}],"raw_message":"hi")"),
            std::string::npos)
      << answer;
}

TEST_F(MemoryActionsTest, AnUnknownMessageIsRefused) {
  // An unknown platform id, a number no message has, and an empty string; each is refused.
  for (const char* id : {R"("08zz")", "12345", R"("")"}) {
    const std::string answer =
        Act(std::string(R"({"action":"get_msg","params":{"message_id":)") + id + "}}");
    EXPECT_NE(answer.find(R"("status":"failed")"), std::string::npos) << answer;
    EXPECT_NE(answer.find("unknown message_id"), std::string::npos) << answer;
  }
  EXPECT_NE(Act(R"({"action":"delete_msg","params":{"message_id":"08zz"}})").find("failed"),
            std::string::npos);
  // An unknown id is refused before anything reaches the guild, for delete_msg as well.
  EXPECT_TRUE(guild.Requests().empty());
}

TEST_F(MemoryActionsTest, DeleteMsgDeletesInTheMessagesChannelAndForgetsIt) {
  UseNumbers();
  const std::int64_t number = Receive("08aa", "634987215");
  // The guild accepts the delete with an empty 200 body.
  AnswerGuild("200 OK", "");
  const std::string frame =
      R"({"action":"delete_msg","params":{"message_id":)" + std::to_string(number) + "}}";
  EXPECT_NE(Act(frame).find(R"("status":"ok")"), std::string::npos);
  ASSERT_EQ(guild.Requests().size(), 1u);
  // The delete goes to the channel kept with the message, by its platform id, with hidetip=false.
  EXPECT_EQ(guild.Requests()[0].RequestLine(),
            "DELETE /channels/634987215/messages/08aa?hidetip=false HTTP/1.1");
  // A successful delete forgets the message, so deleting the same number again is refused as
  // unknown.
  EXPECT_NE(Act(frame).find("unknown message_id"), std::string::npos);

  const std::int64_t other = Receive("08bb", "634987215");
  AnswerGuild("404 Not Found", R"({"code":10008,"message":"unknown message"})");
  EXPECT_NE(Act(R"({"action":"delete_msg","params":{"message_id":)" + std::to_string(other) + "}}")
                .find("guild answered 404 (code 10008): unknown message"),
            std::string::npos);
  // When the guild refuses the delete, the message is still kept and can be deleted later.
  EXPECT_TRUE(store.FindMessage(other));  // refused: still kept
}

TEST_F(MemoryActionsTest, AReplyQuotesTheMessageAndAnswersItInItsChannel) {
  UseNumbers();
  const std::int64_t replied = Receive("08aa", "634987215");
  // 08cc is newer in the same channel, but the reply below must still use 08aa as msg_id.
  Receive("08cc", "634987215");  // newer, but not the one replied to
  // 08dd becomes the newest message of channel 777, which the last send relies on.
  Receive("08dd", "777");
  const std::string reply = std::to_string(replied);
  // The CQ text form and the segment array form of a reply must produce the same body.
  for (const std::string& message : {R"("[CQ:reply,id=)" + reply + R"(]hi")",
                                     R"([{"type":"reply","data":{"id":)" + reply +
                                         R"(}},{"type":"text","data":{"text":"hi"}}])"}) {
    // Cleared for each form, so each form is checked on its own single post.
    guild.ClearRequests();
    Act(R"({"action":"send_group_msg","params":{"group_id":634987215,"message":)" + message + "}}");
    ASSERT_EQ(guild.Requests().size(), 1u) << message;
    EXPECT_EQ(
        guild.Requests()[0].body,
        R"({"content":"\u0068\u0069","msg_id":"08aa","message_reference":{"message_id":"08aa"}})");
  }
  // In another channel the quoted message cannot be the passive reply: that channel's newest is.
  guild.ClearRequests();
  Act(R"({"action":"send_group_msg","params":{"group_id":777,"message":"[CQ:reply,id=)" + reply +
      R"(]x"}})");
  ASSERT_EQ(guild.Requests().size(), 1u);
  EXPECT_NE(
      guild.Requests()[0].body.find(R"("msg_id":"08dd","message_reference":{"message_id":"08aa"})"),
      std::string::npos)
      << guild.Requests()[0].body;
}

TEST_F(MemoryActionsTest, APostedMessageIsKeptAndAnsweredByNumber) {
  UseNumbers();
  Receive("08aa", "634987215");
  // A plain send in numeric mode; the answer must carry an integer message_id that the store
  // knows.
  const std::string answer =
      Act(R"({"action":"send_group_msg","params":{"group_id":634987215,"message":"hi"}})");
  JsonDocument envelope;
  ASSERT_TRUE(envelope.Parse(answer));
  ASSERT_EQ(envelope.TypeOf("data.message_id"), JsonKind::kInteger) << answer;
  const std::optional<StoredMessage> posted =
      store.FindMessage(envelope.GetLong("data.message_id"));
  ASSERT_TRUE(posted);
  // "posted-1" is the id the fixture's fake guild answers posts with; it is kept as the platform
  // id.
  EXPECT_EQ(posted->platformId, "posted-1");
  // own marks the message as one the bridge posted.
  EXPECT_TRUE(posted->own);
  EXPECT_EQ(posted->channelId, "634987215");
  EXPECT_EQ(posted->rawMessage, "hi");
  // The kept author is 1234567890123, not the member who wrote 08aa.
  EXPECT_EQ(posted->authorId, "1234567890123");
}

}  // namespace
}  // namespace guild
