// One member and one guild looked up at the guild, in both id forms.

#include "onebot/actions/member_actions.h"

#include "action_fixture.h"

namespace guild {
namespace {

// The member record the fake guild returns in this fixture. The expected answers carry the
// username as nickname and the nick as card. They also expect the roles "1" and "2" to come out as
// "admin".
constexpr const char* kMember =
    R"({"user":{"id":"144115218690031299","username":"小红","avatar":"a","bot":false},)"
    R"("nick":"红","roles":["1","2"],"joined_at":"2026-01-01T00:00:00+08:00"})";

class MemberActionsTest : public testing::ActionTest {
 protected:
  MemberActionsTest() {
    // Every test starts with the guild answering this member with 200. A later AnswerGuild call in
    // a test changes the answer for the requests made after it.
    AnswerGuild("200 OK", kMember);
    // Records channel 634987215 under guild g1, with 08aa as its message. This is how a group_id
    // of 634987215 leads to /guilds/g1 in the request targets below.
    messages.Record("634987215", "g1", "08aa", false, true);
  }
};

TEST_F(MemberActionsTest, MemberInfoAsksTheGuildAndMapsTheRole) {
  EXPECT_EQ(
      Act(R"({"action":"get_group_member_info","params":{"group_id":"634987215","user_id":"144115218690031299"}})"),
      R"({"data":{"user_id":"144115218690031299","group_id":"g1","nickname":"小红","role":"admin",)"
      R"("join_time":"2026-01-01T00:00:00+08:00","last_sent_time":"0","card":"红"},)"
      R"("message":"","retcode":0,"status":"ok","echo":""})");
  // The group id names a channel, but the member is asked for at the guild that channel was
  // recorded under.
  EXPECT_EQ(guild.Requests().at(0).Target(), "/guilds/g1/members/144115218690031299");

  // With both flags set, ids travel as the numbers the store hands out, in the group form.
  config.groupMode = config.numericIdMode = true;
  // Another user is numbered first, so the member asked about gets a second number. The answer is
  // checked for user_id 2.
  store.NumberFor(IdKind::kUser, "144115218677563300");
  const std::int64_t user = store.NumberFor(IdKind::kUser, "144115218690031299");
  // The channel is numbered as its event would have been. The expected answer shows group_id as
  // 634987215, a JSON number.
  store.NumberFor(IdKind::kChannel, "634987215");
  const std::string answer =
      Act(R"({"action":"get_group_member_info","params":{"group_id":634987215,"user_id":)" +
          std::to_string(user) + "}}");
  // rfind from position 0 is a prefix test: only the start of the answer up to nickname is pinned
  // in this form.
  EXPECT_EQ(answer.rfind(R"({"data":{"user_id":2,"group_id":634987215,"nickname":"小红")", 0), 0u)
      << answer;
}

TEST_F(MemberActionsTest, StrangerInfoFindsTheGuildFromTheUsersLastMessage) {
  // get_stranger_info has no group id. A kept message written by the user in guild g7 gives it a
  // guild to ask, and its authorName is the name to fall back on.
  store.RecordMessage({.number = store.MessageNumberFor("08aa"),
                       .platformId = "08aa",
                       .channelId = "634987215",
                       .guildId = "g7",
                       .authorId = "144115218690031299",
                       .authorName = "旧名"});
  EXPECT_EQ(Act(R"({"action":"get_stranger_info","params":{"user_id":"144115218690031299"}})"),
            R"({"data":{"user_id":"144115218690031299","nickname":"小红","sex":"unknown","age":0},)"
            R"("message":"","retcode":0,"status":"ok","echo":""})");
  // The guild comes from the kept message (g7), not from the g1 channel the fixture recorded.
  EXPECT_EQ(guild.Requests().at(0).Target(), "/guilds/g7/members/144115218690031299");

  // The guild cannot be asked: the name kept with the message answers.
  AnswerGuild("404 Not Found", R"({"code":10007,"message":"unknown member"})");
  // After the 404, the answer still succeeds with the kept name instead of the guild's username.
  EXPECT_NE(Act(R"({"action":"get_stranger_info","params":{"user_id":"144115218690031299"}})")
                .find(R"("nickname":"旧名")"),
            std::string::npos);
  // Nobody to ask and nothing kept.
  EXPECT_NE(Act(R"({"action":"get_stranger_info","params":{"user_id":"5"}})").find("failed"),
            std::string::npos);
}

TEST_F(MemberActionsTest, GroupInfoAsksForTheChannelsGuild) {
  // The guild record's member_count and max_members are answered as member_count and
  // max_member_count.
  AnswerGuild("200 OK", R"({"id":"g1","name":"频道🐱","member_count":3,"max_members":300})");
  EXPECT_EQ(Act(R"({"action":"get_group_info","params":{"group_id":"634987215"}})"),
            R"({"data":{"group_id":"634987215","group_name":"频道🐱","member_count":3,)"
            R"("max_member_count":300},"message":"","retcode":0,"status":"ok","echo":""})");
  // The channel's recorded guild, g1, is what gets fetched.
  EXPECT_EQ(guild.Requests().at(0).Target(), "/guilds/g1");

  // A refusal is answered with a message that carries the HTTP status, the platform's code and the
  // platform's message.
  AnswerGuild("404 Not Found", R"({"code":10004,"message":"unknown guild"})");
  EXPECT_NE(Act(R"({"action":"get_group_info","params":{"group_id":"634987215"}})")
                .find("guild answered 404 (code 10004): unknown guild"),
            std::string::npos);
}

}  // namespace
}  // namespace guild
