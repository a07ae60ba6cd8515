#include "guild/webhook_intake.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace guild {
namespace {

constexpr std::string_view kSecret = "DG5g3B4j9X2KOErG";
constexpr std::int64_t kNow = 1725442341;

class WebhookIntakeTest : public ::testing::Test {
 protected:
  WebhookIntake intake{
      {.path = "/qqbot", .secret = std::string(kSecret), .bodyBytes = 1000},
      {.onMessage =
           [this](const JsonDocument& payload) { handed.push_back(payload.GetText("id")); },
       .ready = [this] { return ready; },
       .unixNow = [] { return kNow; }}};
  CallbackSignature signer{kSecret};
  std::vector<std::string> handed;
  bool ready = true;
  testing::LogCapture log;

  RequestHead Head(const std::string& body, std::int64_t timestamp = kNow) {
    const std::string stamp = std::to_string(timestamp);
    return {.method = "POST",
            .target = "/qqbot",
            .fields = {{"X-Signature-Timestamp", stamp},
                       {"X-Signature-Ed25519", signer.SignHex(stamp, body)},
                       {"X-Signature-Method", "Ed25519"}},
            .contentLength = body.size(),
            .peer = "127.0.0.1:4000"};
  }

  // The answer the request gets: the refusal on its header, or its handling.
  ServerAnswer Deliver(const RequestHead& head, const std::string& body) {
    if (std::optional<ServerAnswer> refusal = intake.Admit(head)) return *refusal;
    return intake.Handle(head, body);
  }
};

std::string Dispatch(const std::string& id, const std::string& type = "AT_MESSAGE_CREATE") {
  return R"({"op":0,"id":")" + id + R"(","s":3,"t":")" + type +
         R"(","d":{"content":"\u4f60\u597d","id":"m1"}})";
}

TEST_F(WebhookIntakeTest, ValidationIsAnsweredWithThePublishedSignature) {
  const std::string body =
      R"({"op":13,"d":{"plain_token":"Arq0D5A61EgUu4OxUvOp","event_ts":"1725442341"}})";
  const ServerAnswer answer = Deliver(Head(body), body);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"plain_token":"Arq0D5A61EgUu4OxUvOp","signature":")"
                         "87befc99c42c651b3aac0278e71ada338433ae26fcb24307bdc5ad38c1adc2d0"
                         R"(1bcfcadc0842edac85e85205028a1132afe09280305f13aa6909ffc2d652c706"})");
  EXPECT_TRUE(handed.empty());
}

TEST_F(WebhookIntakeTest, AMessageIsHandedOnOnceAndEveryDeliveryAcknowledged) {
  for (int delivery = 0; delivery < 3; ++delivery) {
    const ServerAnswer answer = Deliver(Head(Dispatch("AT:1")), Dispatch("AT:1"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"op":12,"d":0})");
  }
  Deliver(Head(Dispatch("AT:2", "MESSAGE_CREATE")), Dispatch("AT:2", "MESSAGE_CREATE"));
  // Other events are acknowledged and left alone.
  const ServerAnswer other =
      Deliver(Head(Dispatch("G:1", "GUILD_CREATE")), Dispatch("G:1", "GUILD_CREATE"));
  EXPECT_EQ(other.body, R"({"op":12,"d":0})");
  EXPECT_EQ(handed, (std::vector<std::string>{"AT:1", "AT:2"}));
}

TEST_F(WebhookIntakeTest, DispatchesWaitFor503UntilTheBotIsKnown) {
  ready = false;
  EXPECT_EQ(Deliver(Head(Dispatch("AT:1")), Dispatch("AT:1")).status, 503);
  EXPECT_EQ(Deliver(Head(Dispatch("AT:1")), Dispatch("AT:1")).status, 503);
  EXPECT_EQ(log.Lines().size(), 1u);
  ready = true;
  // Turned away before, so the platform's next delivery is handed on.
  EXPECT_EQ(Deliver(Head(Dispatch("AT:1")), Dispatch("AT:1")).status, 200);
  EXPECT_EQ(handed, std::vector<std::string>{"AT:1"});
}

TEST_F(WebhookIntakeTest, AnythingNotSignedRightIsRefusedWithItsReason) {
  const std::string body = Dispatch("AT:9");
  auto with = [&](auto change) {
    RequestHead head = Head(body);
    change(head);
    return head;
  };
  auto without = [&](const std::string& name) {
    return with([&](RequestHead& head) {
      std::erase_if(head.fields, [&](const auto& field) { return field.first == name; });
    });
  };
  struct Case {
    const char* what;
    RequestHead head;
    std::string body;
    int status;
    const char* reason;
  };
  const std::string otherBody = Dispatch("AT:10");
  const Case cases[] = {
      {"GET", with([](RequestHead& h) { h.method = "GET"; }), body, 405, "method GET, not POST"},
      {"another path", with([](RequestHead& h) { h.target = "/other?x"; }), body, 404,
       "path \"/other\", not \"/qqbot\""},
      {"a body over the limit", with([](RequestHead& h) { h.contentLength = 1001; }), body, 413,
       "body of 1001 bytes, over 1000"},
      {"no timestamp", without("X-Signature-Timestamp"), body, 401,
       "no X-Signature-Timestamp header"},
      {"no signature", without("X-Signature-Ed25519"), body, 401, "no X-Signature-Ed25519 header"},
      {"a stale timestamp", Head(body, kNow - 301), body, 401, "301 s behind the clock"},
      {"a timestamp from the future", Head(body, kNow + 400), body, 401,
       "400 s ahead of the clock"},
      {"a timestamp that is no number", with([](RequestHead& h) { h.fields[0].second = "soon"; }),
       body, 401, "not a number"},
      {"another body", Head(body), otherBody, 401, "the signature does not verify"},
      {"another secret", with([&](RequestHead& h) {
         h.fields[1].second = CallbackSignature("other").SignHex(std::to_string(kNow), body);
       }),
       body, 401, "the signature does not verify"},
      {"not JSON", Head("{op:0"), "{op:0", 400, "not a JSON object"},
      {"JSON but no object", Head("[0]"), "[0]", 400, "not a JSON object"},
      {"invalid UTF-8", Head("{\"a\":\"\xff\"}"), "{\"a\":\"\xff\"}", 400, "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    const std::size_t before = log.Lines().size();
    const ServerAnswer answer = Deliver(c.head, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, "") << c.what;
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), before + 1) << c.what;
    EXPECT_NE(lines.back().find(c.reason), std::string::npos) << c.what << ": " << lines.back();
    EXPECT_NE(lines.back().find("127.0.0.1:4000"), std::string::npos) << lines.back();
    EXPECT_EQ(lines.back().find(kSecret), std::string::npos);
  }
  EXPECT_TRUE(handed.empty());
}

}  // namespace
}  // namespace guild
