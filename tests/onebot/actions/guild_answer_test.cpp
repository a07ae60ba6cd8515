// What the guild answers a post with decides the action's answer: only a message it names is
// a success, and a redirect is never followed with the change.

#include "action_fixture.h"

namespace guild::testing {
namespace {

// Sends "hello" to channel c1 of guild g1 with echo 1. Both tests use it.
constexpr const char* kSend =
    R"({"action":"send_guild_channel_msg","params":{"guild_id":"g1","channel_id":"c1",)"
    R"("message":"hello"},"echo":1})";

class GuildAnswerTest : public ActionTest {};

TEST_F(GuildAnswerTest, APostIsOkOnlyWhenTheGuildNamesTheMessageItMade) {
  struct Case {
    const char* what;
    const char* status;
    const char* body;
    const char* reason;
  };
  // A 200 with a non-JSON body, a 200 JSON body without id, and a 204 with no body all fail. The
  // non-JSON body is quoted in the reason.
  const Case cases[] = {
      {"not JSON", "200 OK", "OK", "the guild's answer names no message id: OK"},
      {"JSON without an id", "200 OK", R"({"channel_id":"c1"})", "names no message id"},
      {"no body", "204 No Content", "", "names no message id"},
  };
  for (const Case& c : cases) {
    guild.ClearRequests();
    // AnswerGuild replaces the handler and the requests were just cleared, so each case is counted
    // alone. One request per case shows that a failed post is not retried.
    AnswerGuild(c.status, c.body);
    const std::string answer = Act(kSend);
    EXPECT_NE(answer.find(R"("status":"failed")"), std::string::npos) << c.what << ": " << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << c.what << ": " << answer;
    EXPECT_EQ(guild.Requests().size(), 1u) << c.what;
  }
}

// The guild answers 307 and points at a second server. The action fails naming the status, and the
// second server never receives the post.
TEST_F(GuildAnswerTest, ARedirectedChangeIsNotSentAgainElsewhere) {
  HttpTestServer elsewhere;
  elsewhere.SetHandler([](const ReceivedRequest&) {
    return std::optional<std::string>(HttpResponse("200 OK", R"({"id":"moved"})", {}));
  });
  // The Location header holds a full URL on the second server, so following it would reach a
  // different origin.
  const std::string location = "Location: " + elsewhere.Url("/channels/c1/messages");
  guild.SetHandler([location](const ReceivedRequest&) {
    return std::optional<std::string>(HttpResponse("307 Temporary Redirect", "", {location}));
  });
  const std::string answer = Act(kSend);
  EXPECT_NE(answer.find(R"("status":"failed")"), std::string::npos) << answer;
  EXPECT_NE(answer.find("307"), std::string::npos) << answer;
  EXPECT_EQ(guild.Requests().size(), 1u);
  EXPECT_TRUE(elsewhere.Requests().empty());
}

}  // namespace
}  // namespace guild::testing
