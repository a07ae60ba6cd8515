#include "guild/gateway_session.h"

#include <gtest/gtest.h>

#include "onebot/event_buffer.h"
#include "onebot/message_events.h"
#include "support/fake_link.h"
#include "support/log_capture.h"

namespace guild {
namespace {

using testing::FakeLink;

class GatewaySessionTest : public ::testing::Test {
 protected:
  GatewaySessionTest() {
    config.appId = "102003";
    config.botToken = "tok";
    config.botAuthorization = "Bot 102003.tok";
    config.authorizationHeader = "Authorization: Bot 102003.tok";
    config.gatewayInfoUrl = "https://api.example/gateway";
  }

  void Receive(const std::string& text, MessageKind kind = MessageKind::Text) {
    session.OnGatewayMessage({kind, text});
  }

  std::vector<std::string> SentToGateway() {
    std::vector<std::string> sent;
    for (const auto& frame : gateway.Frames()) {
      EXPECT_FALSE(frame.text) << "gateway payloads go out as binary frames";
      sent.push_back(frame.payload);
    }
    return sent;
  }

  RunConfig config;
  SessionState state;
  GuildMessages messages;
  ChatScenes chats;
  FakeLink gateway;
  FakeLink onebot;
  std::vector<std::pair<std::string, std::string>> lookups;
  std::string lookupAnswer = R"({"url":"wss:\/\/gw.example\/websocket"})";
  testing::LogCapture log;
  Store store{{.path = std::string(Store::kInMemory)}};
  EventBuffer buffer{onebot, {.bytes = 0}};
  MessageEventSender events{config, state, messages, chats, store, buffer};
  GatewaySession::Clock::time_point now{std::chrono::hours(1)};
  int renewals = 0;
  int fatals = 0;
  GatewaySession session{
      config,
      state,
      gateway,
      {.lookup =
           [this](const std::string& url, std::string& headers) {
             lookups.emplace_back(url, headers);
             headers += "\r\nAccept: */*";
             return lookupAnswer;
           },
       .onMessage = [this](const JsonDocument& payload) { events.Send(payload); },
       .renewToken =
           [this] {
             ++renewals;
             return true;
           },
       .onFatal = [this] { ++fatals; },
       .now = [this] { return now; }},
      ReconnectBackoff(7)};
};

const std::string kReady =
    R"({"op":0,"s":1,"t":"READY","d":{"version":1,"session_id":"sess-1",)"
    R"("user":{"id":"1234567890123","username":"bot","bot":true},"shard":[0,1]}})";

TEST_F(GatewaySessionTest, HelloIsAnsweredWithIdentify) {
  Receive(R"({"op":10,"d":{"heartbeat_interval":41250}})");
  EXPECT_EQ(SentToGateway(),
            std::vector<std::string>{
                R"({"op":2,"d":{"token":"Bot 102003.tok","intents":515,"properties":)"
                R"({"$os":"windows","$browser":"my_library1","$device":"my_library2"}}})"});
}

TEST_F(GatewaySessionTest, HeartbeatCarriesTheHighestSequenceSeen) {
  session.SendGatewayHeartbeat();
  for (const char* s : {"3", "7", "5"}) {
    Receive(std::string(R"({"op":0,"s":)") + s + R"(,"t":"GUILD_CREATE","d":{}})");
  }
  Receive(R"({"op":0,"s":99,"t":"GUILD_CREATE","d":{}})", MessageKind::Binary);
  session.SendGatewayHeartbeat();
  EXPECT_EQ(SentToGateway(), (std::vector<std::string>{R"({"op":1,"d":0})", R"({"op":1,"d":7})"}));
  EXPECT_TRUE(onebot.Frames().empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(GatewaySessionTest, ReadyStartsTheSession) {
  Receive(R"({"op":0,"s":4,"t":"GUILD_CREATE","d":{}})");
  Receive(kReady);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"启动成功！心跳已开启", "session_id_sysess-1"}));
  // A new session counts from its READY, whatever an earlier one reached.
  EXPECT_EQ(SentToGateway(), std::vector<std::string>{R"({"op":1,"d":1})"});
  EXPECT_EQ(state.SelfId(), "1234567890123");
  EXPECT_EQ(state.SessionId(), "sess-1");
  EXPECT_EQ(state.SelfName(), "bot");
  EXPECT_TRUE(state.WaitReady(std::chrono::milliseconds(0)));
}

TEST_F(GatewaySessionTest, DisconnectionsAreCountedAfterTheFirstReady) {
  const auto countLines = [this] {
    std::vector<std::string> counts;
    for (const std::string& line : log.Lines()) {
      if (line.starts_with("腾讯_私域_服务器重连次数")) counts.push_back(line);
    }
    return counts;
  };
  session.OnGatewayDisconnected({});
  EXPECT_TRUE(countLines().empty());
  Receive(kReady);
  session.OnGatewayDisconnected({});
  session.OnGatewayDisconnected({});
  EXPECT_EQ(countLines(),
            (std::vector<std::string>{"腾讯_私域_服务器重连次数:1", "腾讯_私域_服务器重连次数:2"}));
}

TEST_F(GatewaySessionTest, MessageCreateReachesTheApplicationAndIsRecorded) {
  config.groupMode = true;
  Receive(kReady);
  Receive(R"({"op":0,"s":2,"t":"MESSAGE_CREATE","d":{"author":{"id":"42","username":"u"},)"
          R"("channel_id":"c1","guild_id":"g1","content":"疫情新闻","id":"m1"}})");
  Receive(R"({"op":0,"s":3,"t":"MESSAGE_CREATE","d":{"author":{"id":"42","username":"u"},)"
          R"("channel_id":"c2","guild_id":"g2","content":"hi","id":"m2"}})");
  const auto frames = onebot.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].text);
  EXPECT_NE(frames[1].payload.find(R"("group_id":"c2")"), std::string::npos);
  EXPECT_EQ(messages.MessageCount(), 2);
  EXPECT_EQ(messages.ReplyIdFor("c1"), "m1");
  EXPECT_EQ(messages.ReplyIdFor("other"), "m2");
  EXPECT_EQ(messages.GuildOfChannel("c1"), "g1");
  EXPECT_EQ(messages.GuildOfChannel("c2"), "g2");
  EXPECT_FALSE(messages.ModerationExempt());
  EXPECT_EQ(state.LastSeq(), 3);
}

TEST_F(GatewaySessionTest, MalformedFramesChangeNothing) {
  for (const char* text :
       {"", "not json", "[1,2]", R"({"op":"10"})", R"({"op":0,"t":5})", R"({"op":0,"s":"x"})",
        R"({"op":0,"t":"MESSAGE_CREATE","d":"text"})", R"({"op":0,"t":"READY","d":[]})",
        R"({"op":10.0})", "{\"op\":0,\"t\":\"MESSAGE_CREATE\",\"d\":{\"content\":\"\xFF\"}}"}) {
    Receive(text);
  }
  // Only the dispatches typed READY and MESSAGE_CREATE act, on whatever they hold: one
  // heartbeat, and two events made of empty members.
  EXPECT_EQ(SentToGateway(), std::vector<std::string>{R"({"op":1,"d":0})"});
  EXPECT_EQ(onebot.Frames().size(), 2u);
  EXPECT_EQ(state.LastSeq(), 0);
}

TEST_F(GatewaySessionTest, OpenGatewayLooksUpTheAddressAndConnects) {
  session.OpenGateway();
  session.OpenGateway();
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].first, "https://api.example/gateway");
  EXPECT_EQ(lookups[0].second, "Authorization: Bot 102003.tok");
  EXPECT_EQ(lookups[1].second, "Authorization: Bot 102003.tok");
  ASSERT_EQ(gateway.Connects().size(), 2u);
  EXPECT_EQ(gateway.Connects()[0].url, "wss://gw.example/websocket");
  EXPECT_EQ(log.Lines()[0], R"([result]{"url":"wss:\/\/gw.example\/websocket"})");
}

TEST_F(GatewaySessionTest, AnAccessTokenSignsInInsteadOfTheBotToken) {
  config.liveAuthorization = std::make_shared<LiveAuthorization>();
  config.liveAuthorization->Set("QQBot first");
  session.OpenGateway();
  Receive(R"({"op":10,"d":{}})");
  config.liveAuthorization->Set("QQBot second");
  session.OpenGateway();
  Receive(R"({"op":10,"d":{}})");
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].second, "Authorization: QQBot first");
  EXPECT_EQ(lookups[1].second, "Authorization: QQBot second");
  const auto sent = SentToGateway();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find(R"("token":"QQBot first")"), std::string::npos);
  EXPECT_NE(sent[1].find(R"("token":"QQBot second")"), std::string::npos);
}

TEST_F(GatewaySessionTest, IdentifyCarriesTheConfiguredIntents) {
  for (const std::int64_t intents : {std::int64_t{1073741824}, std::int64_t{515}}) {
    config.environment.intents = intents;
    gateway.ClearFrames();
    Receive(R"({"op":10,"d":{}})");
    EXPECT_NE(SentToGateway().at(0).find("\"intents\":" + std::to_string(intents) + ","),
              std::string::npos)
        << intents;
  }
}

TEST_F(GatewaySessionTest, MentionsOfAPublicBotAreTranslatedLikeMessages) {
  Receive(kReady);
  Receive(R"({"op":0,"s":2,"t":"AT_MESSAGE_CREATE","d":{"author":{"id":"42","username":"u"},)"
          R"("channel_id":"c1","guild_id":"g1","content":"\u003c@!1234567890123\u003e /help",)"
          R"("id":"m1"}})");
  const auto frames = onebot.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].payload.find(R"("message":"[@1234567890123] help")"), std::string::npos)
      << frames[0].payload;
  EXPECT_EQ(messages.ReplyIdFor("c1"), "m1");
}

TEST_F(GatewaySessionTest, FailedLookupConnectsToNothing) {
  lookupAnswer = "";
  session.OpenGateway();
  ASSERT_EQ(gateway.Connects().size(), 1u);
  EXPECT_EQ(gateway.Connects()[0].url, "");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"[result]{}"});
}

// ---- The lifecycle: resume, identify anew, or stop -------------------------------------------

LinkClosed Closed(int code, std::string error = "") {
  return {.code = code, .reason = "", .error = std::move(error)};
}

const std::string kHello = R"({"op":10,"d":{"heartbeat_interval":10000}})";

std::string Message(int seq, const std::string& eventId, const std::string& text) {
  return R"({"op":0,"s":)" + std::to_string(seq) + R"(,"t":"MESSAGE_CREATE","id":")" + eventId +
         R"(","d":{"author":{"id":"42","username":"u"},"channel_id":"c1","guild_id":"g1",)"
         R"("content":")" +
         text + R"(","id":"m)" + std::to_string(seq) + R"("}})";
}

class GatewayLifecycleTest : public GatewaySessionTest {
 protected:
  // Connected, identified, READY, then messages up to seq 3.
  void Running() {
    session.OpenGateway();
    session.OnGatewayConnected();
    Receive(kHello);
    Receive(kReady);
    Receive(Message(2, "E2", "two"));
    Receive(Message(3, "E3", "three"));
    gateway.ClearFrames();
    onebot.ClearFrames();
  }

  // Waits out the pause before the next try (at most 60 s), then connects and says hello.
  void NextTry() {
    now += std::chrono::seconds(61);
    session.RunDueWork(now);
    session.OnGatewayConnected();
    Receive(kHello);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& frame : onebot.Frames()) {
      const std::size_t at = frame.payload.find(R"("raw_message":")");
      texts.push_back(frame.payload.substr(at + 15, frame.payload.find('"', at + 15) - at - 15));
    }
    return texts;
  }

  bool Logged(const std::string& line) const {
    const auto lines = log.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(GatewayLifecycleTest, ADropIsResumedAndReplaysReachTheApplicationOnce) {
  Running();
  session.OnGatewayDisconnected(Closed(0, "end of stream"));
  EXPECT_TRUE(Logged("gateway closed: no close code (end of stream); resuming"));
  EXPECT_TRUE(gateway.Connects().size() == 1u) << "no try before the pause";
  NextTry();
  EXPECT_TRUE(Logged("与腾讯连接断开，正在尝试重连"));
  ASSERT_EQ(gateway.Connects().size(), 2u);
  EXPECT_EQ(SentToGateway(),
            std::vector<std::string>{
                R"({"op":6,"d":{"token":"Bot 102003.tok","session_id":"sess-1","seq":3}})"});
  Receive(Message(3, "E3", "three"));  // replayed: already handled
  Receive(Message(4, "E4", "four"));
  Receive(R"({"op":0,"s":5,"t":"RESUMED","d":""})");
  Receive(Message(6, "E6", "six"));
  Receive(Message(4, "E4", "four"));  // a late repeat
  EXPECT_EQ(Texts(), (std::vector<std::string>{"four", "six"}));
  EXPECT_TRUE(Logged("gateway: session resumed"));
  EXPECT_EQ(state.LastSeq(), 6);
  EXPECT_EQ(renewals, 0);
}

TEST_F(GatewayLifecycleTest, ANewSessionDropsEventsItsPredecessorDelivered) {
  Running();
  session.OnGatewayDisconnected(Closed(4006));
  NextTry();
  ASSERT_EQ(SentToGateway().size(), 1u);
  EXPECT_NE(SentToGateway()[0].find(R"("op":2)"), std::string::npos);
  Receive(kReady);
  Receive(Message(2, "E3", "three again"));  // the same event under a new number
  Receive(Message(3, "E7", "seven"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"seven"});
  EXPECT_EQ(state.LastSeq(), 3);
}

struct CloseCase {
  const char* name;
  int code;
  bool accessToken;
  std::string line;
  enum { kResume, kIdentify, kFatal } then;
};

class GatewayCloseCodes : public GatewayLifecycleTest,
                          public ::testing::WithParamInterface<CloseCase> {};

TEST_P(GatewayCloseCodes, AreNamedAndFollowed) {
  const CloseCase& c = GetParam();
  if (c.accessToken) {
    config.liveAuthorization = std::make_shared<LiveAuthorization>();
    config.liveAuthorization->Set("QQBot live");
  }
  Running();
  session.OnGatewayDisconnected(Closed(c.code));
  EXPECT_TRUE(Logged("gateway closed: " + c.line)) << ::testing::PrintToString(log.Lines());
  NextTry();
  if (c.then == CloseCase::kFatal) {
    EXPECT_EQ(fatals, 1);
    EXPECT_EQ(gateway.Connects().size(), 1u);
    return;
  }
  EXPECT_EQ(fatals, 0);
  ASSERT_EQ(gateway.Connects().size(), 2u);
  ASSERT_EQ(SentToGateway().size(), 1u);
  const bool resumed = SentToGateway()[0].find(R"("op":6)") != std::string::npos;
  EXPECT_EQ(resumed, c.then == CloseCase::kResume);
  EXPECT_EQ(renewals, c.then == CloseCase::kIdentify ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GatewayCloseCodes,
    ::testing::Values(
        CloseCase{"Expired", 4009, false, "4009 (connection expired); resuming",
                  CloseCase::kResume},
        CloseCase{"TooFast", 4008, false, "4008 (payloads sent too fast); resuming",
                  CloseCase::kResume},
        CloseCase{"Normal", 1000, false, "1000 (closed by the gateway); resuming",
                  CloseCase::kResume},
        CloseCase{"Undocumented", 4321, false, "4321 (not documented); resuming",
                  CloseCase::kResume},
        CloseCase{"SessionInvalid", 4006, false, "4006 (session id invalid); identifying anew",
                  CloseCase::kIdentify},
        CloseCase{"SeqInvalid", 4007, false, "4007 (seq invalid on resume); identifying anew",
                  CloseCase::kIdentify},
        CloseCase{"InternalError", 4905, false, "4905 (internal error); identifying anew",
                  CloseCase::kIdentify},
        CloseCase{"RefusedAccessToken", 4004, true,
                  "4004 (token refused); trying a fresh access token once", CloseCase::kIdentify},
        CloseCase{"RefusedFixedToken", 4004, false,
                  "4004 (token refused); reconnecting cannot mend this; the program stops",
                  CloseCase::kFatal},
        CloseCase{"Delisted", 4914, false,
                  "4914 (bot delisted: only the sandbox may connect); reconnecting cannot mend "
                  "this; the program stops",
                  CloseCase::kFatal},
        CloseCase{"Banned", 4915, false,
                  "4915 (bot banned); reconnecting cannot mend this; the program stops",
                  CloseCase::kFatal},
        CloseCase{"BadIntents", 4014, false,
                  "4014 (intent not permitted for this bot); reconnecting cannot mend this; the "
                  "program stops",
                  CloseCase::kFatal}),
    [](const auto& info) { return info.param.name; });

TEST_F(GatewayLifecycleTest, AFreshAccessTokenIsTriedOnlyOnceBeforeAFatalRefusal) {
  config.liveAuthorization = std::make_shared<LiveAuthorization>();
  config.liveAuthorization->Set("QQBot live");
  Running();
  session.OnGatewayDisconnected(Closed(4004));
  NextTry();
  EXPECT_EQ(fatals, 0);
  session.OnGatewayDisconnected(Closed(4004));
  EXPECT_EQ(fatals, 1);
  EXPECT_EQ(renewals, 1);
  NextTry();
  EXPECT_EQ(gateway.Connects().size(), 2u) << "nothing is tried after a fatal close";
}

TEST_F(GatewayLifecycleTest, ALookupThatRefusesTheTokenIsFatalAfterOneFreshAccessToken) {
  lookupAnswer = R"({"code":11242,"message":"token check failed"})";
  session.OpenGateway();
  EXPECT_EQ(fatals, 1);
  EXPECT_TRUE(
      Logged("gateway lookup refused: code 11242 (token check failed); reconnecting "
             "cannot mend this; the program stops"));
  EXPECT_TRUE(gateway.Connects().empty());

  fatals = 0;
  config.liveAuthorization = std::make_shared<LiveAuthorization>();
  GatewaySession withToken{
      config,
      state,
      gateway,
      {.lookup = [this](const std::string&, std::string&) { return lookupAnswer; },
       .onMessage = [](const JsonDocument&) {},
       .renewToken = [this] { return ++renewals > 0; },
       .onFatal = [this] { ++fatals; },
       .now = [this] { return now; }}};
  withToken.OpenGateway();
  EXPECT_EQ(fatals, 0);
  now += std::chrono::seconds(61);
  withToken.RunDueWork(now);
  EXPECT_EQ(renewals, 1);
  EXPECT_EQ(fatals, 1);
}

TEST_F(GatewayLifecycleTest, GatewayRequestsAreFollowed) {
  struct Case {
    const char* payload;
    const char* line;
    const char* sentOp;
    int renewals;
  };
  for (const Case& c :
       {Case{R"({"op":7,"d":null})",
             "gateway: the gateway asked for a new connection (op 7); resuming", R"("op":6)", 0},
        Case{R"({"op":9,"d":true})", "gateway: the gateway refused the session (op 9); resuming",
             R"("op":6)", 0},
        Case{R"({"op":9,"d":false})",
             "gateway: the gateway refused the session (op 9); identifying anew", R"("op":2)",
             1}}) {
    SCOPED_TRACE(c.payload);
    renewals = 0;
    Running();
    const int dropsBefore = gateway.Drops();
    Receive(c.payload);
    EXPECT_EQ(gateway.Drops(), dropsBefore + 1);  // cut without a close frame
    EXPECT_TRUE(Logged(c.line));
    NextTry();
    ASSERT_EQ(SentToGateway().size(), 1u);
    EXPECT_NE(SentToGateway()[0].find(c.sentOp), std::string::npos);
    EXPECT_EQ(renewals, c.renewals);
  }
}

TEST_F(GatewayLifecycleTest, HeartbeatsFollowTheHelloAndASilentLinkIsResumed) {
  Running();  // hello at `now`, interval 10 s, READY sent one heartbeat
  const GatewaySession::Clock::time_point hello = now;
  EXPECT_EQ(session.RunDueWork(hello + std::chrono::seconds(9)), hello + std::chrono::seconds(10));
  EXPECT_TRUE(SentToGateway().empty());
  now = hello + std::chrono::seconds(10);
  session.RunDueWork(now);
  EXPECT_EQ(SentToGateway(), std::vector<std::string>{R"({"op":1,"d":3})"});
  Receive(R"({"op":11})");  // acked at 10 s: alive until 30 s
  now = hello + std::chrono::seconds(20);
  session.RunDueWork(now);
  now = hello + std::chrono::seconds(29);
  session.RunDueWork(now);
  EXPECT_EQ(gateway.Drops(), 0);
  EXPECT_EQ(SentToGateway().size(), 2u);
  now = hello + std::chrono::seconds(30);
  session.RunDueWork(now);
  EXPECT_EQ(gateway.Drops(), 1);
  EXPECT_TRUE(Logged("gateway: no heartbeat ack for 20000 ms; resuming"));
  gateway.ClearFrames();
  NextTry();
  EXPECT_NE(SentToGateway().at(0).find(R"("op":6)"), std::string::npos);
}

TEST_F(GatewayLifecycleTest, ALinkWithoutHelloIsGivenUp) {
  session.OpenGateway();
  session.OnGatewayConnected();
  now += GatewaySession::kHelloTimeLimit;
  session.RunDueWork(now);
  EXPECT_EQ(gateway.Drops(), 1);
  EXPECT_TRUE(Logged("gateway: no hello within 30 s; identifying anew"));
}

TEST_F(GatewayLifecycleTest, FailedTriesWaitLongerUntilASessionRuns) {
  const auto waits = [this] {
    std::vector<double> seconds;
    for (const std::string& line : log.Lines()) {
      if (line.starts_with("gateway: next try in ")) seconds.push_back(std::stod(line.substr(21)));
    }
    return seconds;
  };
  session.OpenGateway();
  for (int failure = 0; failure < 8; ++failure) {
    session.OnGatewayConnectFailed("connect failed: Connection refused");
    now += std::chrono::seconds(61);
    session.RunDueWork(now);
  }
  EXPECT_EQ(gateway.Connects().size(), 9u);
  const std::vector<double> before = waits();
  ASSERT_EQ(before.size(), 8u);
  const double full[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_LE(before[i], full[i]) << i;
    EXPECT_GE(before[i], full[i] * 0.75 - 0.05) << i;
  }
  session.OnGatewayConnected();
  Receive(kHello);
  Receive(kReady);
  session.OnGatewayDisconnected(Closed(4009));
  EXPECT_LE(waits().back(), 1.0);
}

TEST_F(GatewayLifecycleTest, TheLastAddressIsUsedWhenALookupFails) {
  session.OpenGateway();
  lookupAnswer = "";
  session.OnGatewayConnectFailed("connect failed: Connection refused");
  now += std::chrono::seconds(61);
  session.RunDueWork(now);
  ASSERT_EQ(gateway.Connects().size(), 2u);
  EXPECT_EQ(gateway.Connects()[1].url, "wss://gw.example/websocket");
}

}  // namespace
}  // namespace guild
