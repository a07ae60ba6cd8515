// Messages from guild DMs, QQ groups and one-to-one chats as the simulator dispatches them:
// the shape of each event's "d", the defaults, the intents that choose who hears what, and the
// same events through the webhook and the control API.

#include <gtest/gtest.h>

#include <regex>

#include "json/json_document.h"
#include "sim/guild_simulator.h"
#include "sim/sim_test_client.h"
#include "sim/webhook_bot.h"

namespace guild::sim {
namespace {

using namespace std::chrono_literals;
using testing::RawGatewayClient;

// The same guild id as the default DM's src_guild_id, and the guild a DIRECT_MESSAGE_CREATE comes
// from when srcGuildId is left out.
const std::string kGuild = "9876543210987654321";
// A second configured guild, with its own members, used to show that each source guild gets its
// own DM session.
const std::string kSecondGuild = "1111111111111111111";
// The first default group is the one a group message lands in when groupOpenid is left out.
const SimGroup kGroup = DefaultGroups().front();
// The first default one-to-one openid is the author of a C2C_MESSAGE_CREATE when authorId is left
// out.
const std::string kUser = DefaultC2cOpenids().front();
// Intent bit for direct messages; a session without it hears no DIRECT_MESSAGE_CREATE.
constexpr std::int64_t kDirectMessages = 1 << 12;
// One intent bit covers both QQ group and one-to-one events, as the intents test checks.
constexpr std::int64_t kGroupsAndC2c = 1 << 25;

JsonDocument Parsed(const std::string& text) {
  JsonDocument doc;
  // The Parse result is ignored, so a frame that fails to parse is only caught by the field
  // expectations that follow.
  doc.Parse(text, true);
  return doc;
}

// A gateway connection identified with `intents`, past its READY.
std::unique_ptr<RawGatewayClient> Identified(std::uint16_t port, std::int64_t intents) {
  // Returns null on any failed step (no connection, no hello, no READY), and every caller asserts
  // on the pointer before using it.
  auto client = std::make_unique<RawGatewayClient>(port);
  if (!client->Connected() || !client->Read()) return nullptr;  // hello
  // Identify (op 2) with the given intents; the session hears only the events those bits select.
  client->Send(R"({"op":2,"d":{"token":"Bot 102003.sim-token","intents":)" +
               std::to_string(intents) + "}}");
  // The frame after identify must be the READY dispatch, or the session is treated as unusable.
  const auto ready = client->Read();
  if (!ready || ready->find(R"("t":"READY")") == std::string::npos) return nullptr;
  return client;
}

// The frame with the fresh parts (event id, time, DM guild and channel) replaced by names.
std::string Stable(std::string text) {
  // Each pattern matches only a value that differs between runs. The guild_id pattern needs a
  // leading quote and a 19-digit value starting with 5, so the source guild under "src_guild_id"
  // keeps its real value. The channel_id pattern takes a 6 followed by eleven digits.
  const std::pair<std::regex, std::string> fresh[] = {
      {std::regex(R"("id":"[A-Z0-9_]+:[0-9a-f-]{36}")"), R"("id":"EVENT")"},
      {std::regex(R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+08:00")"),
       R"("timestamp":"TIME")"},
      {std::regex(R"("guild_id":"5\d{18}")"), R"("guild_id":"DM")"},
      {std::regex(R"("channel_id":"6\d{11}")"), R"("channel_id":"DMCHANNEL")"},
  };
  // regex_replace rewrites every match, so a frame with several fresh values is fully normalised.
  for (const auto& [pattern, name] : fresh) text = std::regex_replace(text, pattern, name);
  return text;
}

// The expected frames list their keys alphabetically and are compared as exact text, so any change
// to key order, escaping or defaults fails here.
TEST(SceneDispatch, EachSceneHasThePlatformsShape) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  // Both intent bits are set so that this one session hears all four scenes.
  const auto client = Identified(sim.Port(), kDirectMessages | kGroupsAndC2c);
  ASSERT_TRUE(client);
  // The JSON that a default-constructed attachment ({{}} below) renders as, shared by the group
  // and DM cases.
  const std::string attachment =
      R"("attachments":[{"content_type":"image/png","filename":"a.png","height":10,)"
      R"("width":10,"id":"1","size":100,"url":"gchat.qpic.cn/qmeetpic/0/0-0-ABC/0"}],)";
  struct Case {
    InjectedMessage message;
    std::string expected;
  };
  const Case cases[] = {
      {{.eventType = "GROUP_AT_MESSAGE_CREATE",
        .content = " <b>&",
        .attachments = {{}},
        .messageId = "ROBOT1.0_g",
        .groupOpenid = kGroup.openid},
       R"({"op":0,"s":2,"t":"GROUP_AT_MESSAGE_CREATE","id":"EVENT","d":{)" + attachment +
           R"("author":{"id":"E4F5A6B7C8D9E0F1A2B3C4D5E6F7A8B9",)"
           R"("member_openid":"E4F5A6B7C8D9E0F1A2B3C4D5E6F7A8B9"},)"
           R"("content":" \u003cb\u003e\u0026","group_id":"8B1F4C2E9A7D3E5F6C0B1A2D3E4F5A6B",)"
           R"("group_openid":"8B1F4C2E9A7D3E5F6C0B1A2D3E4F5A6B","id":"ROBOT1.0_g",)"
           R"("timestamp":"TIME"}})"},
      {{.eventType = "GROUP_MESSAGE_CREATE",
        .authorId = "0A1B2C3D4E5F60718293A4B5C6D7E8F9",
        .content = "all",
        .messageId = "ROBOT1.0_a"},
       R"({"op":0,"s":3,"t":"GROUP_MESSAGE_CREATE","id":"EVENT","d":{)"
       R"("author":{"id":"0A1B2C3D4E5F60718293A4B5C6D7E8F9",)"
       R"("member_openid":"0A1B2C3D4E5F60718293A4B5C6D7E8F9"},"content":"all",)"
       R"("group_id":"8B1F4C2E9A7D3E5F6C0B1A2D3E4F5A6B",)"
       R"("group_openid":"8B1F4C2E9A7D3E5F6C0B1A2D3E4F5A6B","id":"ROBOT1.0_a",)"
       R"("timestamp":"TIME"}})"},
      {{.eventType = "C2C_MESSAGE_CREATE", .content = "hi", .messageId = "ROBOT1.0_c"},
       R"({"op":0,"s":4,"t":"C2C_MESSAGE_CREATE","id":"EVENT","d":{)"
       R"("author":{"id":"7D3E5F6C0B1A2D3E4F5A6B8B1F4C2E9A",)"
       R"("user_openid":"7D3E5F6C0B1A2D3E4F5A6B8B1F4C2E9A"},"content":"hi",)"
       R"("id":"ROBOT1.0_c","timestamp":"TIME"}})"},
      {{.eventType = "DIRECT_MESSAGE_CREATE",
        .authorId = "144115218677563301",
        .content = "私信",
        .attachments = {{}},
        .messageId = "08dd"},
       R"({"op":0,"s":5,"t":"DIRECT_MESSAGE_CREATE","id":"EVENT","d":{)" + attachment +
           R"("author":{"avatar":"https://thirdqq.qlogo.cn/g?b=oidb\u0026k=x\u0026s=0",)"
           R"("bot":false,"id":"144115218677563301","username":"小红"},)"
           R"("channel_id":"DMCHANNEL","content":"私信","direct_message":true,)"
           R"("guild_id":"DM","id":"08dd","member":{"joined_at":"2025-06-01T09:30:00+08:00"},)"
           R"("seq":1,"seq_in_channel":"1","src_guild_id":"9876543210987654321",)"
           R"("timestamp":"TIME"}})"},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(message.eventType);
    // InjectMessage returns the id the event carries, which here is the messageId given in each
    // case.
    EXPECT_EQ(sim.InjectMessage(message), message.messageId);
    const auto frame = client->Read();
    ASSERT_TRUE(frame);
    // The raw frame is printed on failure because Stable has already replaced its fresh parts.
    EXPECT_EQ(Stable(*frame), expected) << *frame;
  }
}

TEST(SceneDispatch, LeftOutFieldsTakeTheDefaultsAndNewcomersAreAdded) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  const auto client = Identified(sim.Port(), kDirectMessages | kGroupsAndC2c);
  ASSERT_TRUE(client);
  // Injects one message, reads the next frame and checks that its d.id is the id the injection
  // returned. A missing frame is parsed as "" and fails that check instead of stopping the test.
  const auto next = [&](const InjectedMessage& message) {
    const std::string id = sim.InjectMessage(message);
    const auto frame = client->Read();
    JsonDocument doc = Parsed(frame.value_or(""));
    EXPECT_EQ(doc.GetText("d.id"), id);
    return doc;
  };
  // Generated group and one-to-one message ids: the ROBOT1.0_ prefix, 24 hex digits, a dash and 18
  // hex digits.
  const std::regex sceneId(R"(ROBOT1\.0_[0-9a-f]{24}-[0-9a-f]{18})");
  // An openid is 32 upper-case hex digits.
  const std::regex openid("[0-9A-F]{32}");

  // Only the event type is given, so the group, the author and the id all come from the defaults.
  const JsonDocument group = next({.eventType = "GROUP_AT_MESSAGE_CREATE"});
  EXPECT_TRUE(std::regex_match(group.GetText("d.id"), sceneId)) << group.GetText("d.id");
  EXPECT_EQ(group.GetText("d.group_openid"), kGroup.openid);
  EXPECT_EQ(group.GetText("d.author.member_openid"), kGroup.memberOpenids.front());

  const JsonDocument user = next({.eventType = "C2C_MESSAGE_CREATE"});
  EXPECT_TRUE(std::regex_match(user.GetText("d.id"), sceneId));
  EXPECT_EQ(user.GetText("d.author.user_openid"), kUser);
  // Openids are per scene: nobody has the same one in a group and one-to-one.
  for (const auto& member : kGroup.memberOpenids) {
    EXPECT_TRUE(std::regex_match(member, openid)) << member;
    EXPECT_NE(member, kUser);
  }

  const JsonDocument dm = next({.eventType = "DIRECT_MESSAGE_CREATE"});
  // Generated DM message ids are "08" followed by 50 hex digits, the same shape the REST tests
  // expect for DM replies.
  EXPECT_TRUE(std::regex_match(dm.GetText("d.id"), std::regex("08[0-9a-f]{50}")));
  EXPECT_EQ(dm.GetText("d.src_guild_id"), kGuild);
  // The default DM author when none is given.
  EXPECT_EQ(dm.GetText("d.author.id"), "144115218677563300");
  EXPECT_EQ(dm.GetText("d.author.username"), "小明");
  // A DM session has its own 19-digit guild id, separate from the guild the message came from.
  EXPECT_TRUE(std::regex_match(dm.GetText("d.guild_id"), std::regex("[1-9][0-9]{18}")));
  EXPECT_NE(dm.GetText("d.guild_id"), kGuild);

  // The same user in the same guild stays in one DM; another user or guild has its own.
  const JsonDocument again = next({.eventType = "DIRECT_MESSAGE_CREATE"});
  EXPECT_EQ(again.GetText("d.guild_id"), dm.GetText("d.guild_id"));
  EXPECT_EQ(again.GetText("d.channel_id"), dm.GetText("d.channel_id"));
  // seq counts messages within one DM session, so the second message in the same session gets 2.
  EXPECT_EQ(again.GetText("d.seq"), "2");
  const JsonDocument other =
      next({.eventType = "DIRECT_MESSAGE_CREATE", .authorId = "144115218677563302"});
  const JsonDocument elsewhere =
      next({.eventType = "DIRECT_MESSAGE_CREATE", .srcGuildId = kSecondGuild});
  // With the second guild as source and no author, the author is that guild's default member, not
  // the first guild's.
  EXPECT_EQ(elsewhere.GetText("d.author.id"), "144115218677563310");  // that guild's member
  std::set<std::string> dmGuilds = {dm.GetText("d.guild_id"), other.GetText("d.guild_id"),
                                    elsewhere.GetText("d.guild_id")};
  std::set<std::string> dmChannels = {dm.GetText("d.channel_id"), other.GetText("d.channel_id"),
                                      elsewhere.GetText("d.channel_id")};
  // Three different (member, guild) pairs must give three sessions, each with its own guild and
  // channel.
  EXPECT_EQ(dmGuilds.size(), 3u);
  EXPECT_EQ(dmChannels.size(), 3u);

  // Groups and users never heard of join, so the bot may answer them.
  next({.eventType = "GROUP_AT_MESSAGE_CREATE", .authorId = "NEWMEMBER", .groupOpenid = "NEW"});
  next({.eventType = "C2C_MESSAGE_CREATE", .authorId = "NEWUSER"});
  // Posts a reply with no msg_id and returns its HTTP status, or 0 when no answer came.
  const auto reply = [&](const std::string& path) {
    const auto answer =
        testing::Fetch(sim.Port(), {.method = "POST",
                                    .target = path,
                                    .headers = {{"Authorization", testing::kBotAuthorization}},
                                    .body = R"({"content":"x"})"});
    return answer ? answer->status : 0;
  };
  // Known now: refused only for want of a msg_id, not as unknown.
  EXPECT_EQ(reply("/v2/groups/NEW/messages"), 400);
  EXPECT_EQ(reply("/v2/users/NEWUSER/messages"), 400);
  // A group that no message has named is still unknown.
  EXPECT_EQ(reply("/v2/groups/OTHER/messages"), 404);
  const auto posts = sim.Posts();
  // The 404 is recorded too, so all three attempts appear in Posts().
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].errorCode, 40034102);
  EXPECT_EQ(posts[1].errorCode, 40034102);
}

// Every case has its own session, all identified before anything is injected, so each hears the
// same stream filtered only by its intents.
TEST(SceneDispatch, IntentsChooseWhichScenesASessionHears) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  struct Case {
    std::int64_t intents;
    std::vector<std::string> heard;
  };
  const std::vector<std::string> scenes = {"DIRECT_MESSAGE_CREATE", "GROUP_AT_MESSAGE_CREATE",
                                           "GROUP_MESSAGE_CREATE", "C2C_MESSAGE_CREATE"};
  const Case cases[] = {
      {0, {}},
      {kDirectMessages, {"DIRECT_MESSAGE_CREATE"}},
      {kGroupsAndC2c, {"GROUP_AT_MESSAGE_CREATE", "GROUP_MESSAGE_CREATE", "C2C_MESSAGE_CREATE"}},
      {(1 << 9) | (1LL << 30), {}},  // guild messages and mentions are not these
      {kDirectMessages | kGroupsAndC2c, scenes},
  };
  std::vector<std::unique_ptr<RawGatewayClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(Identified(sim.Port(), c.intents));
    ASSERT_TRUE(clients.back()) << c.intents;
  }
  // One message of each scene, in the order of `scenes`, so an expected list must keep that order.
  for (const auto& type : scenes) sim.InjectMessage({.eventType = type});
  // GUILD_CREATE reaches every session, so each read loop stops at it instead of waiting on an
  // event that never comes.
  sim.InjectEvent("GUILD_CREATE", R"({"id":"end"})");  // needs no intent: marks the end
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("intents " + std::to_string(cases[i].intents));
    std::vector<std::string> heard;
    for (;;) {
      const auto frame = clients[i]->Read();
      ASSERT_TRUE(frame);
      const std::string type = Parsed(*frame).GetText("t");
      if (type == "GUILD_CREATE") break;
      heard.push_back(type);
    }
    // Compares both which scenes were heard and their order.
    EXPECT_EQ(heard, cases[i].heard);
  }
}

// No gateway session is identified here, so intents play no part in what is checked; each delivery
// comes only through the webhook.
TEST(SceneDispatch, WebhookGetsEverySceneWhateverTheIntents) {
  guild::testing::HttpTestServer bot;
  // Every request is acknowledged, which the deliveries record as `acknowledged`.
  bot.SetHandler([](const testing::ReceivedRequest&) -> guild::testing::Reply {
    return testing::Acknowledgement();
  });
  SimulatorConfig config;
  config.webhookUrl = bot.Url("/qqbot");
  GuildSimulator sim(config);
  const std::string ids[] = {
      sim.InjectMessage({.eventType = "GROUP_MESSAGE_CREATE", .content = "g"}),
      sim.InjectMessage({.eventType = "C2C_MESSAGE_CREATE", .content = "c"}),
      sim.InjectMessage({.eventType = "DIRECT_MESSAGE_CREATE", .content = "d"}),
  };
  // Waits up to ten seconds for three deliveries; an empty result fails the assert below.
  const auto deliveries = sim.WaitForWebhookDeliveries(3, 10s);
  ASSERT_TRUE(deliveries);
  const std::pair<std::string, std::string> expected[] = {
      {"GROUP_MESSAGE_CREATE", "d.group_openid"},
      {"C2C_MESSAGE_CREATE", "d.author.user_openid"},
      {"DIRECT_MESSAGE_CREATE", "d.src_guild_id"},
  };
  // Deliveries are checked in injection order against the ids returned by InjectMessage.
  for (std::size_t i = 0; i < 3; ++i) {
    const WebhookDelivery& delivery = (*deliveries)[i];
    EXPECT_TRUE(delivery.acknowledged);
    EXPECT_EQ(delivery.type, expected[i].first);
    const JsonDocument payload = Parsed(delivery.payload);
    EXPECT_EQ(payload.GetText("t"), expected[i].first);
    EXPECT_EQ(payload.GetText("d.id"), ids[i]);
    // Each scene must carry the field that identifies its chat: the group, the user or the source
    // guild.
    EXPECT_FALSE(payload.GetText(expected[i].second).empty()) << delivery.payload;
  }
}

// The control endpoint takes snake_case field names and is called without the bot Authorization
// header.
TEST(SceneDispatch, ControlApiInjectsIntoEveryScene) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  const auto client = Identified(sim.Port(), kDirectMessages | kGroupsAndC2c);
  ASSERT_TRUE(client);
  struct Case {
    std::string body;
    std::string path;
    std::string value;
  };
  const Case cases[] = {
      {R"({"event_type":"GROUP_AT_MESSAGE_CREATE","group_openid":"G1","author_id":"M1"})",
       "d.group_openid", "G1"},
      {R"({"event_type":"C2C_MESSAGE_CREATE","author_id":"U1"})", "d.author.user_openid", "U1"},
      {R"({"event_type":"DIRECT_MESSAGE_CREATE","src_guild_id":"1111111111111111111"})",
       "d.src_guild_id", kSecondGuild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto answer =
        testing::Fetch(sim.Port(), {.method = "POST", .target = "/_sim/message", .body = c.body});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const auto frame = client->Read();
    ASSERT_TRUE(frame);
    const JsonDocument event = Parsed(*frame);
    // The control answer's "id" is the id of the event it caused.
    EXPECT_EQ(event.GetText("d.id"), Parsed(answer->body).GetText("id"));
    EXPECT_EQ(event.GetText(c.path), c.value) << *frame;
  }
}

}  // namespace
}  // namespace guild::sim
