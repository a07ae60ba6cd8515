/*
 * Checks how the OneBot side picks a client profile for a port, builds its connection headers and
 * meta-event texts, logs connection outcomes, and acts on one pass of LinkLoop. FakeLink objects
 * record the frames sent, the connects asked for and the status they report. LogCapture collects
 * every line written. Each test drives the code under test and then asserts on those records, so
 * the order of frames and log lines is part of what is checked.
 */
#include "onebot/onebot_link.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_link.h"
#include "support/log_capture.h"

namespace guild {
namespace {

using testing::FakeLink;

// One row of the profile table: the port and numeric flag passed in, and the user agent, self-id
// header, URL suffix and hint-line count expected back.
struct ProfileCase {
  int port;
  bool numeric;
  std::string userAgent;
  std::string selfIdHeader;
  std::string suffix;
  // Only the number of hint lines is compared, not their text.
  std::size_t hintLines;
};

class ChooseClientProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ChooseClientProfileTest, FirstMatchingRowWins) {
  const ProfileCase& c = GetParam();
  // The same 13-digit id goes in for every row, and every row expects it back unchanged in the
  // self-id header, whatever the port or mode.
  const ClientProfile profile = ChooseClientProfile(c.port, c.numeric, "1234567890123");
  EXPECT_EQ(profile.userAgent, c.userAgent);
  EXPECT_EQ(profile.selfIdHeader, c.selfIdHeader);
  EXPECT_EQ(profile.urlSuffix, c.suffix);
  EXPECT_EQ(profile.hintLines.size(), c.hintLines);
}

// Two rows share port 8080 and differ only in the numeric flag, so that flag alone decides between
// their profiles. Only the 25372 row expects a URL suffix, and only the last row expects two hint
// lines.
INSTANTIATE_TEST_SUITE_P(
    Ports, ChooseClientProfileTest,
    ::testing::Values(ProfileCase{25369, true, "Ashgrove", "1234567890123", "", 1},
                      ProfileCase{25370, false, "Brindle", "1234567890123", "", 1},
                      ProfileCase{25371, false, "Corvane", "1234567890123", "", 1},
                      // The id is never cut: numeric mode hands in the store's number.
                      ProfileCase{25372, false, "quorin-velt", "1234567890123", "/onebot/v11/ws",
                                  0},
                      ProfileCase{8080, true, "quorin-velt", "1234567890123", "", 0},
                      ProfileCase{8080, false, "私域Morvel", "1234567890123", "", 2}));

// The reconnection profile gives exactly three header pairs in a fixed order: user agent, client
// role, then self id.
TEST(ProfileHeaders, HoldsTheThreePairsInOrderAndTheAccessToken) {
  const HeaderMap plain = ProfileHeaders(ReconnectionProfile("1234567890123"), "");
  EXPECT_EQ(plain.Pairs(), (std::vector<HeaderMap::Pair>{{"User-Agent", "私域机器人"},
                                                         {"X-Client-Role", "Universal"},
                                                         {"X-Self-ID", "1234567890123"}}));
  // A non-empty access token adds a fourth pair, Authorization with a Bearer prefix, after the
  // three fixed ones.
  const HeaderMap withToken = ProfileHeaders(ReconnectionProfile("1"), "s3cret");
  ASSERT_EQ(withToken.Pairs().size(), 4u);
  EXPECT_EQ(withToken.Pairs()[3], (HeaderMap::Pair{"Authorization", "Bearer s3cret"}));
  // Pairs carries the token, but the text form must not contain it anywhere.
  EXPECT_EQ(withToken.ToString().find("s3cret"), std::string::npos);
}

// Heartbeat keys come in alphabetical order with no spaces. The numeric flag decides only whether
// self_id is written as a quoted string or a bare number.
TEST(MetaEvents, HeartbeatAndLifecycleTexts) {
  EXPECT_EQ(HeartbeatMeta("1234567890123", false, 1700000000, 5000),
            R"({"interval":5000,"meta_event_type":"heartbeat","post_type":"meta_event",)"
            R"("self_id":"1234567890123","time":1700000000})");
  // With the numeric flag set, the id "7" is written as the bare number 7.
  EXPECT_EQ(HeartbeatMeta("7", true, 1700000000, 5000),
            R"({"interval":5000,"meta_event_type":"heartbeat","post_type":"meta_event",)"
            R"("self_id":7,"time":1700000000})");
  // The lifecycle text puts a space after each colon, unlike the heartbeat, so any search for it
  // needs that exact spacing.
  EXPECT_EQ(LifecycleConnect("1234567890123", 1700000000),
            R"({"meta_event_type": "lifecycle","post_type": "meta_event",)"
            R"("self_id": "1234567890123","sub_type": "connect","time": 1700000000})");
}

TEST(OneBotLink, NewConnectionGetsHeartbeatBeforeLifecycle) {
  testing::LogCapture log;
  FakeLink onebot;
  // The arguments are the fake link, a self-id source that always returns "7", numeric mode on,
  // and a heartbeat interval of 5000 ms.
  OneBotLink link(
      onebot, [] { return std::string("7"); }, true, 5000);
  link.OnOneBotConnected();
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"私域机器人连接成功,开始心跳,间隔5000ms"});
  const auto frames = onebot.Frames();
  // A new connection sends exactly two frames: the heartbeat first, then the lifecycle connect.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[0].payload.find(R"("meta_event_type":"heartbeat")"), std::string::npos);
  // The heartbeat follows numeric mode, with 7 unquoted, while the lifecycle frame quotes the id
  // even in numeric mode.
  EXPECT_NE(frames[0].payload.find(R"("self_id":7,)"), std::string::npos);
  EXPECT_NE(frames[1].payload.find(R"("self_id": "7")"), std::string::npos);
}

// Only back-to-back repeats of the same reason are silenced. Another reason is logged, a return to
// an earlier reason is logged again, and a success resets the memory.
TEST(OneBotLink, AFailedConnectIsToldOncePerReasonUntilOneSucceeds) {
  testing::LogCapture log;
  FakeLink onebot;
  OneBotLink link(
      onebot, [] { return std::string("7"); }, true, 5000);
  const std::string refused = "connect failed: Connection refused";
  link.OnOneBotConnectFailed(refused);
  link.OnOneBotConnectFailed(refused);
  link.OnOneBotConnectFailed("WebSocket upgrade failed: bad status");
  link.OnOneBotConnectFailed(refused);
  link.OnOneBotConnected();
  link.OnOneBotConnectFailed(refused);
  // Trace: six failures and one success give five lines. The second refused is silenced; refused,
  // upgrade, refused and the success are logged; and the last refused is logged because the
  // success cleared the last reason.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "application link: could not connect: " + refused,
                             "application link: could not connect: WebSocket upgrade failed: "
                             "bad status",
                             "application link: could not connect: " + refused,
                             "私域机器人连接成功,开始心跳,间隔5000ms",
                             "application link: could not connect: " + refused,
                         }));
}

// Each pass reads the gateway state through the first callback and acts on the onebot fake. The
// hooks count OneBot heartbeats and fix the self id and the URL used for reconnects.
class LinkLoopTest : public ::testing::Test {
 protected:
  LinkLoop loop{[this] { return gateway.GetConnectStatus(); },
                onebot,
                {.sendHeartbeatMeta = [this] { ++onebotHeartbeats; },
                 .selfId = [] { return std::string("1234567890123"); },
                 .onebotUrl = [] { return std::string("ws://127.0.0.1:1/onebot/v11/ws"); }}};
  FakeLink gateway;
  FakeLink onebot;
  testing::LogCapture log;
  // Counts calls of the sendHeartbeatMeta hook; the loop never writes heartbeat frames itself
  // here.
  int onebotHeartbeats = 0;
};

// With the gateway down, each of three passes writes the waiting line once. Neither link is asked
// to connect, and the OneBot heartbeat still fires on every pass.
TEST_F(LinkLoopTest, GatewayDownWritesTheWaitingLineEachPass) {
  gateway.SetStatus(kNotConnected);
  onebot.SetStatus(kConnected);
  for (int pass = 0; pass < 3; ++pass) loop.RunPass();
  EXPECT_EQ(log.Lines(), std::vector<std::string>(3, "正在与腾讯断线重连中ing"));
  EXPECT_TRUE(gateway.Connects().empty());  // the gateway session reconnects it, paced
  EXPECT_EQ(onebotHeartbeats, 3);           // the OneBot heartbeat goes on while that link is up
  EXPECT_TRUE(onebot.Connects().empty());
}

// With the gateway up and OneBot down, one pass makes exactly one connect to the hook's URL.
// Header pair 0 holds the reconnection user agent and pair 2 the self id. No heartbeat is sent
// while the link is down.
TEST_F(LinkLoopTest, OneBotIsReconnectedWithTheReconnectionProfile) {
  gateway.SetStatus(kConnected);
  onebot.SetStatus(kNotConnected);
  loop.RunPass();
  ASSERT_EQ(onebot.Connects().size(), 1u);
  EXPECT_EQ(onebot.Connects()[0].url, "ws://127.0.0.1:1/onebot/v11/ws");
  EXPECT_EQ(onebot.Connects()[0].headers.Pairs()[0].second, "私域机器人");
  EXPECT_EQ(onebot.Connects()[0].headers.Pairs()[2].second, "1234567890123");
  EXPECT_EQ(onebotHeartbeats, 0);
}

// While the gateway is still connecting, the pass only logs why it waits. It neither connects
// OneBot nor sends a heartbeat.
TEST_F(LinkLoopTest, ConnectingGatewayHoldsTheOneBotLinkBack) {
  gateway.SetStatus(kConnecting);
  onebot.SetStatus(kNotConnected);
  loop.RunPass();
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"想要连接到Morvel服务器，但是到腾讯的连接没有成功"});
  EXPECT_TRUE(onebot.Connects().empty());
  EXPECT_EQ(onebotHeartbeats, 0);
}

// Both fakes stay at their starting status, which this test expects the loop to treat as both
// links up. That gives one heartbeat, no gateway frames and no log line.
TEST_F(LinkLoopTest, BothUpSendsTheHeartbeatMetaOnly) {
  loop.RunPass();
  EXPECT_EQ(onebotHeartbeats, 1);
  EXPECT_TRUE(gateway.Frames().empty());
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace guild
