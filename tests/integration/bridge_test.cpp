// The whole program between the simulated guild platform and a fake OneBot application:
// startup, events, heartbeats, reconnection and shutdown, all over real sockets.

#include <signal.h>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "json/json_document.h"
#include "support/test_certificate.h"

namespace guild {
namespace {

using namespace std::chrono_literals;
using testing::Subprocess;
using testing::WsTestServer;
using namespace testing::bridge;

// Started with three arguments and no fourth, so the console should report compatibility mode off;
// a fresh start must identify once over a binary frame and never resume.
TEST_F(BridgeTest, StartsUpInOrderAndIdentifiesWithABinaryFrame) {
  StartProgram(application.Url("/"));
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  // The 200 ms here matches the GUILD_ONEBOT_LINK_PERIOD_MS value StartProgram sets, not the
  // simulator's 1000 ms gateway heartbeat.
  ASSERT_TRUE(program->WaitForOutput("私域机器人连接成功,开始心跳,间隔200ms\n", kWait));

  const auto identifies = simulator->WaitForIdentify(1, kWait);
  ASSERT_TRUE(identifies);
  EXPECT_TRUE((*identifies)[0].frame.binary);
  EXPECT_EQ((*identifies)[0].intents, 515);
  // The identify token is "Bot ", then the app id, a dot and the command-line token: 102003 and
  // sim-token give "Bot 102003.sim-token".
  EXPECT_EQ((*identifies)[0].token, "Bot 102003.sim-token");
  EXPECT_TRUE(simulator->Resumes().empty());

  const std::string output = program->Output();
  // Fragments without a trailing newline, such as the session and group lines, match only the
  // start of their line; the gateway URL is shown JSON-escaped, with each slash written as \/, and
  // carries the simulator's real port.
  const std::vector<std::string> order = {
      "频道强制兼容模式:假\n",
      "连接到..." + application.Url("/") + "\n",
      "[result]{\"url\":\"ws:\\/\\/127.0.0.1:" + std::to_string(simulator->Port()) +
          "\\/websocket\"}\n",
      "腾讯_私域_服务器连接成功\n",
      "启动成功！心跳已开启\n",
      "session_id_sy",
      "[提示]Morvel的帮助指令/help,help,目录\n",
      "[交流群]",
      "[版本号]ver1.0.4\n",
      "{User-Agent: 私域Morvel, X-Client-Role: Universal, X-Self-ID: " + kSelfId + "}\n",
  };
  // Each search starts where the previous match ended, so the fragments must appear in this order,
  // with any text allowed between them; a fragment 20 bytes long found at 0 moves the next search
  // to 20.
  std::size_t at = 0;
  for (const std::string& line : order) {
    const std::size_t found = output.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << output;
    at = found + line.size();
  }
  // The token is part of the identify text checked above, yet it must never be printed.
  EXPECT_EQ(output.find("sim-token"), std::string::npos) << "the token reached the console";
}

TEST_F(BridgeTest, ApplicationSeesHeartbeatThenLifecycleWithProfileHeaders) {
  StartProgram(application.Url("/onebot/v11/ws"));
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  // The first connection carries this User-Agent; a reconnection carries a different one, as
  // ApplicationRestartIsReconnectedWithTheReconnectionProfile checks.
  EXPECT_EQ(connection->Header("User-Agent"), "quorin-velt");
  EXPECT_EQ(connection->Header("X-Client-Role"), "Universal");
  // The bot's id is below 2^53, so the store's number for it is the id itself.
  EXPECT_EQ(connection->Header("X-Self-ID"), kSelfId);
  auto heartbeat = NextText(*connection);
  auto lifecycle = NextText(*connection);
  ASSERT_TRUE(heartbeat && lifecycle);
  EXPECT_NE(heartbeat->find(R"("meta_event_type":"heartbeat")"), std::string::npos);
  // The heartbeat writes self_id as a bare number followed by a comma, while the lifecycle event
  // writes it quoted after a colon and a space, so each search matches only its own event's
  // layout.
  EXPECT_NE(heartbeat->find(R"("self_id":)" + kSelfId + ","), std::string::npos) << *heartbeat;
  EXPECT_NE(lifecycle->find(R"("self_id": ")" + kSelfId + "\""), std::string::npos) << *lifecycle;
}

// One URL form per row: the path and the optional fourth argument together choose how a guild
// message is rendered for the application.
struct FormCase {
  std::string path;  // of the application's URL
  // Appended after app id and token; the usage text lists this position as the
  // forced-compatibility switch (0/1).
  std::vector<std::string> argument4;
  std::string expectedType;  // message_type
  JsonKind groupIdKind;      // kNone for guild events
  JsonKind messageKind;
  std::string userId;  // as the event's literal or text
};

class BridgeFormTest : public BridgeTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(BridgeFormTest, GuildMessageArrivesInTheFormTheUrlSelects) {
  const FormCase& c = GetParam();
  StartProgram(application.Url(c.path), c.argument4);
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  // The message is injected only once the simulator reports a gateway connection, so it has a
  // connection to travel on.
  ASSERT_TRUE(simulator->WaitForGatewayConnections(1, kWait, true));
  // The bot is mentioned in the platform's <@!id> form; the string rendering turns this into [@id]
  // and drops the slash of the command, giving "[@1234567890123] help".
  simulator->InjectMessage({.content = "<@!" + kSelfId + "> /help"});
  const auto event = NextMatching(*connection, IsMessageEvent);
  ASSERT_TRUE(event) << program->Output();
  EXPECT_EQ(event->GetText("message_type"), c.expectedType);
  EXPECT_EQ(event->TypeOf("group_id"), c.groupIdKind);
  EXPECT_EQ(event->TypeOf("message"), c.messageKind);
  EXPECT_EQ(event->GetText("user_id"), c.userId);
  // Array-form messages are checked only for their kind, not their text.
  if (c.messageKind == JsonKind::kString) {
    EXPECT_EQ(event->GetText("message"), "[@" + kSelfId + "] help");
  }
}

// Plain "/" gives guild events with no group_id; a fourth argument of 1 gives group events with a
// text group_id; the nonebot path gives an integer group_id and knows the user by the store's
// number 1, since the user's id, unlike the bot's, is above 2^53.
INSTANTIATE_TEST_SUITE_P(
    Forms, BridgeFormTest,
    ::testing::Values(
        FormCase{"/", {}, "guild", JsonKind::kNone, JsonKind::kString, "144115218677563300"},
        FormCase{"/", {"1"}, "group", JsonKind::kString, JsonKind::kString, "144115218677563300"},
        FormCase{"/onebot/v11/ws", {"1"}, "group", JsonKind::kInteger, JsonKind::kString, "1"},
        // A TRSS address names ":2536/go-cqhttp"; here it stands in the query.
        FormCase{"/trss?at=:2536/go-cqhttp",
                 {"1"},
                 "group",
                 JsonKind::kString,
                 JsonKind::kArray,
                 "144115218677563300"}));

// Waits for a heartbeat on gateway connection `connection` carrying `d`.
bool AwaitHeartbeat(const sim::GuildSimulator& simulator, std::size_t connection,
                    const std::string& d) {
  // Each round asks for one more heartbeat and looks only at the newest, so it stops at the first
  // heartbeat from that connection with that d; it returns whether that one came as a binary
  // frame, and false on timeout or after 199 rounds.
  for (std::size_t count = 1; count < 200; ++count) {
    const auto heartbeats = simulator.WaitForHeartbeats(count, kWait);
    if (!heartbeats) return false;
    const auto& last = heartbeats->back();
    if (last.connection == connection && last.d == d) return last.binary;
  }
  return false;
}

TEST_F(BridgeTest, GatewayDropIsResumedWithTheLastSequenceNumber) {
  StartProgram(application.Url("/"));
  ASSERT_NE(AwaitApplication(), nullptr);
  ASSERT_TRUE(simulator->WaitForGatewayConnections(1, kWait, true));
  simulator->InjectEvent("GUILD_CREATE", "{}");
  simulator->InjectEvent("GUILD_CREATE", "{}");
  // READY was 1, the two dispatches 2 and 3: heartbeats carry the last.
  ASSERT_TRUE(AwaitHeartbeat(*simulator, 0, "3")) << program->Output();
  simulator->DropGateway();
  ASSERT_TRUE(program->WaitForOutput("腾讯_私域_服务器重连次数:1\n", kWait)) << program->Output();
  const auto resumes = simulator->WaitForResumes(1, kWait);
  ASSERT_TRUE(resumes) << program->Output();
  EXPECT_TRUE((*resumes)[0].accepted);
  // The resume carries the last sequence number seen before the drop, the same 3 the heartbeats
  // carried.
  EXPECT_EQ((*resumes)[0].seq, 3);
  EXPECT_EQ((*resumes)[0].sessionId, simulator->Identifies().at(0).sessionId);
  // Resuming must not cost a second identify.
  EXPECT_EQ(simulator->Identifies().size(), 1u);
  // RESUMED took 4.
  EXPECT_TRUE(AwaitHeartbeat(*simulator, 1, "4"));
}

TEST_F(BridgeTest, ApplicationRestartIsReconnectedWithTheReconnectionProfile) {
  StartProgram(application.Url("/onebot/v11/ws"));
  auto first = AwaitApplication();
  ASSERT_NE(first, nullptr);
  // Dropping the first link makes the program reconnect; AwaitApplication(1) then also waits for
  // the second connected line.
  first->Drop();
  auto second = AwaitApplication(1);
  ASSERT_NE(second, nullptr);
  // The reconnection announces a different User-Agent from the first connection's, while the self
  // id stays the same.
  EXPECT_EQ(second->Header("User-Agent"), "私域机器人");
  EXPECT_EQ(second->Header("X-Self-ID"), kSelfId);
  auto heartbeat = NextText(*second);
  auto lifecycle = NextText(*second);
  ASSERT_TRUE(heartbeat && lifecycle);
  EXPECT_NE(heartbeat->find("heartbeat"), std::string::npos);
  EXPECT_NE(lifecycle->find("lifecycle"), std::string::npos);
}

TEST_F(BridgeTest, MalformedGatewayFramesChangeNothing) {
  StartProgram(application.Url("/"));
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(simulator->WaitForGatewayConnections(1, kWait, true));
  // In turn: not JSON, a dispatch with no type, one with no data, fields of the wrong kinds, an
  // array root, and truncated JSON.
  for (const char* frame : {"not json", "{\"op\":0}", "{\"op\":0,\"t\":\"MESSAGE_CREATE\"}",
                            "{\"op\":\"x\",\"s\":\"y\",\"t\":[1]}", "[]", "{\"op\":0,\"d\":{"}) {
    simulator->SendGatewayFrame(frame);
  }
  simulator->SendGatewayFrame(R"({"op":0,"s":50,"t":"MESSAGE_CREATE","d":{}})", true);
  simulator->InjectMessage({.content = "still here"});
  const auto event = NextMatching(*connection, [](const JsonDocument& doc) {
    return IsMessageEvent(doc) && doc.GetText("message") == "still here";
  });
  ASSERT_TRUE(event) << program->Output();
  // One connection still means none of these frames made the program reconnect.
  EXPECT_EQ(simulator->GatewayConnectionCount(), 1u);
}

TEST_F(BridgeTest, AFailingLookupIsRetriedAndNeverHangsTheProgram) {
  StartSimulator();
  // Refusing far more lookups than the test waits for keeps every attempt failing.
  simulator->RefuseGatewayLookups(1000);
  StartProgram(application.Url("/"));
  ASSERT_TRUE(program->WaitForOutput("与腾讯连接断开，正在尝试重连\n", kWait)) << program->Output();
  // The third argument waits for the second retry notice, so at least one retry was scheduled
  // without hanging.
  EXPECT_TRUE(program->WaitForOutput("gateway: next try in ", kWait, 2));
  // With no gateway, the program never opens the application link.
  EXPECT_EQ(application.ConnectionCount(), 0u);
  // A line on standard input ends the program with exit code 0 even while it is retrying.
  program->WriteInput("\n");
  EXPECT_EQ(program->Wait(kWait), 0);
  EXPECT_EQ(program->Output().find("sim-token"), std::string::npos);
}

TEST_F(BridgeTest, WssGatewayWithATestCertificateAuthority) {
  const testing::TlsIdentity identity = testing::MakeSelfSignedIdentity();
  testing::TempFile certificate(identity.certificatePem);
  testing::TempFile key(identity.privateKeyPem);
  sim::SimulatorConfig config;
  config.tlsCertificateFile = certificate.path();
  config.tlsKeyFile = key.path();
  StartSimulator(std::move(config));
  // The CA file names the simulator's self-signed certificate, so the program can verify the wss
  // gateway; a message arriving proves the TLS link works.
  StartProgram(application.Url("/"), {}, {"GUILD_ONEBOT_CA_FILE=" + certificate.path()});
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr) << program->Output();
  simulator->InjectMessage({.content = "over tls"});
  const auto event = NextMatching(*connection, IsMessageEvent);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->GetText("message"), "over tls");
}

TEST_F(BridgeTest, ApplicationRepliesReachTheChannelAndAreAnswered) {
  StartProgram(application.Url("/onebot/v11/ws"), {"1"});
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  // The returned message id is later expected as msg_id in the post, so the reply counts as an
  // answer to this message.
  const std::string messageId = simulator->InjectMessage({.channelId = "1234568", .content = "hi"});
  const auto event = NextMatching(*connection, IsMessageEvent);
  ASSERT_TRUE(event);
  // The application answers the user it saw, by the number of numeric mode.
  connection->SendText(
      R"({"action":"send_group_msg","params":{"group_id":1234568,"message":"你好[CQ:at,qq=)" +
      event->GetText("user_id") + R"(]"},"echo":"17"})");
  const auto answer =
      NextMatching(*connection, [](const JsonDocument& doc) { return doc.Exists("echo"); });
  ASSERT_TRUE(answer) << program->Output();
  EXPECT_EQ(answer->GetText("status"), "ok") << answer->ToText();
  // An echo sent as the string "17" must come back as a string, unchanged.
  EXPECT_EQ(answer->TypeOf("echo"), JsonKind::kString);
  EXPECT_EQ(answer->GetText("echo"), "17");
  const auto posts = simulator->WaitForPost(1, kWait);
  ASSERT_TRUE(posts);
  const sim::PostRecord& post = posts->front();
  EXPECT_EQ(post.channelId, "1234568");
  EXPECT_EQ(post.Field("msg_id"), messageId);
  EXPECT_NE(post.Field("content").value_or("").find("你好"), std::string::npos) << post.rawBody;
  EXPECT_NE(post.Field("content").value_or("").find("144115218677563300"), std::string::npos)
      << post.rawBody;
  // The posted message is known by a number of its own in numeric mode.
  EXPECT_EQ(answer->TypeOf("data.message_id"), JsonKind::kInteger) << answer->ToText();
  EXPECT_EQ(program->Output().find("sim-token"), std::string::npos);
}

class AccessTokenBridgeTest : public BridgeTest {
 protected:
  // The simulator only accepts "app-secret", so any other `secret` is refused.
  void StartWithSecret(const std::string& secret, int lifetimeSeconds,
                       std::vector<std::string> environment = {}) {
    sim::SimulatorConfig config;
    config.appSecret = "app-secret";
    config.accessTokenLifetimeSeconds = lifetimeSeconds;
    // Only access tokens sign in: the bot token on the command line is not used.
    config.authorize = [](std::string_view) { return false; };
    StartSimulator(std::move(config));
    environment.push_back("GUILD_ONEBOT_APP_SECRET=" + secret);
    environment.push_back("GUILD_ONEBOT_TOKEN_URL=" + simulator->BaseUrl() +
                          "/app/getAppAccessToken");
    token = "unused";
    StartProgram(application.Url("/onebot/v11/ws"), {"1"}, environment);
  }
};

TEST_F(AccessTokenBridgeTest, TokenSignsInIsRefreshedAndNeverShown) {
  StartWithSecret("app-secret", 61);  // refreshed every second
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr) << program->Output();
  const auto identifies = simulator->WaitForIdentify(1, kWait);
  ASSERT_TRUE(identifies);
  // rfind at position 0 checks for a prefix: the identify must use an access token, not the bot
  // token.
  EXPECT_EQ((*identifies)[0].token.rfind("QQBot sim-access-", 0), 0u) << (*identifies)[0].token;
  // The third notice means the 61-second token has been fetched and then renewed twice.
  ASSERT_TRUE(program->WaitForOutput("AccessToken已获取,有效期61秒\n", kWait, 3));

  // REST calls carry the token in force when they are made.
  simulator->InjectMessage({.content = "hi"});
  ASSERT_TRUE(NextMatching(*connection, IsMessageEvent));
  connection->SendText(R"({"action":"send_group_msg","params":{"group_id":1234567,)"
                       R"("message":"reply"},"echo":1})");
  const auto posts = simulator->WaitForPost(1, kWait);
  ASSERT_TRUE(posts);
  // Bot tokens are refused, so status 200 shows the post used an access token.
  EXPECT_EQ(posts->front().status, 200);
  const std::string output = program->Output();
  EXPECT_EQ(output.find("sim-access-"), std::string::npos) << "a token reached the console";
  EXPECT_EQ(output.find("app-secret"), std::string::npos) << "the secret reached the console";
}

TEST_F(AccessTokenBridgeTest, ARefusedSecretIsLoggedAndRetried) {
  StartWithSecret("wrong-secret", 7200);
  // Waiting for the second failure notice shows the refusal was retried, not final.
  ASSERT_TRUE(program->WaitForOutput("AccessToken获取失败:401 invalid appid or secret\n", kWait, 2))
      << program->Output();
  EXPECT_NE(program->Output().find("AccessToken将在1秒后重新获取"), std::string::npos);
  EXPECT_EQ(program->Output().find("wrong-secret"), std::string::npos);
  // Without a token the program does not open the application link.
  EXPECT_EQ(application.ConnectionCount(), 0u);
}

TEST_F(BridgeTest, PublicDomainBotReceivesMentions) {
  // 1073741824 is 1 << 30 written in decimal, which the identify must carry unchanged.
  StartProgram(application.Url("/"), {}, {"GUILD_ONEBOT_INTENTS=1073741824"});
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  const auto identifies = simulator->WaitForIdentify(1, kWait);
  ASSERT_TRUE(identifies);
  EXPECT_EQ((*identifies)[0].intents, 1 << 30);
  // Mentions arrive here as AT_MESSAGE_CREATE rather than the default event type, and must render
  // like ordinary messages.
  simulator->InjectMessage(
      {.eventType = "AT_MESSAGE_CREATE", .content = "<@!" + kSelfId + "> /help"});
  const auto event = NextMatching(*connection, IsMessageEvent);
  ASSERT_TRUE(event) << program->Output();
  EXPECT_EQ(event->GetText("message"), "[@" + kSelfId + "] help");
}

TEST_F(BridgeTest, StopSendsCloseFramesOnBothLinksAndExitsZero) {
  StartProgram(application.Url("/"));
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(simulator->WaitForGatewayConnections(1, kWait, true));
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(kWait), 0);
  // The application link must end with a proper WebSocket close frame, not merely a dropped
  // socket.
  EXPECT_TRUE(connection->WaitClosed(kWait));
  EXPECT_TRUE(connection->CloseFrameReceived());
  // The gateway link is closed too, bringing the simulator's connection count down to zero.
  EXPECT_TRUE(simulator->WaitForGatewayConnections(0, kWait));
  // The program has already ended, so resetting it keeps TearDown from signalling and waiting on
  // it again.
  program.reset();
}

}  // namespace
}  // namespace guild
