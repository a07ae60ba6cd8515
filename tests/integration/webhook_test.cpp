// The program receiving its events by the platform's HTTP callbacks instead of the gateway.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "bridge_fixture.h"
#include "sim/platform_json.h"
#include "support/raw_http.h"
#include "webhook/callback_signature.h"

namespace guild::testing::bridge {
namespace {

// The same secret goes to the simulator's config, to the program's environment and to Signed. This
// lets signatures made here verify in the program, and the tests check it never shows up in the
// program's output.
constexpr char kSecret[] = "webhook-secret";

// Gives the current Unix time in seconds as decimal text, the format of the timestamp header. It
// is Signed's default, so requests count as fresh.
std::string NowText() {
  return std::to_string(std::time(nullptr));
}

// A guild message dispatch as the platform sends it, from the simulator's first member in
// its first channel.
std::string MessageDispatch(const std::string& eventId, const std::string& content) {
  sim::MessageEventData data;
  data.message = {.eventType = "AT_MESSAGE_CREATE",
                  .channelId = "1234567",
                  .guildId = "9876543210987654321",
                  .authorId = "144115218677563300",
                  .authorName = "小明",
                  .avatar = "https://thirdqq.qlogo.cn/g?b=oidb&k=x&s=0",
                  .content = content,
                  .messageId = "msg-" + eventId};
  data.joinedAt = "2026-01-01T00:00:00+08:00";
  data.roles = {"1"};
  data.seq = 1;
  data.timestamp = sim::PlatformTimestamp();
  // The message id is "msg-" followed by the event id, so each distinct eventId yields a distinct
  // message.
  return sim::DispatchPayload(1, "AT_MESSAGE_CREATE", eventId, sim::MessageData(data));
}

class WebhookBridgeTest : public BridgeTest {
 protected:
  // The simulator starts first because its BaseUrl goes into the token URL. A listenPort of 0 lets
  // the program pick its own port, which is then read back from the program's output.
  void StartWebhookBridge(std::vector<std::string> environment = {},
                          sim::SimulatorConfig config = {}, std::uint16_t listenPort = 0) {
    config.appSecret = kSecret;
    StartSimulator(std::move(config));
    environment.push_back(std::string("GUILD_ONEBOT_APP_SECRET=") + kSecret);
    environment.push_back("GUILD_ONEBOT_TOKEN_URL=" + simulator->BaseUrl() +
                          "/app/getAppAccessToken");
    environment.push_back("GUILD_ONEBOT_WEBHOOK=127.0.0.1:" + std::to_string(listenPort));
    StartProgram(application.Url("/onebot/v11/ws"), {}, environment);
    // Waiting for "/qqbot" plus a newline ensures the whole announcement line, port included, has
    // been written before the regex reads it.
    ASSERT_TRUE(program->WaitForOutput("/qqbot\n", kWait)) << program->Output();
    std::smatch match;
    const std::string output = program->Output();
    ASSERT_TRUE(std::regex_search(
        output, match,
        std::regex("webhook: receiving callbacks at http://127.0.0.1:(\\d+)/qqbot")));
    port = static_cast<std::uint16_t>(std::stoi(match[1]));
  }

  // The request with the headers the platform sends, signed for `body` unless told otherwise.
  static std::string Signed(const std::string& body, const std::string& timestamp = NowText(),
                            const std::string& path = "/qqbot") {
    // The signature covers the timestamp and the body. The path parameter lets a correctly signed
    // request go to the wrong path, so that the path is the only thing tested.
    const std::string signature = CallbackSignature(kSecret).SignHex(timestamp, body);
    return PostRequest(path,
                       "User-Agent: QQBot-Callback\r\nX-Bot-Appid: 102003\r\n"
                       "X-Signature-Method: Ed25519\r\nContent-Type: application/json\r\n"
                       "X-Signature-Timestamp: " +
                           timestamp + "\r\nX-Signature-Ed25519: " + signature + "\r\n",
                       body);
  }

  std::uint16_t port = 0;
};

TEST_F(WebhookBridgeTest, ASignedMessageReachesTheApplicationWithoutAnyGateway) {
  StartWebhookBridge();
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  const RawAnswer answer = ExchangeRaw(port, Signed(MessageDispatch("AT:1", "你好 webhook")));
  EXPECT_EQ(answer.status, 200) << answer.text;
  // An accepted dispatch is answered with this op 12 body.
  EXPECT_EQ(answer.body, R"({"op":12,"d":0})");
  const auto event = NextMatching(*connection, IsMessageEvent);
  ASSERT_TRUE(event) << program->Output();
  EXPECT_EQ(event->GetText("raw_message"), "你好 webhook");
  // The bot's own account comes from the REST API, since no READY arrives.
  EXPECT_EQ(event->GetText("self_id"), kSelfId);
  // Success here needs no gateway connection and no identify at all.
  EXPECT_EQ(simulator->GatewayConnectionCount(), 0u);
  EXPECT_TRUE(simulator->Identifies().empty());
  const auto requests = simulator->Requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& request) {
    return request.method == "GET" && request.target == "/users/@me";
  }));
  EXPECT_EQ(program->Output().find(kSecret), std::string::npos);
}

TEST_F(WebhookBridgeTest, ForgedOrMalformedCallbacksAreRefusedAndDeliverNothing) {
  StartWebhookBridge();
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  const std::string body = MessageDispatch("AT:2", "forged");
  std::string wrongSignature = Signed(body);
  // Adding 21, the length of "X-Signature-Ed25519: ", moves to the first hex digit. The first four
  // digits are then overwritten, which keeps the request's length unchanged.
  wrongSignature.replace(wrongSignature.find("X-Signature-Ed25519: ") + 21, 4, "0000");
  std::string noTimestamp = Signed(body);
  // The 21-character header name is swapped for another of the same length. The request stays well
  // formed, but the timestamp header is gone.
  noTimestamp.replace(noTimestamp.find("X-Signature-Timestamp"), 21, "X-Other-Header-Here-X");
  // This timestamp is an hour old but correctly signed, so its age is the only reason for refusal.
  const std::string stale = std::to_string(std::time(nullptr) - 3600);
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a wrong signature", wrongSignature, 401},
      {"a stale timestamp", Signed(body, stale), 401},
      {"no timestamp header", noTimestamp, 401},
      {"a 2 MiB body", Signed(std::string(2 << 20, ' ') + body), 413},
      {"GET", PostRequest("/qqbot", "", "", "GET"), 405},
      {"another path", Signed(body, NowText(), "/other"), 404},
  };
  for (const Case& c : cases) {
    const RawAnswer answer = ExchangeRaw(port, c.request);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.text;
    // Every refusal comes with an empty body.
    EXPECT_EQ(answer.body, "") << c.what;
  }
  // Events arrive in order: the first message event is the one sent after the refusals.
  ASSERT_EQ(ExchangeRaw(port, Signed(MessageDispatch("AT:3", "genuine"))).status, 200);
  const auto event = NextMatching(*connection, IsMessageEvent);
  ASSERT_TRUE(event) << program->Output();
  EXPECT_EQ(event->GetText("raw_message"), "genuine");
  // The count 6 equals the number of refused cases above.
  EXPECT_TRUE(program->WaitForOutput("webhook: refused a request from 127.0.0.1:", kWait, 6));
  EXPECT_EQ(program->Output().find(kSecret), std::string::npos);
}

// guild-sim in webhook mode plays the platform: it validates the address, signs each dispatch
// and POSTs it, and sends it again when asked (as the platform does after a late answer).
class SimulatedWebhookTest : public WebhookBridgeTest {
 protected:
  void SetUp() override {
    // The simulator needs the address before the bridge has it: a port free a moment ago.
    const std::uint16_t listenPort = FreePort();
    sim::SimulatorConfig config;
    config.webhookUrl = "http://127.0.0.1:" + std::to_string(listenPort) + "/qqbot";
    config.webhookTimeout = std::chrono::milliseconds(3000);
    StartWebhookBridge({}, std::move(config), listenPort);
  }

  // Binding to port 0 on loopback makes the kernel assign a port. getsockname reads that port, and
  // the socket is closed before the port number is returned in host byte order.
  static std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
};

TEST_F(SimulatedWebhookTest, ValidationPassesAndMessagesArriveOnceEachAcknowledged) {
  // The simulator's validation exchange with the program must succeed before any dispatches are
  // checked.
  const sim::WebhookValidation validation = simulator->ValidateWebhook(kWait);
  EXPECT_TRUE(validation.passed) << validation.status << " " << validation.body;
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);

  simulator->InjectMessage({.content = "第一条"});
  simulator->InjectMessage(
      {.eventType = "AT_MESSAGE_CREATE", .content = "<@!1234567890123> 第二条"});
  const auto deliveries = simulator->WaitForWebhookDeliveries(2, kWait);
  ASSERT_TRUE(deliveries) << program->Output();
  for (const sim::WebhookDelivery& delivery : *deliveries) {
    EXPECT_TRUE(delivery.acknowledged) << delivery.eventId;
    // A single attempt per delivery means the simulator never had to retry.
    EXPECT_EQ(delivery.attempts.size(), 1u);
  }
  // The platform sends a dispatch again when the answer came late: it reaches nobody twice.
  ASSERT_TRUE(simulator->DeliverAgain((*deliveries)[0].eventId));
  ASSERT_TRUE(simulator->WaitForWebhookDeliveries(3, kWait));
  EXPECT_TRUE(simulator->WebhookDeliveries()[2].acknowledged);
  // Keeps the id of this message, which the reply's msg_id is expected to equal.
  const std::string third = simulator->InjectMessage({.content = "第三条"});

  std::vector<std::string> received;
  while (received.size() < 3) {
    const auto event = NextMatching(*connection, IsMessageEvent);
    ASSERT_TRUE(event) << program->Output();
    received.push_back(event->GetText("raw_message"));
  }
  EXPECT_EQ(received[0], "第一条");
  EXPECT_NE(received[1].find("第二条"), std::string::npos) << received[1];
  EXPECT_EQ(received[2], "第三条");

  // Replies work as with the gateway: the message was kept, and the reply names it.
  connection->SendText(
      R"({"action":"send_guild_channel_msg","params":{"guild_id":)"
      R"("9876543210987654321","channel_id":"1234567","message":"收到"},"echo":7})");
  const auto posts = simulator->WaitForPost(1, kWait);
  ASSERT_TRUE(posts) << program->Output();
  EXPECT_EQ(posts->front().status, 200);
  // The reply names the third injected message, the last one received before it.
  EXPECT_EQ(posts->front().Field("msg_id"), third);
}

TEST_F(WebhookBridgeTest, WithoutTheAppSecretTheProgramSaysSoAndStops) {
  StartSimulator();
  StartProgram(application.Url("/onebot/v11/ws"), {}, {"GUILD_ONEBOT_WEBHOOK=127.0.0.1:0"});
  const auto code = program->Wait(kWait);
  ASSERT_TRUE(code);
  // A missing app secret in webhook mode makes the program exit with code 2.
  EXPECT_EQ(*code, 2);
  EXPECT_NE(program->Output().find("GUILD_ONEBOT_WEBHOOK: needs GUILD_ONEBOT_APP_SECRET"),
            std::string::npos)
      << program->Output();
  program.reset();
}

}  // namespace
}  // namespace guild::testing::bridge
