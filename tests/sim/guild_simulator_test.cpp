/*
 * Drives a GuildSimulator on a local port through its HTTP routes, its WebSocket gateway and its
 * in-process API, and checks both what a client receives and what the simulator records. Each
 * SimulatorTest starts a fresh simulator. Call sends one request with the bot authorization unless
 * told otherwise, and adds a JSON content type whenever a body is given. Records such as Requests,
 * Posts, Identifies, Mutes and Deletions are read back after the calls, and the Wait variants
 * block until a count is reached or the timeout passes. Fault hooks make later calls fail, stall,
 * slow down or hang up, and /_sim/ control routes steer the simulator without being recorded.
 */
#include "sim/guild_simulator.h"

#include <gtest/gtest.h>

#include <regex>

#include "json/json_document.h"
#include "sim/sim_test_client.h"
#include "support/test_certificate.h"

namespace guild::sim {
namespace {

using namespace std::chrono_literals;
using testing::Fetch;
using testing::GatewayProbe;
using testing::HttpAnswer;
using testing::HttpCall;
using testing::kBotAuthorization;
using testing::RawGatewayClient;

const std::string kGuild = "9876543210987654321";
const std::string kChannel = "1234567";
const std::string kIdentify =
    R"({"op":2,"d":{"token":"Bot 102003.sim-token","intents":515,"properties":{"$os":"linux"}}})";

// Parses a frame or body so a test can read paths from it in one expression.
JsonDocument Parsed(const std::string& text) {
  JsonDocument doc;
  doc.Parse(text, true);
  return doc;
}

// Builds the error body the simulator answers with, for a byte-for-byte comparison. The message is
// not escaped, so it must be plain text.
std::string ErrorText(int code, const std::string& message) {
  return R"({"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("})";
}

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }

  // Passing std::nullopt for authorization sends no Authorization header; the control routes are
  // called that way.
  std::optional<HttpAnswer> Call(const std::string& method, const std::string& target,
                                 const std::string& body = "",
                                 std::optional<std::string> authorization = kBotAuthorization) {
    HttpCall call{.method = method, .target = target, .body = body};
    if (authorization) call.headers.emplace_back("Authorization", *authorization);
    // A content type is added only with a body, so bodiless GET and DELETE calls carry none.
    if (!body.empty()) call.headers.emplace_back("Content-Type", "application/json");
    return Fetch(sim_.Port(), call);
  }

  GuildSimulator sim_;
};

// Only the exact bot value is accepted. A different token, a lowercase "bot", another scheme or no
// header each get 401 with code 11241.
TEST_F(SimulatorTest, GatewayLookupNeedsTheBotAuthorization) {
  const std::string url =
      R"({"url":"ws://127.0.0.1:)" + std::to_string(sim_.Port()) + R"(/websocket"})";
  const std::string refused = ErrorText(11241, "wrong token");
  const std::pair<std::optional<std::string>, std::pair<int, std::string>> cases[] = {
      {kBotAuthorization, {200, url}},          {"Bot 102003.other", {401, refused}},
      {"bot 102003.sim-token", {401, refused}}, {"QQBot sim-token", {401, refused}},
      {std::nullopt, {401, refused}},
  };
  for (const auto& [authorization, expected] : cases) {
    const auto answer = Call("GET", "/gateway", "", authorization);
    ASSERT_TRUE(answer) << authorization.value_or("(none)");
    EXPECT_EQ(answer->status, expected.first);
    EXPECT_EQ(answer->body, expected.second);
    // Both the answer and the refusal are labelled as JSON.
    EXPECT_EQ(answer->Header("Content-Type"), "application/json");
  }
  // Every lookup is recorded, refused ones included.
  EXPECT_EQ(sim_.Requests().size(), std::size(cases));
}

TEST_F(SimulatorTest, RequestsAreRecordedAsTheyArrived) {
  const std::string body = R"({"content":"hi"})";
  // The headers are sent in mixed case and in no sorted order, to show the record keeps them as
  // sent.
  ASSERT_TRUE(
      Fetch(sim_.Port(),
            {.method = "POST",
             .target = "/channels/1234567/messages?x=1",
             .headers = {{"Authorization", kBotAuthorization}, {"X-Second", "2"}, {"x-first", "1"}},
             .body = body}));
  ASSERT_TRUE(Call("GET", "/_sim/posts"));  // the control API is not recorded

  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/channels/1234567/messages?x=1");
  EXPECT_EQ(requests[0].body, body);
  const HeaderList expected = {{"Host", "127.0.0.1:" + std::to_string(sim_.Port())},
                               {"Authorization", kBotAuthorization},
                               {"X-Second", "2"},
                               {"x-first", "1"},
                               {"Content-Length", std::to_string(body.size())},
                               {"Connection", "close"}};
  // The whole list is compared, so order and case both matter. The Host, Content-Length and
  // Connection headers added by Fetch sit around the caller's own headers.
  EXPECT_EQ(requests[0].headers, expected);
}

TEST_F(SimulatorTest, IdentifyInEitherFrameKindIsAnsweredWithReady) {
  // READY always takes number 1 and names a session id of UUID form, which the capture group
  // extracts.
  const std::regex ready(
      R"re(\{"op":0,"s":1,"t":"READY","d":\{"version":1,"session_id":"()re"
      R"re([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})",)re"
      R"re("user":\{"id":"1234567890123","username":"模拟机器人","bot":true,"status":1\},)re"
      R"re("shard":\[0,1\]\}\})re");
  std::vector<std::unique_ptr<GatewayProbe>> probes;
  std::vector<std::string> sessions;
  // The first identify goes as a binary frame and the second as text. Each gets a text hello
  // before it and a text READY after it.
  for (const bool binary : {true, false}) {
    auto& probe = *probes.emplace_back(std::make_unique<GatewayProbe>());
    ASSERT_TRUE(probe.Connect(sim_.GatewayUrl()));
    const auto hello = probe.Next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, MessageKind::Text);
    EXPECT_EQ(hello->payload, R"({"op":10,"d":{"heartbeat_interval":41250}})");

    binary ? probe.Client().SendDataTo(kIdentify) : probe.Client().SendTextTo(kIdentify);
    const auto answer = probe.Next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, MessageKind::Text);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(answer->payload, match, ready)) << answer->payload;
    sessions.push_back(match[1]);
  }
  // Each identify starts its own session.
  EXPECT_NE(sessions[0], sessions[1]);

  const auto identifies = sim_.WaitForIdentify(2, 10s);
  ASSERT_TRUE(identifies);
  for (std::size_t i = 0; i < 2; ++i) {
    const IdentifyRecord& record = (*identifies)[i];
    // Connections are numbered from 0 in order. The binary flag records the frame kind, so only
    // connection 0 has it set.
    EXPECT_EQ(record.frame.connection, i);
    EXPECT_EQ(record.frame.text, kIdentify);
    EXPECT_EQ(record.frame.binary, i == 0);
    EXPECT_EQ(record.token, kBotAuthorization);
    EXPECT_EQ(record.intents, 515);
    EXPECT_TRUE(record.accepted);
  }
  // Both connections count as identified and as gateway connections, and no resume has happened.
  EXPECT_EQ(sim_.IdentifiedConnectionCount(), 2u);
  EXPECT_EQ(sim_.GatewayConnectionCount(), 2u);
  EXPECT_TRUE(sim_.Resumes().empty());
}

TEST_F(SimulatorTest, WrongIdentifyTokenClosesWith4004) {
  RawGatewayClient raw(sim_.Port());
  ASSERT_TRUE(raw.Connected());
  ASSERT_TRUE(raw.Read());  // hello
  // The identify carries a token other than the bot authorization.
  ASSERT_TRUE(raw.Send(R"({"op":2,"d":{"token":"Bot 102003.stolen","intents":515}})", true));
  // No frame comes back; the connection ends with close code 4004.
  EXPECT_EQ(raw.Read(), std::nullopt);
  EXPECT_TRUE(raw.ClosedByFrame());
  EXPECT_EQ(raw.CloseCode(), 4004);

  const auto identifies = sim_.WaitForIdentify(1, 10s);
  ASSERT_TRUE(identifies);
  // The refused identify is still recorded, with the token it carried.
  EXPECT_FALSE((*identifies)[0].accepted);
  EXPECT_EQ((*identifies)[0].token, "Bot 102003.stolen");
  // The refused connection leaves the gateway, so no connection remains and none is identified.
  EXPECT_TRUE(sim_.WaitForGatewayConnections(0, 10s));
  EXPECT_EQ(sim_.IdentifiedConnectionCount(), 0u);
}

TEST_F(SimulatorTest, HeartbeatsAreAcknowledgedAndRecorded) {
  GatewayProbe probe;
  ASSERT_TRUE(probe.Identify(sim_.GatewayUrl()));
  // The cases cover d as null, d as a number, and no d at all, sent in both frame kinds.
  const HeartbeatRecord cases[] = {
      {.d = "null", .binary = true},
      {.d = "7", .binary = false},
      {.d = "", .binary = true},  // a heartbeat without "d"
  };
  for (const auto& c : cases) {
    // An empty d in a case means the frame is sent without the d key.
    const std::string frame = c.d.empty() ? R"({"op":1})" : R"({"op":1,"d":)" + c.d + "}";
    c.binary ? probe.Client().SendDataTo(frame) : probe.Client().SendTextTo(frame);
    const auto ack = probe.Next();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->payload, R"({"op":11})");
  }
  const auto heartbeats = sim_.WaitForHeartbeats(std::size(cases), 10s);
  ASSERT_TRUE(heartbeats);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // d is recorded as its raw JSON text, and "" when the key was missing.
    EXPECT_EQ((*heartbeats)[i].d, cases[i].d);
    EXPECT_EQ((*heartbeats)[i].binary, cases[i].binary);
    EXPECT_EQ((*heartbeats)[i].connection, 0u);
  }
}

TEST_F(SimulatorTest, InjectedMessageArrivesAsThePlatformWritesIt) {
  GatewayProbe probe;
  ASSERT_TRUE(probe.Identify(sim_.GatewayUrl()));
  // The single empty attachment is filled in from the configuration defaults shown in the expected
  // text. The avatar and the content carry characters that the output must escape.
  const std::string id = sim_.InjectMessage({.channelId = kChannel,
                                             .guildId = kGuild,
                                             .authorId = "144115218677563300",
                                             .authorName = "小明",
                                             .avatar = "https://a.cn/b?c=1&d=2",
                                             .content = "<@!1234567890123> a&b <i>",
                                             .attachments = {{}},
                                             .messageId = "08aa"});
  // InjectMessage returns the message id, here the one given.
  EXPECT_EQ(id, "08aa");
  const auto frame = probe.Next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, MessageKind::Text);
  // The event id and the time are made fresh; everything else is fixed.
  std::string text = frame->payload;
  // Only the event id and the timestamp change per run. Both are replaced with placeholders so the
  // rest can be compared exactly.
  const std::regex eventId(R"("id":"MESSAGE_CREATE:[0-9a-f-]{36}")");
  const std::regex stamp(R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+08:00")");
  ASSERT_TRUE(std::regex_search(text, eventId)) << text;
  ASSERT_TRUE(std::regex_search(text, stamp)) << text;
  text = std::regex_replace(std::regex_replace(text, eventId, R"("id":"EVENT")"), stamp,
                            R"("timestamp":"TIME")");
  EXPECT_EQ(
      text,
      R"({"op":0,"s":2,"t":"MESSAGE_CREATE","id":"EVENT","d":{"attachments":[{)"
      R"("content_type":"image/png","filename":"a.png","height":10,"width":10,"id":"1",)"
      R"("size":100,"url":"gchat.qpic.cn/qmeetpic/0/0-0-ABC/0"}],"author":{)"
      R"("avatar":"https://a.cn/b?c=1\u0026d=2","bot":false,"id":"144115218677563300",)"
      R"("username":"小明"},"channel_id":"1234567",)"
      R"("content":"\u003c@!1234567890123\u003e a\u0026b \u003ci\u003e",)"
      R"("guild_id":"9876543210987654321","id":"08aa","member":{)"
      R"("joined_at":"2026-01-01T00:00:00+08:00","roles":["1"]},"seq":1,"seq_in_channel":"1",)"
      R"("timestamp":"TIME"}})");

  // Everything left out takes the defaults of the configuration.
  const std::string generated = sim_.InjectMessage({});
  // An id left out is generated as "08" followed by 50 hex digits.
  EXPECT_TRUE(std::regex_match(generated, std::regex("08[0-9a-f]{50}"))) << generated;
  const auto at = probe.Next();
  ASSERT_TRUE(at);
  const JsonDocument event = Parsed(at->payload);
  // This is the second dispatch on the connection, so s is 3, and the channel count moves on to
  // "2".
  EXPECT_EQ(event.GetText("s"), "3");
  EXPECT_EQ(event.GetText("t"), "MESSAGE_CREATE");
  EXPECT_EQ(event.GetText("d.id"), generated);
  EXPECT_EQ(event.GetText("d.channel_id"), kChannel);
  EXPECT_EQ(event.GetText("d.guild_id"), kGuild);
  EXPECT_EQ(event.GetText("d.author.id"), "144115218677563300");
  EXPECT_EQ(event.GetText("d.author.username"), "小明");
  EXPECT_EQ(event.GetText("d.author.avatar"), "https://thirdqq.qlogo.cn/g?b=oidb&k=x&s=0");
  EXPECT_EQ(event.GetText("d.seq_in_channel"), "2");
  // With no attachments given, the key is left out entirely.
  EXPECT_EQ(event.TypeOf("d.attachments"), JsonKind::kNone);
}

TEST_F(SimulatorTest, EachConnectionCountsItsOwnSequence) {
  GatewayProbe first;
  GatewayProbe second;
  ASSERT_TRUE(first.Identify(sim_.GatewayUrl()));
  ASSERT_TRUE(second.Identify(sim_.GatewayUrl()));
  // Reads the next frame as "s:content"; a missing frame parses as empty text.
  const auto next = [](GatewayProbe& probe) {
    const auto message = probe.Next();
    const JsonDocument doc = Parsed(message ? message->payload : "");
    return doc.GetText("s") + ":" + doc.GetText("d.content");
  };
  // READY took 1 on each connection, so a message to all is 2 for both.
  sim_.InjectMessage({.content = "all"});
  EXPECT_EQ(next(first), "2:all");
  EXPECT_EQ(next(second), "2:all");
  // The second argument aims the message at connection 0 only.
  sim_.InjectMessage({.content = "first only"}, 0);
  EXPECT_EQ(next(first), "3:first only");
  sim_.InjectMessage({.content = "all again"});
  // first has now seen 2, 3 and 4, while second skipped 3.
  EXPECT_EQ(next(first), "4:all again");
  EXPECT_EQ(next(second), "3:all again");  // it never saw the message for the first
}

TEST_F(SimulatorTest, RawFramesAndOtherEventsReachTheClient) {
  GatewayProbe identified;
  ASSERT_TRUE(identified.Identify(sim_.GatewayUrl()));
  RawGatewayClient unidentified(sim_.Port());
  ASSERT_TRUE(unidentified.Read());  // hello

  // A raw frame with no index goes to every connection, identified or not.
  sim_.SendGatewayFrame(R"({"op":7,"d":null})");
  // true sends it as a binary frame, and index 0 limits it to the identified probe, which opened
  // first.
  sim_.SendGatewayFrame("\x01\x02", true, 0);
  // A dispatch takes the next number after READY, here 2. Raw frames take no number.
  sim_.InjectEvent("GUILD_CREATE", R"({"id":"1"})");
  const auto reconnect = identified.Next();
  const auto binary = identified.Next();
  const auto guildCreate = identified.Next();
  ASSERT_TRUE(reconnect && binary && guildCreate);
  EXPECT_EQ(reconnect->payload, R"({"op":7,"d":null})");
  EXPECT_EQ(binary->kind, MessageKind::Binary);
  EXPECT_EQ(binary->payload, "\x01\x02");
  EXPECT_TRUE(std::regex_match(
      guildCreate->payload, std::regex(R"(\{"op":0,"s":2,"t":"GUILD_CREATE",)"
                                       R"("id":"GUILD_CREATE:[0-9a-f-]{36}","d":\{"id":"1"\}\})")))
      << guildCreate->payload;

  // A connection that has not identified gets raw frames, never dispatches.
  EXPECT_EQ(unidentified.Read(), R"({"op":7,"d":null})");
  // A raw frame sent later still reaches the unidentified connection, in order after the earlier
  // one.
  sim_.SendGatewayFrame("after");
  EXPECT_EQ(unidentified.Read(), "after");
}

TEST_F(SimulatorTest, PostsAreRecordedAndAnswered) {
  const std::string body =
      R"({"content":"\u4f60\u597d\u000d\u003c@!42\u003e \u0026 <b>\n","msg_id":"08abc",)"
      R"("image":"https://x.cn/a.png"})";
  const auto answer = Call("POST", "/channels/1234567/messages", body);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const JsonDocument reply = Parsed(answer->body);
  const std::string id = reply.GetText("id");
  // The new message id has the same form as injected ones: "08" and 50 hex digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("08[0-9a-f]{50}"))) << id;
  EXPECT_EQ(reply.GetText("channel_id"), kChannel);
  EXPECT_EQ(reply.GetText("guild_id"), kGuild);
  EXPECT_EQ(reply.GetText("author.id"), "1234567890123");
  EXPECT_EQ(reply.GetLiteral("author.bot"), "true");
  // The reply decodes the content, keeps CR as \r, and escapes <, > and & again, including the <b>
  // that arrived unescaped.
  EXPECT_NE(answer->body.find(R"("content":"你好\r\u003c@!42\u003e \u0026 \u003cb\u003e\n")"),
            std::string::npos)
      << answer->body;

  const auto posts = sim_.WaitForPost(1, 10s);
  ASSERT_TRUE(posts);
  const PostRecord& post = (*posts)[0];
  EXPECT_EQ(post.channelId, kChannel);
  EXPECT_EQ(post.guildId, kGuild);
  EXPECT_EQ(post.contentType, "application/json");
  // rawBody holds the bytes as sent, and fields holds the decoded values in body order.
  EXPECT_EQ(post.rawBody, body);
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"content", "你好\r<@!42> & <b>\n"}, {"msg_id", "08abc"}, {"image", "https://x.cn/a.png"}};
  EXPECT_EQ(post.fields, fields);
  // A JSON body produces no parts; parts come only from multipart bodies.
  EXPECT_TRUE(post.parts.empty());
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.messageId, id);
}

TEST_F(SimulatorTest, PostsRecordTheMessageTheyReferTo) {
  const std::string boundary = "----guild-sim-test";
  const auto multipart = [&](const std::string& reference) {
    return "--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\nhi\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"message_reference\"\r\n\r\n" + reference +
           "\r\n--" + boundary + "--\r\n";
  };
  struct Case {
    std::string contentType;
    std::string body;
    std::string referenceId;
  };
  const Case cases[] = {
      {"application/json",
       R"({"content":"hi","msg_id":"08m","message_reference":)"
       R"({"message_id":"08ref","ignore_get_message_error":true}})",
       "08ref"},
      {"application/json",
       R"({"message_reference":{"ignore_get_message_error":false,"message_id":"08\u0061b"},)"
       R"("content":"hi"})",
       "08ab"},
      {"application/json", R"({"content":"hi","msg_id":"08m"})", ""},
      {"application/json", R"({"content":"hi","message_reference":"08ref"})", ""},
      {"multipart/form-data; boundary=" + boundary,
       multipart(R"({"message_id":"08part","ignore_get_message_error":true})"), "08part"},
  };
  for (const auto& c : cases) {
    const auto answer =
        Fetch(sim_.Port(),
              {.method = "POST",
               .target = "/channels/1234567/messages",
               .headers = {{"Authorization", kBotAuthorization}, {"Content-Type", c.contentType}},
               .body = c.body});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << c.body;
  }
  const auto posts = sim_.WaitForPost(std::size(cases), 10s);
  ASSERT_TRUE(posts);
  // The control list of posts needs no authorization and exposes each post's reference_id.
  const auto control = Call("GET", "/_sim/posts", "", std::nullopt);
  ASSERT_TRUE(control);
  const JsonDocument list = Parsed(control->body);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*posts)[i].referenceId, cases[i].referenceId) << cases[i].body;
    EXPECT_EQ(list.GetText("[" + std::to_string(i) + "].reference_id"), cases[i].referenceId);
  }
  // The id of the message answered stays beside the reference.
  EXPECT_EQ((*posts)[0].Field("msg_id"), "08m");
}

TEST_F(SimulatorTest, RefusedPostsSayWhy) {
  struct Case {
    std::string target;
    std::string body;
    std::optional<std::string> authorization;
    int status;
    std::string error;
  };
  const std::string valid = R"({"content":"hi","msg_id":""})";
  // In order: an unknown channel, an empty channel id, empty content, a body that is not JSON, and
  // a wrong token. Each refusal has its own status and code.
  const Case cases[] = {
      {"/channels/999/messages", valid, kBotAuthorization, 404,
       ErrorText(10003, "unknown channel")},
      {"/channels//messages", valid, kBotAuthorization, 404, ErrorText(10003, "unknown channel")},
      {"/channels/1234567/messages", R"({"content":"","msg_id":"1"})", kBotAuthorization, 400,
       ErrorText(50006, "message is empty")},
      {"/channels/1234567/messages", "content=hi", kBotAuthorization, 400,
       ErrorText(40034, "invalid request body")},
      {"/channels/1234567/messages", valid, "Bot 102003.other", 401,
       ErrorText(11241, "wrong token")},
  };
  for (const auto& c : cases) {
    const auto answer = Call("POST", c.target, c.body, c.authorization);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(answer->body, c.error);
  }
  // Refused posts are kept with their answer; an unauthorized one never reached the route.
  const auto posts = sim_.Posts();
  // The 401 case is last, so the first four records line up with the first four cases. Each keeps
  // its status and gets no message id.
  ASSERT_EQ(posts.size(), std::size(cases) - 1);
  for (std::size_t i = 0; i < posts.size(); ++i) {
    EXPECT_EQ(posts[i].status, cases[i].status);
    EXPECT_EQ(posts[i].messageId, "");
  }
}

TEST_F(SimulatorTest, MultipartPostKeepsEveryPartsBytes) {
  std::string image;
  // Every byte value from 0 to 255, then a line that looks like a boundary but does not match the
  // full one, so the split must rely on the exact boundary.
  for (int byte = 0; byte < 256; ++byte) image += static_cast<char>(byte);
  image += "\r\n--boundary-ish\r\n";
  const std::string boundary = "----guild-sim-test";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"msg_id\"\r\n\r\n08abc\r\n"
                           "--" +
                           boundary +
                           "\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\n图文\r\n"
                           "--" +
                           boundary +
                           "\r\nContent-Disposition: form-data; name=\"file_image\"; "
                           "filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n" +
                           image + "\r\n--" + boundary + "--\r\n";
  const auto answer = Fetch(
      sim_.Port(), {.method = "POST",
                    .target = "/channels/1234567/messages",
                    .headers = {{"Authorization", kBotAuthorization},
                                {"Content-Type", "multipart/form-data; boundary=" + boundary}},
                    .body = body});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(Parsed(answer->body).GetText("content"), "图文");

  const auto posts = sim_.WaitForPost(1, 10s);
  ASSERT_TRUE(posts);
  const PostRecord& post = (*posts)[0];
  EXPECT_EQ(post.rawBody, body);
  // fields lists only the non-file parts. The file part appears only among the three parts, with
  // its name, filename, type and bytes unchanged.
  const std::vector<std::pair<std::string, std::string>> fields = {{"msg_id", "08abc"},
                                                                   {"content", "图文"}};
  EXPECT_EQ(post.fields, fields);
  ASSERT_EQ(post.parts.size(), 3u);
  EXPECT_EQ(post.parts[2].name, "file_image");
  EXPECT_EQ(post.parts[2].filename, "a.png");
  EXPECT_EQ(post.parts[2].contentType, "image/png");
  EXPECT_EQ(post.parts[2].bytes, image);
}

TEST_F(SimulatorTest, LargeBodiesAreInvitedWithAContinue) {
  // 2 << 20 is 2,097,152 x characters, large enough that the client asks permission before sending
  // the body.
  const std::string body = R"({"content":")" + std::string(2 << 20, 'x') + R"("})";
  const std::string head =
      "POST /channels/1234567/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: " +
      kBotAuthorization +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nExpect: 100-continue\r\n\r\n";
  const auto exchange = testing::FetchWithContinue(sim_.Port(), head, body);
  // The head carries Expect: 100-continue, so the simulator answers 100 before the body and then
  // the final 200.
  EXPECT_EQ(exchange.interimStatus, 100);
  ASSERT_TRUE(exchange.answer);
  EXPECT_EQ(exchange.answer->status, 200);
  const auto posts = sim_.WaitForPost(1, 10s);
  ASSERT_TRUE(posts);
  // The whole 2 MiB body arrives and is recorded intact.
  EXPECT_EQ((*posts)[0].rawBody, body);
}

TEST_F(SimulatorTest, GuildsAndMembersComeFromTheConfiguration) {
  const auto guilds = Call("GET", "/users/@me/guilds");
  ASSERT_TRUE(guilds);
  ASSERT_EQ(guilds->status, 200);
  const JsonDocument list = Parsed(guilds->body);
  // The configuration holds two guilds, and each object has its keys in the fixed order listed.
  ASSERT_EQ(list.CountOf(), 2u) << guilds->body;
  std::vector<std::string> keys;
  list.GetKeys("[0]", keys);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "icon", "owner_id", "owner", "member_count",
                                      "max_members", "description", "joined_at"}));
  EXPECT_EQ(list.GetText("[0].id"), kGuild);
  EXPECT_EQ(list.GetText("[0].name"), "模拟频道");
  EXPECT_EQ(list.GetLiteral("[0].owner"), "false");
  EXPECT_EQ(list.GetLiteral("[0].member_count"), "3");
  EXPECT_EQ(list.GetLiteral("[0].max_members"), "2000");
  // The second guild's description is present as an empty string, not left out.
  EXPECT_EQ(list.TypeOf("[1].description"), JsonKind::kString);
  EXPECT_EQ(list.GetText("[1].description"), "");

  // limit=400 covers all three configured members.
  const auto members = Call("GET", "/guilds/" + kGuild + "/members?limit=400");
  ASSERT_TRUE(members);
  const JsonDocument page = Parsed(members->body);
  ASSERT_EQ(page.CountOf(), 3u) << members->body;
  page.GetKeys("[2]", keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"user", "nick", "roles", "joined_at"}));
  EXPECT_EQ(page.GetText("[2].user.id"), "144115218677563302");
  EXPECT_EQ(page.GetText("[2].user.username"), "管理员");
  EXPECT_EQ(page.GetLiteral("[2].user.bot"), "false");
  EXPECT_EQ(page.GetText("[2].nick"), "阿管");
  EXPECT_EQ(page.ToText("[2].roles"), R"(["1","2"])");
  // joined_at comes from each member's configuration.
  EXPECT_EQ(page.GetText("[1].joined_at"), "2025-06-01T09:30:00+08:00");

  // Pages as the platform cuts them: one member unless told, then after a given user.
  const std::pair<std::string, std::vector<std::string>> pages[] = {
      {"", {"144115218677563300"}},
      {"?limit=2", {"144115218677563300", "144115218677563301"}},
      {"?limit=400&after=144115218677563300", {"144115218677563301", "144115218677563302"}},
  };
  // With no limit, a page holds one member. limit=2 gives the first two, and after= starts right
  // past the given user, here returning the remaining two.
  for (const auto& [query, ids] : pages) {
    const auto answer = Call("GET", "/guilds/" + kGuild + "/members" + query);
    ASSERT_TRUE(answer);
    const JsonDocument doc = Parsed(answer->body);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < doc.CountOf(); ++i) {
      got.push_back(doc.GetText("[" + std::to_string(i) + "].user.id"));
    }
    EXPECT_EQ(got, ids) << query;
  }

  // An unknown guild gets 404 with code 10004.
  const auto unknown = Call("GET", "/guilds/42/members?limit=400");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, ErrorText(10004, "unknown guild"));

  // A user who speaks in a guild is one of its members from then on.
  sim_.InjectMessage({.authorId = "5550001", .authorName = "新人", .content = "hi"});
  // The author of the injected message, new to the guild, is appended after the three configured
  // members.
  const auto grown = Call("GET", "/guilds/" + kGuild + "/members?limit=400");
  ASSERT_TRUE(grown);
  const JsonDocument after = Parsed(grown->body);
  ASSERT_EQ(after.CountOf(), 4u);
  EXPECT_EQ(after.GetText("[3].user.username"), "新人");
}

TEST_F(SimulatorTest, GuildAndMemberLookups) {
  const auto guild = Call("GET", "/guilds/" + kGuild);
  ASSERT_TRUE(guild);
  EXPECT_EQ(guild->status, 200);
  const JsonDocument found = Parsed(guild->body);
  // A single guild lookup gives the same owner and member count as the configuration.
  EXPECT_EQ(found.GetText("id"), kGuild);
  EXPECT_EQ(found.GetText("owner_id"), "144115218677563301");
  EXPECT_EQ(found.GetLiteral("member_count"), "3");

  // The author of a message is a member from then on, so adapters can look the sender up.
  sim_.InjectMessage({.authorId = "144115218690031299", .authorName = "新人", .content = "hi"});
  // The injected author, 144115218690031299, is looked up below as a member.
  struct Case {
    std::string target;
    int status;
    std::string body;  // "" where only the user's id and name are checked
    std::string userId{};
    std::string username{};
  };
  const std::string members = "/guilds/" + kGuild + "/members/";
  // Ids must match whole. A nine-digit prefix of a real id, an id that only looks close, and an
  // empty id all get 404 with code 10007. An unknown guild gets 10004, whether a guild or one of
  // its members is asked for.
  const Case cases[] = {
      {members + "144115218677563302", 200,
       R"({"user":{"id":"144115218677563302","username":"管理员",)"
       R"("avatar":"https://thirdqq.qlogo.cn/g?b=oidb\u0026k=x\u0026s=0","bot":false},)"
       R"("nick":"阿管","roles":["1","2"],"joined_at":"2026-01-01T00:00:00+08:00"})"},
      {members + "144115218677563300", 200, "", "144115218677563300", "小明"},
      {members + "144115218690031299", 200, "", "144115218690031299", "新人"},
      // Ids that share the first nine digits, or a member of another guild, are no match.
      {members + "144115218", 404, ErrorText(10007, "unknown member")},
      {members + "144115218677563310", 404, ErrorText(10007, "unknown member")},
      {members, 404, ErrorText(10007, "unknown member")},
      {"/guilds/42/members/144115218677563300", 404, ErrorText(10004, "unknown guild")},
      {"/guilds/42", 404, ErrorText(10004, "unknown guild")},
  };
  for (const auto& c : cases) {
    const auto answer = Call("GET", c.target);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    EXPECT_EQ(answer->Header("Content-Type"), "application/json") << c.target;
    // Cases with an empty body are checked only by user id and name, and by the key order below.
    if (!c.body.empty()) {
      EXPECT_EQ(answer->body, c.body) << c.target;
    }
    if (!c.userId.empty()) {
      const JsonDocument member = Parsed(answer->body);
      EXPECT_EQ(member.GetText("user.id"), c.userId);
      EXPECT_EQ(member.GetText("user.username"), c.username);
      std::vector<std::string> keys;
      // An empty path lists the keys at the root of the document.
      member.GetKeys({}, keys);
      EXPECT_EQ(keys, (std::vector<std::string>{"user", "nick", "roles", "joined_at"}));
    }
  }
}

TEST_F(SimulatorTest, DeletedMessagesAreGoneAndRecorded) {
  const std::string injected = sim_.InjectMessage({.content = "from a user"});
  const std::string elsewhere = sim_.InjectMessage({.channelId = "1234568", .content = "there"});
  const auto posted = Call("POST", "/channels/1234567/messages", R"({"content":"from the bot"})");
  ASSERT_TRUE(posted);
  const std::string own = Parsed(posted->body).GetText("id");
  ASSERT_FALSE(own.empty()) << posted->body;

  // The same message deleted twice gets 200, then 404. The bot's own post can be deleted. A
  // message asked for under the wrong channel is not found. An unknown channel answers 10003
  // instead of 10008.
  const DeleteRecord cases[] = {
      {kChannel, injected, "hidetip=false", 200},
      {kChannel, injected, "hidetip=false", 404},  // already gone
      {kChannel, own, "", 200},
      {kChannel, elsewhere, "", 404},  // a message of another channel
      {"1234568", elsewhere, "hidetip=true", 200},
      {kChannel, "08ffffffff", "", 404},
      {kChannel, "", "", 404},
      {"999", injected, "", 404},
  };
  for (const auto& c : cases) {
    // The query, when there is one, is appended after "?" and recorded apart from the path.
    const std::string target = "/channels/" + c.channelId + "/messages/" + c.messageId +
                               (c.query.empty() ? "" : "?" + c.query);
    const auto answer = Call("DELETE", target);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status, c.status) << target;
    // A successful delete answers with no body and no content type.
    if (c.status == 200) {
      EXPECT_EQ(answer->body, "") << target;
      EXPECT_EQ(answer->Header("Content-Type"), std::nullopt) << target;
    } else {
      // Only the unknown channel 999 answers 10003; every other 404 here is an unknown message.
      EXPECT_EQ(answer->body, c.channelId == "999" ? ErrorText(10003, "unknown channel")
                                                   : ErrorText(10008, "unknown message"))
          << target;
    }
  }
  // A delete with the wrong token is refused before it reaches the route, so it leaves no deletion
  // record.
  EXPECT_EQ(Call("DELETE", "/channels/1234567/messages/" + own, "", "Bot 102003.other")->status,
            401);

  const auto deletions = sim_.WaitForDeletions(std::size(cases), 10s);
  ASSERT_TRUE(deletions);
  ASSERT_EQ(deletions->size(), std::size(cases));  // the unauthorized one is not among them
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*deletions)[i].channelId, cases[i].channelId) << i;
    EXPECT_EQ((*deletions)[i].messageId, cases[i].messageId) << i;
    EXPECT_EQ((*deletions)[i].query, cases[i].query) << i;
    EXPECT_EQ((*deletions)[i].status, cases[i].status) << i;
  }

  // The control list gives each deletion's channel, message, query and numeric status.
  const auto control = Call("GET", "/_sim/deletions", "", std::nullopt);
  ASSERT_TRUE(control);
  const JsonDocument list = Parsed(control->body);
  ASSERT_EQ(list.CountOf(), std::size(cases)) << control->body;
  EXPECT_EQ(list.GetText("[0].channel_id"), kChannel);
  EXPECT_EQ(list.GetText("[0].message_id"), injected);
  EXPECT_EQ(list.GetText("[0].query"), "hidetip=false");
  EXPECT_EQ(list.GetLiteral("[1].status"), "404");
}

TEST_F(SimulatorTest, MutesAreRecordedAndAnsweredWithNoContent) {
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string userId;
    std::string seconds;
    std::string endTimestamp;
  };
  const std::string guild = "/guilds/" + kGuild;
  // A member mute, a guild-wide mute by end time, and a zero-second mute are all accepted with
  // 204. An unknown guild or member gets 404, and an empty body gets 400.
  const Case cases[] = {
      {guild + "/members/144115218677563300/mute", R"({"mute_seconds":"60"})", 204,
       "144115218677563300", "60", ""},
      {guild + "/mute", R"({"mute_end_timestamp":"1767225600"})", 204, "", "", "1767225600"},
      {guild + "/mute", R"({"mute_seconds":"0"})", 204, "", "0", ""},
      {"/guilds/42/mute", R"({"mute_seconds":"60"})", 404, "", "60", ""},
      {guild + "/members/42/mute", R"({"mute_seconds":"60"})", 404, "42", "60", ""},
      {guild + "/mute", "{}", 400, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto answer = Call("PATCH", c.target, c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.target << " " << c.body;
    // Success answers 204 with no body and no content type.
    if (c.status == 204) {
      EXPECT_EQ(answer->body, "");
      EXPECT_EQ(answer->Header("Content-Type"), std::nullopt);
    }
  }
  const auto mutes = sim_.Mutes();
  // Every PATCH that passed authorization is recorded, refused ones included, with its raw body
  // and the values it named.
  ASSERT_EQ(mutes.size(), std::size(cases));
  for (std::size_t i = 0; i < mutes.size(); ++i) {
    EXPECT_EQ(mutes[i].userId, cases[i].userId) << i;
    EXPECT_EQ(mutes[i].muteSeconds, cases[i].seconds) << i;
    EXPECT_EQ(mutes[i].muteEndTimestamp, cases[i].endTimestamp) << i;
    EXPECT_EQ(mutes[i].rawBody, cases[i].body) << i;
    EXPECT_EQ(mutes[i].status, cases[i].status) << i;
  }
}

TEST_F(SimulatorTest, UnknownPathsAndMethodsAreRefused) {
  // An unknown path gets 404, and a known path with the wrong method gets 405. A missing
  // authorization gets 401 even on an unknown path.
  const std::tuple<std::string, std::string, std::optional<std::string>, int> cases[] = {
      {"GET", "/nothing", kBotAuthorization, 404},
      {"GET", "/guilds/" + kGuild + "/members/144115218677563300/roles", kBotAuthorization, 404},
      {"DELETE", "/guilds/" + kGuild + "/members/144115218677563300", kBotAuthorization, 405},
      {"GET", "/channels/1234567/messages/08aa", kBotAuthorization, 405},
      {"GET", "/nothing", std::nullopt, 401},  // authorization is checked first
      {"GET", "/channels/1234567/messages", kBotAuthorization, 405},
      {"POST", "/gateway", kBotAuthorization, 405},
      {"DELETE", "/guilds/" + kGuild + "/mute", kBotAuthorization, 405},
  };
  for (const auto& [method, target, authorization, status] : cases) {
    const auto answer = Call(method, target, "", authorization);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << method << " " << target;
  }
}

TEST_F(SimulatorTest, GatewayLookupsCanBeRefused) {
  // Only the next two gateway lookups get 500. Other routes are unaffected and do not use up the
  // count.
  sim_.RefuseGatewayLookups(2);
  const std::pair<std::string, int> calls[] = {
      {"/gateway", 500}, {"/users/@me/guilds", 200}, {"/gateway", 500}, {"/gateway", 200}};
  for (const auto& [target, status] : calls) {
    const auto answer = Call("GET", target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << target;
  }
}

TEST_F(SimulatorTest, RestCallsCanFailOrStall) {
  // The arguments are status, body, count and path prefix: one /channels call fails with this
  // answer, then calls pass as usual.
  sim_.FailRest(503, R"({"code":503,"message":"busy"})", 1, "/channels");
  const std::string body = R"({"content":"hi"})";
  const auto failed = Call("POST", "/channels/1234567/messages", body);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(failed->body, R"({"code":503,"message":"busy"})");
  const auto passed = Call("POST", "/channels/1234567/messages", body);
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->status, 200);
  // The failed post is not recorded as a post; only the one that passed is.
  EXPECT_EQ(sim_.Posts().size(), 1u);

  // This fault matches by method alone, so the GET goes through and the next PATCH gets 429.
  sim_.AddFault({.method = "PATCH", .count = 1, .status = 429, .body = "{}"});
  EXPECT_EQ(Call("GET", "/users/@me/guilds")->status, 200);
  EXPECT_EQ(Call("PATCH", "/guilds/" + kGuild + "/mute", R"({"mute_seconds":"1"})")->status, 429);

  // One /users call is held with no answer, so the short fetch gives up after 500 ms and the next
  // call is answered.
  sim_.StallRest(1, "/users");
  EXPECT_EQ(Fetch(sim_.Port(), {.target = "/users/@me/guilds"}, 500ms), std::nullopt);
  EXPECT_EQ(Call("GET", "/users/@me/guilds")->status, 200);
  const auto requests = sim_.Requests();
  // The held request is still recorded, right before the call that followed it.
  EXPECT_EQ(requests[requests.size() - 2].target, "/users/@me/guilds");  // the held one
}

TEST_F(SimulatorTest, RestCallsCanBeSlowOrCutOff) {
  const std::string body = R"({"content":"hi"})";
  const HttpCall post{.method = "POST",
                      .target = "/channels/1234567/messages",
                      .headers = {{"Authorization", kBotAuthorization}},
                      .body = body};
  // hangUp closes the connection with no answer, and the post is not carried out.
  sim_.AddFault({.pathPrefix = "/channels", .count = 1, .hangUp = true});
  EXPECT_EQ(Fetch(sim_.Port(), post, 5s), std::nullopt);
  EXPECT_TRUE(sim_.Posts().empty()) << "a cut-off post must not be carried out";

  // A slow answer is the usual one, late: too late for a short wait, in time for a long one.
  sim_.AddFault({.pathPrefix = "/channels", .count = 2, .asUsual = true, .delay = 1500ms});
  // The fault covers two calls, each answered as usual after 1.5 s. The 200 ms fetch gives up
  // first, while Call's own wait is long enough for the second.
  EXPECT_EQ(Fetch(sim_.Port(), post, 200ms), std::nullopt);
  const auto slow = Call("POST", "/channels/1234567/messages", body);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 200);
  // The post whose client gave up was still carried out, so both slow posts are recorded.
  EXPECT_EQ(sim_.Posts().size(), 2u);
}

TEST_F(SimulatorTest, DroppedGatewayEndsWithoutACloseFrame) {
  RawGatewayClient raw(sim_.Port());
  ASSERT_TRUE(raw.Read());
  ASSERT_TRUE(raw.Send(kIdentify, true));
  ASSERT_TRUE(raw.Read());  // READY
  GatewayProbe probe;
  ASSERT_TRUE(probe.Identify(sim_.GatewayUrl()));
  // Both clients must be connected before the drop, so the drop reaches two connections.
  ASSERT_TRUE(sim_.WaitForGatewayConnections(2, 10s, true));

  sim_.DropGateway();
  // The raw client sees its connection end with no close frame.
  EXPECT_EQ(raw.Read(), std::nullopt);
  EXPECT_TRUE(raw.Ended());
  EXPECT_FALSE(raw.ClosedByFrame());
  EXPECT_TRUE(probe.WaitDisconnected());
  EXPECT_TRUE(sim_.WaitForGatewayConnections(0, 10s));
  EXPECT_EQ(sim_.IdentifiedConnectionCount(), 0u);
}

TEST_F(SimulatorTest, ClosedGatewaySendsItsCode) {
  RawGatewayClient first(sim_.Port());
  RawGatewayClient second(sim_.Port());
  for (RawGatewayClient* client : {&first, &second}) {
    ASSERT_TRUE(client->Read());
    ASSERT_TRUE(client->Send(kIdentify));
    ASSERT_TRUE(client->Read());
  }
  // The second argument is the connection index, so only the second client is closed with 4009.
  sim_.CloseGateway(4009, 1);
  EXPECT_EQ(second.Read(), std::nullopt);
  EXPECT_TRUE(second.ClosedByFrame());
  EXPECT_EQ(second.CloseCode(), 4009);
  EXPECT_TRUE(sim_.WaitForGatewayConnections(1, 10s));

  // The other connection is untouched.
  sim_.InjectMessage({.content = "still here"});
  // The first connection stays identified and keeps getting dispatches.
  const auto message = first.Read();
  ASSERT_TRUE(message);
  EXPECT_EQ(Parsed(*message).GetText("d.content"), "still here");
}

TEST_F(SimulatorTest, GatewayUpgradeCanBeRefusedButNotByAStallOfEverything) {
  // A failure with the /websocket prefix makes the upgrade itself fail, and the count of 1 lets
  // the next one through.
  sim_.FailRest(503, "", 1, "/websocket");
  GatewayProbe refused;
  EXPECT_FALSE(refused.Connect(sim_.GatewayUrl()));

  // A stall with no prefix does not hold the WebSocket upgrade. It is still waiting when the
  // /gateway lookup comes, which then gets no answer within 500 ms.
  sim_.StallRest(1);
  GatewayProbe accepted;
  EXPECT_TRUE(accepted.Connect(sim_.GatewayUrl()));
  EXPECT_EQ(Fetch(sim_.Port(), {.target = "/gateway"}, 500ms), std::nullopt);
}

TEST_F(SimulatorTest, ControlInterfaceDrivesTheSimulator) {
  GatewayProbe probe;
  ASSERT_TRUE(probe.Identify(sim_.GatewayUrl()));
  // Control routes need no authorization and take snake_case fields. The attachment's width comes
  // through while its other fields are given.
  const auto injected = Call("POST", "/_sim/message",
                             R"({"content":"来自脚本 <x>","author_id":"5550001",)"
                             R"("author_name":"脚本","attachments":[{"url":"gchat.qpic.cn/x",)"
                             R"("filename":"x.jpg","content_type":"image/jpeg","width":5}]})",
                             std::nullopt);
  ASSERT_TRUE(injected);
  ASSERT_EQ(injected->status, 200) << injected->body;
  const auto frame = probe.Next();
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->payload.find(R"("content":"来自脚本 \u003cx\u003e")"), std::string::npos);
  const JsonDocument event = Parsed(frame->payload);
  // The control answer carries the id of the message it injected.
  EXPECT_EQ(event.GetText("d.id"), Parsed(injected->body).GetText("id"));
  EXPECT_EQ(event.GetText("d.author.id"), "5550001");
  EXPECT_EQ(event.GetText("d.author.username"), "脚本");
  EXPECT_EQ(event.GetText("d.attachments[0].url"), "gchat.qpic.cn/x");
  // GetText reads the number 5 as the text "5".
  EXPECT_EQ(event.GetText("d.attachments[0].width"), "5");

  ASSERT_EQ(Call("POST", "/channels/1234567/messages", R"({"content":"\u4f60"})")->status, 200);
  const auto posts = Call("GET", "/_sim/posts", "", std::nullopt);
  ASSERT_TRUE(posts);
  const JsonDocument list = Parsed(posts->body);
  ASSERT_EQ(list.CountOf(), 1u) << posts->body;
  EXPECT_EQ(list.GetText("[0].fields.content"), "你");
  EXPECT_EQ(list.GetText("[0].channel_id"), kChannel);

  RawGatewayClient raw(sim_.Port());
  ASSERT_TRUE(raw.Read());
  // A code that is not a number gets 400 and closes nothing.
  EXPECT_EQ(Call("POST", "/_sim/close", R"({"code":"x"})", std::nullopt)->status, 400);
  // A numeric code closes every gateway connection with it, the raw client and the identified
  // probe alike.
  EXPECT_EQ(Call("POST", "/_sim/close", R"({"code":4321})", std::nullopt)->status, 204);
  EXPECT_EQ(raw.Read(), std::nullopt);
  EXPECT_EQ(raw.CloseCode(), 4321);
  EXPECT_TRUE(probe.WaitDisconnected());

  GatewayProbe dropped;
  ASSERT_TRUE(dropped.Identify(sim_.GatewayUrl()));
  // /_sim/drop ends the gateway connections without a close frame and answers 204.
  EXPECT_EQ(Call("POST", "/_sim/drop", "", std::nullopt)->status, 204);
  EXPECT_TRUE(dropped.WaitDisconnected());
  // An unknown control route gets 404.
  EXPECT_EQ(Call("GET", "/_sim/nothing", "", std::nullopt)->status, 404);

  // No control call, whatever its answer, is among the recorded requests.
  for (const auto& request : sim_.Requests()) {
    EXPECT_FALSE(request.target.starts_with("/_sim/")) << request.target;
  }
}

TEST(GuildSimulatorSetup, AuthorizationCheckCanBeSwapped) {
  // The authorize hook replaces the check for REST calls and for identify tokens alike.
  GuildSimulator sim(
      {.authorize = [](std::string_view value) { return value == "QQBot access-123"; }});
  ASSERT_TRUE(sim.Start());
  const auto lookup = [&](const std::string& authorization) {
    const auto answer =
        Fetch(sim.Port(), {.target = "/gateway", .headers = {{"Authorization", authorization}}});
    return answer ? answer->status : 0;
  };
  // The hook's value is accepted and the default bot authorization is refused.
  EXPECT_EQ(lookup("QQBot access-123"), 200);
  EXPECT_EQ(lookup(kBotAuthorization), 401);

  GatewayProbe probe;
  const auto ready = probe.Identify(sim.GatewayUrl(), "QQBot access-123");
  ASSERT_TRUE(ready);
  EXPECT_EQ(Parsed(*ready).GetText("t"), "READY");
  RawGatewayClient refused(sim.Port());
  ASSERT_TRUE(refused.Read());
  ASSERT_TRUE(refused.Send(kIdentify));
  EXPECT_EQ(refused.Read(), std::nullopt);
  // An identify with the default token is refused with 4004 under the swapped check.
  EXPECT_EQ(refused.CloseCode(), 4004);
}

TEST(GuildSimulatorSetup, ServesHttpsAndWssWithTheGivenCertificate) {
  const auto identity = guild::testing::MakeSelfSignedIdentity();
  ASSERT_FALSE(identity.certificatePem.empty());
  guild::testing::TempFile certificate(identity.certificatePem);
  guild::testing::TempFile key(identity.privateKeyPem);
  // With a certificate and key, the simulator serves HTTPS and WSS on the same port.
  GuildSimulator sim({.tlsCertificateFile = certificate.path(), .tlsKeyFile = key.path()});
  ASSERT_TRUE(sim.Start());
  const std::string port = std::to_string(sim.Port());
  EXPECT_EQ(sim.BaseUrl(), "https://127.0.0.1:" + port);

  const auto answer =
      Fetch(sim.Port(), {.target = "/gateway", .headers = {{"Authorization", kBotAuthorization}}},
            10s, true);
  ASSERT_TRUE(answer);
  // The gateway lookup then names a wss URL.
  EXPECT_EQ(answer->body, R"({"url":"wss://127.0.0.1:)" + port + R"(/websocket"})");
  // With the last argument false, a plain HTTP fetch to the TLS port gets no answer.
  EXPECT_EQ(Fetch(sim.Port(), {.target = "/gateway"}, 2s, false), std::nullopt);

  // The probe trusts the self-signed certificate through its file.
  GatewayProbe probe({.caFile = certificate.path()});
  const auto ready = probe.Identify(sim.GatewayUrl());
  ASSERT_TRUE(ready);
  EXPECT_EQ(Parsed(*ready).GetText("d.user.id"), "1234567890123");

  // A certificate file that cannot be read makes Start fail.
  GuildSimulator unreadable({.tlsCertificateFile = "/nonexistent.pem", .tlsKeyFile = key.path()});
  EXPECT_FALSE(unreadable.Start());
}

TEST(GuildSimulatorSetup, RestartKeepsThePortAndTheRecords) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  // A second Start on a running simulator fails, as does another simulator on the same port.
  EXPECT_FALSE(sim.Start());
  const std::uint16_t port = sim.Port();
  GuildSimulator rival({.port = port});
  EXPECT_FALSE(rival.Start());

  GatewayProbe probe;
  ASSERT_TRUE(probe.Identify(sim.GatewayUrl()));
  // Stop closes every gateway connection.
  sim.Stop();
  EXPECT_EQ(sim.GatewayConnectionCount(), 0u);
  EXPECT_TRUE(probe.WaitDisconnected());

  ASSERT_TRUE(sim.Start());
  // Starting again reuses the port.
  EXPECT_EQ(sim.Port(), port);
  const auto answer =
      Fetch(port, {.target = "/gateway", .headers = {{"Authorization", kBotAuthorization}}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const auto requests = sim.Requests();
  // The records survive the restart: the WebSocket upgrade from before the stop, the lookup after
  // it, and the one identify.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/websocket");
  EXPECT_EQ(sim.Identifies().size(), 1u);
}

}  // namespace
}  // namespace guild::sim
