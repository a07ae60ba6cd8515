// The simulator in webhook mode, against an HttpTestServer on 127.0.0.1 playing the bot:
// dispatches are POSTed signed, made again until acknowledged, one at a time in order, and
// the callback address is validated with op 13.

#include <gtest/gtest.h>

#include <charconv>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "json/json_document.h"
#include "sim/guild_simulator.h"
#include "sim/sim_test_client.h"
#include "sim/webhook_bot.h"
#include "support/test_certificate.h"
#include "webhook/callback_signature.h"

namespace guild::sim {
namespace {

using namespace std::chrono_literals;
using guild::testing::HttpResponse;
using guild::testing::HttpTestServer;
using guild::testing::Reply;
using testing::Acknowledgement;
using testing::OpOf;
using testing::ReceivedRequest;
using testing::SignedWith;
using testing::ValidationAnswer;
using testing::ValidationReply;

// The secret given to the simulator, which the bot-side checks use to verify signatures.
const std::string kSecret = "bot-secret";

// The 300ms timeout keeps unanswered tries short. The ordering test raises it so a held request is
// not cut off.
SimulatorConfig WebhookConfig(const HttpTestServer& bot) {
  SimulatorConfig config;
  config.webhookUrl = bot.Url("/qqbot");
  config.appSecret = kSecret;
  config.webhookTimeout = 300ms;
  return config;
}

JsonDocument Parsed(const std::string& text) {
  JsonDocument doc;
  doc.Parse(text, true);
  return doc;
}

// Seconds from the decimal unix time `text` to now; nullopt when it is not one.
std::optional<long long> SecondsSince(const std::string& text) {
  long long seconds = 0;
  // from_chars must consume the whole text, so "12x" or an empty string gives nullopt. A negative
  // result means the time lies in the future.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<long long>(std::time(nullptr)) - seconds;
}

bool IsRecent(const std::string& unixSeconds) {
  const auto age = SecondsSince(unixSeconds);
  // A clock difference of up to 60 seconds either way is accepted.
  return age && *age >= -60 && *age <= 60;
}

std::string Answered(std::string_view status, std::string_view body) {
  return HttpResponse(status, body, {"Content-Type: application/json"});
}

TEST(WebhookDelivery, DispatchIsPostedSignedWithTheAppSecretOrTheDefaultOne) {
  // A configured secret is used as it is. An empty one is replaced by "sim-secret", which the
  // signature check then needs.
  const std::pair<std::string, std::string> cases[] = {{kSecret, kSecret}, {"", "sim-secret"}};
  for (const auto& [configured, used] : cases) {
    SCOPED_TRACE("secret \"" + configured + "\"");
    HttpTestServer bot;
    bot.SetHandler([](const ReceivedRequest&) -> Reply { return Acknowledgement(); });
    SimulatorConfig config = WebhookConfig(bot);
    config.appSecret = configured;
    GuildSimulator sim(config);
    EXPECT_EQ(sim.Config().appSecret, used);  // access tokens are issued for it too

    sim.InjectEvent("GUILD_CREATE", R"({"id":"1"})");
    // A nullopt here means the delivery did not finish within 10s.
    const auto deliveries = sim.WaitForWebhookDeliveries(1, 10s);
    ASSERT_TRUE(deliveries);
    const auto requests = bot.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const ReceivedRequest& request = requests.front();
    EXPECT_EQ(request.Method(), "POST");
    EXPECT_EQ(request.Target(), "/qqbot");
    EXPECT_EQ(request.Header("User-Agent"), "QQBot-Callback");
    EXPECT_EQ(request.Header("X-Bot-Appid"), "102003");
    EXPECT_EQ(request.Header("X-Signature-Method"), "Ed25519");
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_TRUE(IsRecent(request.Header("X-Signature-Timestamp").value_or("")));
    EXPECT_TRUE(SignedWith(request, used)) << request.head;

    const WebhookDelivery& delivery = deliveries->front();
    EXPECT_EQ(request.body, delivery.payload);
    // The payload carries op 0, seq 1, the delivery's event id, and the injected data under d.
    EXPECT_EQ(request.body, R"({"op":0,"s":1,"t":"GUILD_CREATE","id":")" + delivery.eventId +
                                R"(","d":{"id":"1"}})");
    EXPECT_TRUE(delivery.eventId.starts_with("GUILD_CREATE:")) << delivery.eventId;
    EXPECT_EQ(delivery.type, "GUILD_CREATE");
    EXPECT_EQ(delivery.seq, 1);
    EXPECT_TRUE(delivery.acknowledged);
    EXPECT_FALSE(delivery.repeated);
    ASSERT_EQ(delivery.attempts.size(), 1u);
    EXPECT_EQ(delivery.attempts[0].status, 200);
    EXPECT_EQ(delivery.attempts[0].body, R"({"op":12})");
  }
}

// How the bot answers one try: a reply (none: the connection is held without one), possibly
// after a pause.
struct BotAnswer {
  // An empty reply makes the server hold the connection without answering.
  Reply reply;
  std::chrono::milliseconds delay{0};
};

TEST(WebhookDelivery, UnacknowledgedTriesAreMadeAgainWithTheSameDispatch) {
  const BotAnswer silent{std::nullopt};
  const BotAnswer refused{Answered("500 Internal Server Error", R"({"code":500})")};
  const BotAnswer acknowledged{Acknowledgement()};
  struct Case {
    const char* name;
    int retries;
    std::vector<BotAnswer> answers;  // the tries after these are acknowledged
    std::vector<int> statuses;
    bool acknowledged;
  };
  // Each try beyond the answer list is acknowledged, and at most 1 + retries tries are made. For
  // example, in "acknowledged too late", the first reply comes after 700ms, past the 300ms
  // timeout, so it is recorded as 0. The second try falls through to an acknowledgement and
  // records 200.
  const Case cases[] = {
      {"never answered: given up", 2, {silent, silent, silent}, {0, 0, 0}, false},
      {"refused, then acknowledged", 2, {refused}, {500, 200}, true},
      {"acknowledged too late, then in time", 2, {{Acknowledgement(), 700ms}}, {0, 200}, true},
      {"200 without op 12, then op 12 with d",
       2,
       {{Answered("200 OK", R"({"op":0})")},
        {Answered("200 OK", "")},
        {Answered("200 OK", R"({"op":12,"d":0})")}},
       {200, 200, 200},
       true},
      {"no further tries", 0, {refused}, {500}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    HttpTestServer bot;
    std::atomic<std::size_t> tries{0};
    bot.SetHandler([&](const ReceivedRequest&) -> Reply {
      // The post-increment gives each try an index starting at 0. The counter is atomic because
      // the handler runs on the server's threads.
      const std::size_t index = tries++;
      if (index >= test.answers.size()) return acknowledged.reply;
      std::this_thread::sleep_for(test.answers[index].delay);
      return test.answers[index].reply;
    });
    SimulatorConfig config = WebhookConfig(bot);
    config.webhookRetries = test.retries;
    GuildSimulator sim(config);
    sim.InjectMessage({.content = "again?"});

    const auto deliveries = sim.WaitForWebhookDeliveries(1, 10s);
    ASSERT_TRUE(deliveries);
    const WebhookDelivery& delivery = deliveries->front();
    std::vector<int> statuses;
    for (const WebhookAttempt& attempt : delivery.attempts) statuses.push_back(attempt.status);
    EXPECT_EQ(statuses, test.statuses);
    EXPECT_EQ(delivery.acknowledged, test.acknowledged);
    const auto requests = bot.Requests();
    // Each attempt is a separate request, including those that timed out.
    EXPECT_EQ(requests.size(), test.statuses.size());
    for (const ReceivedRequest& request : requests) {
      EXPECT_EQ(request.body, delivery.payload);
      EXPECT_TRUE(SignedWith(request, kSecret));
    }
  }
}

TEST(WebhookDelivery, HttpsAddressIsTrustedAsConfigured) {
  const guild::testing::TlsIdentity identity = guild::testing::MakeSelfSignedIdentity();
  ASSERT_FALSE(identity.certificatePem.empty());
  const guild::testing::TempFile certificate(identity.certificatePem);
  // Default settings must refuse the self-signed server. Trusting its certificate as a CA file, or
  // turning on insecure mode, must both let the delivery be acknowledged.
  const std::pair<TlsSettings, bool> cases[] = {
      {{}, false}, {{.caFile = certificate.path()}, true}, {{.insecure = true}, true}};
  for (const auto& [tls, acknowledged] : cases) {
    SCOPED_TRACE("ca file \"" + tls.caFile + "\", insecure " + std::to_string(tls.insecure));
    HttpTestServer bot(identity);
    bot.SetHandler([](const ReceivedRequest&) -> Reply { return Acknowledgement(); });
    SimulatorConfig config = WebhookConfig(bot);
    ASSERT_TRUE(config.webhookUrl.starts_with("https://"));
    config.webhookTls = tls;
    // With no further tries, a refused handshake leaves exactly one failed delivery record.
    config.webhookRetries = 0;
    GuildSimulator sim(config);
    sim.InjectMessage({.content = "over tls"});
    const auto deliveries = sim.WaitForWebhookDeliveries(1, 10s);
    ASSERT_TRUE(deliveries);
    EXPECT_EQ(deliveries->front().acknowledged, acknowledged);
    EXPECT_EQ(bot.Requests().size(), acknowledged ? 1u : 0u);  // refused before any request
  }
}

TEST(WebhookDelivery, DeliverAgainSendsTheSameDispatchOnceMore) {
  HttpTestServer bot;
  bot.SetHandler([](const ReceivedRequest&) -> Reply { return Acknowledgement(); });
  GuildSimulator sim(WebhookConfig(bot));
  sim.InjectMessage({.content = "twice"});
  const auto first = sim.WaitForWebhookDeliveries(1, 10s);
  ASSERT_TRUE(first);
  // An event id that was never delivered is refused.
  EXPECT_FALSE(sim.DeliverAgain("MESSAGE_CREATE:unknown"));
  ASSERT_TRUE(sim.DeliverAgain(first->front().eventId));

  // Delivering again appends a second record with the same event id, seq and payload, marked as
  // repeated.
  const auto both = sim.WaitForWebhookDeliveries(2, 10s);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  const WebhookDelivery& again = both->back();
  EXPECT_EQ(again.eventId, first->front().eventId);
  EXPECT_EQ(again.seq, first->front().seq);
  EXPECT_EQ(again.payload, first->front().payload);
  EXPECT_TRUE(again.repeated);
  EXPECT_TRUE(again.acknowledged);
  const auto requests = bot.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_TRUE(SignedWith(requests[1], kSecret));
}

TEST(WebhookDelivery, DeliveriesGoOneAtATimeInOrderWithoutHoldingTheCaller) {
  HttpTestServer bot;
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  int inFlight = 0;
  int mostInFlight = 0;
  // Every request is held until `open` is set, and inFlight tracks how many are being held at the
  // same moment.
  bot.SetHandler([&](const ReceivedRequest&) -> Reply {
    {
      std::unique_lock lock(mutex);
      mostInFlight = std::max(mostInFlight, ++inFlight);
      opened.wait_for(lock, 10s, [&] { return open; });
    }
    std::this_thread::sleep_for(10ms);  // room for an overlapping try to show
    std::lock_guard lock(mutex);
    --inFlight;
    return Acknowledgement();
  });
  SimulatorConfig config = WebhookConfig(bot);
  // The long timeout keeps the first held request from timing out and being tried again while the
  // test holds it.
  config.webhookTimeout = 20s;
  GuildSimulator sim(config);

  constexpr int kCount = 5;
  std::vector<std::string> ids;
  for (int i = 0; i < kCount; ++i) {
    ids.push_back(sim.InjectMessage({.content = "m" + std::to_string(i)}));
  }
  // Once the first request is being held, every inject call has already returned.
  ASSERT_TRUE(bot.WaitForRequests(1, 10s));
  EXPECT_TRUE(sim.WebhookDeliveries().empty());  // every call returned while the bot held one
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  opened.notify_all();

  // After release, deliveries and requests are checked against injection order, with seq counting
  // up from 1.
  const auto deliveries = sim.WaitForWebhookDeliveries(kCount, 10s);
  ASSERT_TRUE(deliveries);
  const auto requests = bot.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const WebhookDelivery& delivery = (*deliveries)[i];
    const JsonDocument payload = Parsed(delivery.payload);
    EXPECT_EQ(payload.GetText("d.content"), "m" + std::to_string(i));
    EXPECT_EQ(payload.GetText("d.id"), ids[i]);
    EXPECT_EQ(delivery.seq, i + 1);
    EXPECT_EQ(requests[i].body, delivery.payload);
  }
  std::lock_guard lock(mutex);
  // A peak of 1 means no two requests were ever in flight together.
  EXPECT_EQ(mostInFlight, 1);
}

TEST(WebhookDelivery, DeliveredMessageIsKnownToTheRestApi) {
  HttpTestServer bot;
  bot.SetHandler([](const ReceivedRequest&) -> Reply { return Acknowledgement(); });
  GuildSimulator sim(WebhookConfig(bot));
  // Start is needed here because the test then calls the REST API on sim.Port(). Webhook delivery
  // in the tests above ran without it.
  ASSERT_TRUE(sim.Start());
  const std::string id = sim.InjectMessage({.content = "delete me"});
  const auto deliveries = sim.WaitForWebhookDeliveries(1, 10s);
  ASSERT_TRUE(deliveries);
  EXPECT_EQ(Parsed(deliveries->front().payload).GetText("d.id"), id);

  const auto answer =
      testing::Fetch(sim.Port(), {.method = "DELETE",
                                  .target = "/channels/1234567/messages/" + id,
                                  .headers = {{"Authorization", testing::kBotAuthorization}}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST(WebhookValidation, PassesOnlyForThePlainTokenSignedWithEventTs) {
  const auto token = [](const ReceivedRequest& request) {
    return Parsed(request.body).GetText("d.plain_token");
  };
  const auto eventTs = [](const ReceivedRequest& request) {
    return Parsed(request.body).GetText("d.event_ts");
  };
  const CallbackSignature key(kSecret);
  struct Case {
    const char* name;
    std::function<Reply(const ReceivedRequest&)> answer;
    int status;
    bool passed;
  };
  // Only the first case answers correctly. The others change the token, the signing key, the
  // signed text or the status, or give no answer, which shows up as status 0.
  const Case cases[] = {
      {"right", [](const ReceivedRequest& r) { return ValidationAnswer(r, kSecret); }, 200, true},
      {"signed with another secret",
       [](const ReceivedRequest& r) { return ValidationAnswer(r, "another-secret"); }, 200, false},
      {"another plain token",
       [&](const ReceivedRequest& r) {
         // Prefixing "X" returns a different token, signed consistently, so it fails only because
         // it is not the token that was sent.
         return ValidationReply("X" + token(r), key.SignHex(eventTs(r), "X" + token(r)));
       },
       200, false},
      {"the plain token signed without event_ts",
       [&](const ReceivedRequest& r) {
         // Here the token is signed without the event_ts in front of it.
         return ValidationReply(token(r), key.SignHex("", token(r)));
       },
       200, false},
      {"right, but with status 500",
       [](const ReceivedRequest& r) {
         std::string reply = ValidationAnswer(r, kSecret);
         // Only the status line is replaced. The body keeps a correct token and signature, so the
         // failure comes from the status alone.
         return reply.replace(0, std::string_view("HTTP/1.1 200 OK").size(),
                              "HTTP/1.1 500 Internal Server Error");
       },
       500, false},
      {"no answer", [](const ReceivedRequest&) { return Reply(); }, 0, false},
  };
  std::set<std::string> tokens;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    HttpTestServer bot;
    bot.SetHandler(test.answer);
    GuildSimulator sim(WebhookConfig(bot));
    // A 300ms wait is enough, since the bot either answers at once or never does.
    const WebhookValidation validation = sim.ValidateWebhook(300ms);
    EXPECT_EQ(validation.passed, test.passed);
    EXPECT_EQ(validation.status, test.status);

    const auto requests = bot.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const ReceivedRequest& request = requests.front();
    EXPECT_EQ(OpOf(request), 13);
    EXPECT_TRUE(SignedWith(request, kSecret));
    EXPECT_EQ(request.Header("User-Agent"), "QQBot-Callback");
    EXPECT_EQ(token(request), validation.plainToken);
    EXPECT_EQ(eventTs(request), validation.eventTs);
    EXPECT_FALSE(validation.plainToken.empty());
    EXPECT_TRUE(IsRecent(validation.eventTs)) << validation.eventTs;
    if (test.status != 0) {
      // Calling the handler again on the same request rebuilds the same reply, because Ed25519
      // signatures are deterministic. The recorded body must therefore be its tail.
      EXPECT_TRUE(test.answer(request)->ends_with(validation.body)) << validation.body;
    }
    tokens.insert(validation.plainToken);
  }
  EXPECT_EQ(tokens.size(), std::size(cases));  // a new plain token every time
}

TEST(WebhookControlApi, MessagesAndValidationsGoToTheBot) {
  const std::pair<std::string, bool> cases[] = {{kSecret, true}, {"another-secret", false}};
  for (const auto& [secret, passed] : cases) {
    SCOPED_TRACE(secret);
    HttpTestServer bot;
    // The secret is copied into the handler. Op 13 requests get a validation signed with it, and
    // every other request is acknowledged.
    bot.SetHandler([secret = secret](const ReceivedRequest& request) -> Reply {
      return OpOf(request) == 13 ? ValidationAnswer(request, secret) : Acknowledgement();
    });
    GuildSimulator sim(WebhookConfig(bot));
    ASSERT_TRUE(sim.Start());

    const auto posted = testing::Fetch(
        sim.Port(),
        {.method = "POST", .target = "/_sim/message", .body = R"({"content":"from a script"})"});
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200);
    const auto deliveries = sim.WaitForWebhookDeliveries(1, 10s);
    ASSERT_TRUE(deliveries);
    const JsonDocument payload = Parsed(deliveries->front().payload);
    EXPECT_EQ(payload.GetText("d.content"), "from a script");
    EXPECT_EQ(payload.GetText("d.id"), Parsed(posted->body).GetText("id"));

    const auto validated =
        testing::Fetch(sim.Port(), {.method = "POST", .target = "/_sim/validate"});
    ASSERT_TRUE(validated);
    EXPECT_EQ(validated->status, 200);
    const JsonDocument result = Parsed(validated->body);
    EXPECT_EQ(result.TypeOf("passed"), JsonKind::kBoolean) << validated->body;
    EXPECT_EQ(result.GetBool("passed"), passed) << validated->body;
    // The bot answers with 200 even when it signs with the wrong secret, so only "passed" differs
    // between the cases.
    EXPECT_EQ(result.GetInt("status"), 200);
  }
}

TEST(WebhookControlApi, ValidateIsRefusedWithoutAWebhookAddress) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  // With no webhook address configured, the control endpoint answers 400 and a direct validation
  // does not pass.
  const auto answer = testing::Fetch(sim.Port(), {.method = "POST", .target = "/_sim/validate"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_FALSE(sim.ValidateWebhook(100ms).passed);
}

}  // namespace
}  // namespace guild::sim
