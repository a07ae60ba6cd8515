// The guild-sim program as a person runs it: typed lines become messages in a guild channel
// or, with a prefix, in another scene, posts of the bot are printed, and it ends at end of input or
// on a signal.

#include <signal.h>

#include <gtest/gtest.h>

#include <regex>

#include "sim/sim_test_client.h"
#include "sim/sim_types.h"
#include "sim/webhook_bot.h"
#include "support/http_test_server.h"
#include "support/subprocess.h"

namespace guild::sim {
namespace {

using namespace std::chrono_literals;
using guild::testing::Subprocess;

// The port from the first line, or 0 when the line is not there.
std::uint16_t ListeningPort(Subprocess& program) {
  // Waits up to 10 s for the first newline. The regex is anchored at the start of the whole
  // output, so only the first line can supply the port.
  if (!program.WaitForOutput("\n", 10s)) return 0;
  std::smatch match;
  const std::string output = program.Output();
  if (!std::regex_search(output, match,
                         std::regex(R"(^guild-sim listening on http://127\.0\.0\.1:(\d+)\n)"))) {
    return 0;
  }
  // The number is whatever the first line printed, narrowed to a port.
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

TEST(GuildSimProgram, TypedLinesBecomeMessagesAndPostsArePrinted) {
  // Port 0 lets the program pick a free port. The appid and token together make the authorization
  // "Bot 42.secret".
  Subprocess program(GUILD_SIM_EXE, {"--port", "0", "--appid", "42", "--token", "secret"});
  ASSERT_TRUE(program.Started());
  const std::uint16_t port = ListeningPort(program);
  ASSERT_NE(port, 0) << program.Output();

  testing::GatewayProbe probe;
  const std::string gateway = "ws://127.0.0.1:" + std::to_string(port) + "/websocket";
  ASSERT_TRUE(probe.Identify(gateway, "Bot 42.secret"));
  // The CR before the newline is dropped and the empty line makes no message, so exactly two
  // messages are expected.
  program.WriteInput("你好 <b>\r\n\nsecond\n");
  for (const std::string expected :
       {R"("content":"你好 \u003cb\u003e")", R"("content":"second")"}) {
    const auto frame = probe.Next();
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->payload.find(expected), std::string::npos) << frame->payload;
    EXPECT_NE(frame->payload.find(R"("channel_id":"1234567")"), std::string::npos);
  }

  const auto answer =
      testing::Fetch(port, {.method = "POST",
                            .target = "/channels/1234567/messages",
                            .headers = {{"Authorization", "Bot 42.secret"}},
                            .body = R"({"content":"\u56de\u590d \u003c@!1\u003e"})"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(program.WaitForOutput("channel 1234567: 回复 <@!1>\n", 10s)) << program.Output();

  // Closing input is the normal way to end the program, and it exits with 0.
  program.CloseInput();
  EXPECT_EQ(program.Wait(10s), 0);
}

TEST(GuildSimProgram, PrefixedLinesGoToOtherScenesAndEveryReplyIsPrinted) {
  Subprocess program(GUILD_SIM_EXE, {});
  const std::uint16_t port = ListeningPort(program);
  ASSERT_NE(port, 0) << program.Output();
  testing::RawGatewayClient client(port);
  ASSERT_TRUE(client.Read());  // hello
  // Guild messages, DMs, and groups with one-to-one.
  client.Send(R"({"op":2,"d":{"token":"Bot 102003.sim-token","intents":)" +
              std::to_string((1 << 9) | (1 << 12) | (1 << 25)) + "}}");
  ASSERT_TRUE(client.Read());  // READY

  // The "group:", "dm:" and "c2c:" prefixes pick the scene and are removed from the content. An
  // unprefixed line goes to the guild channel. The frames arrive in input order.
  program.WriteInput("group: 群里 <b>\ndm: 私信\nc2c: 单聊\nplain\n");
  const std::pair<std::string, std::string> expected[] = {
      {"GROUP_AT_MESSAGE_CREATE", R"("content":"群里 \u003cb\u003e")"},
      {"DIRECT_MESSAGE_CREATE", R"("content":"私信")"},
      {"C2C_MESSAGE_CREATE", R"("content":"单聊")"},
      {"MESSAGE_CREATE", R"("content":"plain")"},
  };
  std::string groupMessage;
  for (const auto& [type, content] : expected) {
    const auto frame = client.Read();
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->find(R"("t":")" + type + "\""), std::string::npos) << *frame;
    EXPECT_NE(frame->find(content), std::string::npos) << *frame;
    std::smatch id;
    // Keeps the id of the first frame that has one starting with ROBOT. Given the order above,
    // that is the group message the reply below refers to.
    if (groupMessage.empty() &&
        std::regex_search(*frame, id, std::regex(R"re("id":"(ROBOT[^"]+)")re"))) {
      groupMessage = id[1];
    }
  }
  ASSERT_FALSE(groupMessage.empty());

  const std::string group = DefaultGroups().front().openid;
  const std::string path = "/v2/groups/" + group + "/messages";
  // The first body answers the group message by msg_id. The second refers to nothing, and the
  // program still prints it together with the refusal status and code it got.
  for (const std::string& body : {R"({"content":"\u56de\u590d","msg_id":")" + groupMessage + "\"}",
                                  std::string(R"({"content":"unprompted"})")}) {
    ASSERT_TRUE(testing::Fetch(port, {.method = "POST",
                                      .target = path,
                                      .headers = {{"Authorization", testing::kBotAuthorization}},
                                      .body = body}));
  }
  EXPECT_TRUE(program.WaitForOutput("bot → group " + group + ": 回复\n", 10s)) << program.Output();
  EXPECT_TRUE(program.WaitForOutput(
      "bot → group " + group + " (refused 400, code 40034102): unprompted\n", 10s))
      << program.Output();

  program.CloseInput();
  EXPECT_EQ(program.Wait(10s), 0);
}

TEST(GuildSimProgram, HelloAsksForTheGivenHeartbeatInterval) {
  Subprocess program(GUILD_SIM_EXE, {"--heartbeat-ms", "500"});
  const std::uint16_t port = ListeningPort(program);
  ASSERT_NE(port, 0) << program.Output();
  testing::RawGatewayClient client(port);
  // The hello carries the interval given on the command line, not the 41250 default seen in the
  // simulator tests.
  EXPECT_EQ(client.Read(), R"({"op":10,"d":{"heartbeat_interval":500}})");
  program.CloseInput();
  EXPECT_EQ(program.Wait(10s), 0);
}

TEST(GuildSimProgram, EndsCleanlyOnASignal) {
  // SIGINT and SIGTERM each end the program with status 0.
  for (const int signal : {SIGINT, SIGTERM}) {
    Subprocess program(GUILD_SIM_EXE, {});
    ASSERT_NE(ListeningPort(program), 0) << program.Output();
    program.Signal(signal);
    EXPECT_EQ(program.Wait(10s), 0) << signal;
  }
}

TEST(GuildSimProgram, WebhookIsValidatedAndUnacknowledgedMessagesArePrinted) {
  guild::testing::HttpTestServer bot;
  // The fake bot passes the op 13 validation with the secret and answers every other request with
  // 500.
  bot.SetHandler([](const testing::ReceivedRequest& request) -> guild::testing::Reply {
    if (testing::OpOf(request) == 13) return testing::ValidationAnswer(request, "s3cret");
    return guild::testing::HttpResponse("500 Internal Server Error");
  });
  const std::string url = bot.Url("/qqbot");
  Subprocess program(GUILD_SIM_EXE, {"--webhook", url, "--secret", "s3cret"});
  ASSERT_NE(ListeningPort(program), 0) << program.Output();
  EXPECT_TRUE(program.WaitForOutput("webhook " + url + " passed validation\n", 10s))
      << program.Output();

  program.WriteInput("hello\n");
  program.CloseInput();  // the message still goes out before the program ends
  EXPECT_EQ(program.Wait(20s), 0);
  // After three 500 answers the program gives up, prints the statuses, and still exits with 0.
  EXPECT_NE(program.Output().find(" not acknowledged after 3 tries (500, 500, 500)\n"),
            std::string::npos)
      << program.Output();
  const auto requests = bot.Requests();
  // One validation request plus three delivery tries.
  ASSERT_EQ(requests.size(), 4u);
  // Index 0 is the validation. Every later request is a dispatch of the typed line, signed with
  // the secret.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(testing::OpOf(requests[i]), 0);
    EXPECT_NE(requests[i].body.find(R"("content":"hello")"), std::string::npos);
    EXPECT_TRUE(testing::SignedWith(requests[i], "s3cret"));
  }
}

TEST(GuildSimProgram, RefusesBadArguments) {
  // The cases are a flag with no value, a port above 65535, a port with trailing letters, an
  // unknown flag, and a heartbeat interval that is zero, negative or has a unit. The --tls-cert
  // case is rejected too.
  const std::vector<std::string> cases[] = {
      {"--port"},      {"--port", "70000"},     {"--port", "12x"},        {"--tls-cert", "a.pem"},
      {"--what", "1"}, {"--heartbeat-ms", "0"}, {"--heartbeat-ms", "-5"}, {"--heartbeat-ms", "1s"}};
  for (const auto& arguments : cases) {
    Subprocess program(GUILD_SIM_EXE, arguments);
    program.CloseInput();
    EXPECT_EQ(program.Wait(10s), 2) << arguments[0];
    // A refused argument list exits with 2 and prints nothing, not even the listening line.
    EXPECT_EQ(program.Output(), "");
  }
}

}  // namespace
}  // namespace guild::sim
