/*
 * Tests how action frames are read and answered. ReadActionRequest decides whether a frame is a
 * JSON object and keeps the echo member's raw text. BuildEnvelope writes the reply with its
 * members in a fixed order and pastes that echo back unchanged. ActionHandler, driven through the
 * ActionTest fixture, joins the two and sends exactly one answer frame per action. It also logs
 * each request without ever writing the bot token.
 */
#include "onebot/actions/action_handler.h"

#include <gtest/gtest.h>

#include "action_fixture.h"
#include "onebot/actions/action_reply.h"
#include "onebot/actions/action_request.h"

namespace guild {
namespace {

using testing::ActionTest;

// The echo is copied as raw JSON text rather than reparsed. Quotes, leading zeros, numbers beyond
// 32 bits, trailing zeros, escapes and whitespace inside objects therefore survive byte for byte.
TEST(ActionRequestTest, TheEchoIsKeptExactlyAsSent) {
  const struct {
    std::string echo;  // the member's text in the request; "" leaves it out
    std::string expected;
  } cases[] = {
      {"17", "17"},
      {R"("17")", R"("17")"},  // nonebot2 matches only the decimal string
      {R"("abc")", R"("abc")"},
      {R"("007")", R"("007")"},
      {R"({"seq":3})", R"({"seq":3})"},
      {"4294967296", "4294967296"},
      {"1.50", "1.50"},
      {"null", "null"},
      {"true", "true"},
      {R"("a\nb\u00e9\/")", R"("a\nb\u00e9\/")"},
      {R"({ "seq" : [1, "]}"] })", R"({ "seq" : [1, "]}"] })"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // An empty echo builds a frame without the member, and echoJson then comes back empty too.
    const std::string frame = c.echo.empty()
                                  ? std::string(R"({"action":"get_version_info"})")
                                  : R"({"action":"get_version_info","echo":)" + c.echo + "}";
    const ActionRequest request = ReadActionRequest(frame);
    EXPECT_TRUE(request.isObject) << frame;
    EXPECT_EQ(request.echoJson, c.expected) << frame;
  }
}

// When the echo key is escaped, single-quoted or repeated, the value comes from the parsed
// document. A single-quoted value is therefore returned as a double-quoted JSON string.
TEST(ActionRequestTest, EchoWrittenInFormsTheScannerSkipsComesFromTheDocument) {
  const struct {
    std::string frame;
    std::string expected;
  } cases[] = {
      {R"({"action":"x","\u0065cho":5})", "5"},
      {R"({'action':'x','echo':'q'})", R"("q")"},
      {R"({"echo":1,"action":"x","echo":2})", "2"},  // the last one, as the document keeps
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadActionRequest(c.frame).echoJson, c.expected) << c.frame;
  }
}

TEST(ActionRequestTest, OnlyAJsonObjectIsARequest) {
  // Empty text, non-object JSON, a truncated object, text trailing an object and null all give
  // isObject false.
  for (const char* frame : {"", "abc", "[1]", R"("x")", "17", "{", R"({"a":1} x)", "null"}) {
    EXPECT_FALSE(ReadActionRequest(frame).isObject) << frame;
  }
}

TEST(ActionRequestTest, DeepNestingDoesNotExhaustTheStack) {
  // At 200000 levels of nesting the whole value must still come back, which one call per level
  // could overflow the stack on.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(RawMemberValue(R"({"echo":)" + deep + "}", "echo"), deep);
}

TEST(ActionReplyTest, EnvelopeMembersKeepTheirOrder) {
  JsonDocument data;
  data.Parse(R"({"a":1})");
  // Members are written as data, message, retcode and status, then clients only when
  // topLevelClients is set, and echo always last. Failed gives null data and retcode 100, and an
  // empty echo is written as "".
  EXPECT_EQ(BuildEnvelope(ActionReply::Ok(data), "17"),
            R"({"data":{"a":1},"message":"","retcode":0,"status":"ok","echo":17})");
  EXPECT_EQ(BuildEnvelope(ActionReply::Failed("why"), ""),
            R"({"data":null,"message":"why","retcode":100,"status":"failed","echo":""})");
  ActionReply clients = ActionReply::Ok(data);
  clients.topLevelClients = true;
  EXPECT_EQ(BuildEnvelope(clients, R"("e")"),
            R"({"data":{"a":1},"message":"","retcode":0,"status":"ok","clients":[],"echo":"e"})");
}

using ActionHandlerTest = ActionTest;

TEST_F(ActionHandlerTest, EveryEchoComesBackInTheAnswer) {
  // Every echo form from the reader tests comes back verbatim inside the handler's answer.
  for (const std::string echo :
       {"17", R"("17")", R"("abc")", R"("007")", R"({"seq":3})", "4294967296"}) {
    EXPECT_EQ(Act(R"({"action":"get_guild_channel_list","params":{},"echo":)" + echo + "}"),
              R"({"data":[],"message":"","retcode":0,"status":"ok","echo":)" + echo + "}");
  }
  // Without an echo the answer still carries "echo":"", so the member is never left out.
  EXPECT_EQ(Act(R"({"action":"get_guild_channel_list"})"),
            R"({"data":[],"message":"","retcode":0,"status":"ok","echo":""})");
}

// An unknown action is answered 1404 without touching the guild API, as the empty request list
// shows.
TEST_F(ActionHandlerTest, AnUnknownActionIsAnswered1404) {
  // Names are compared exactly.
  for (const char* action : {"GET_LOGIN_INFO", "get_login_info ", "", "send_like"}) {
    EXPECT_EQ(
        Act(std::string(R"({"action":")") + action + R"(","echo":5})"),
        R"({"data":null,"message":"unknown action","retcode":1404,"status":"failed","echo":5})")
        << action;
  }
  EXPECT_TRUE(guild.Requests().empty());
}

TEST_F(ActionHandlerTest, AFrameThatIsNoObjectIsAnswered1400) {
  // No echo can be read from these frames, so the answer's echo is empty.
  for (const char* frame : {"not json", "[1,2]", ""}) {
    EXPECT_EQ(Act(frame),
              R"({"data":null,"message":"the request is not a JSON object","retcode":1400,)"
              R"("status":"failed","echo":""})");
  }
  // The bracket after the log prefix holds the action name, empty here, and the raw frame follows
  // it.
  EXPECT_EQ(LogLines().front(), "收到调用action[]not json");
}

TEST_F(ActionHandlerTest, ADeeplyNestedFrameIsAnswered) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string answer = Act(R"({"action":"get_guild_channel_list","echo":)" + deep + "}");
  EXPECT_EQ(answer, R"({"data":[],"message":"","retcode":0,"status":"ok","echo":)" + deep + "}");
}

// A binary frame that is valid UTF-8 gets the same answer as the identical text frame.
TEST_F(ActionHandlerTest, BinaryFramesAreReadAsTheirText) {
  handler.HandleAction({MessageKind::Binary, R"({"action":"get_version_info","echo":1})"});
  handler.HandleAction({MessageKind::Text, R"({"action":"get_version_info","echo":1})"});
  const auto frames = onebot.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, frames[1].payload);
  EXPECT_NE(frames[0].payload.find(R"("status":"ok")"), std::string::npos);
  // Bytes that are no UTF-8 text are no action either.
  handler.HandleAction({MessageKind::Binary, "\xff\xfe{"});
  ASSERT_EQ(onebot.Frames().size(), 3u);
  EXPECT_NE(onebot.Frames()[2].payload.find(R"("retcode":1400)"), std::string::npos)
      << onebot.Frames()[2].payload;
}

TEST_F(ActionHandlerTest, TheRequestLineShowsTheFirst200BytesAtAWholeCharacter) {
  const std::string filler(300, 'x');
  Act(R"({"action":"get_guild_list","pad":")" + filler + R"("})");
  const std::string ascii = R"({"action":"get_guild_list","pad":")" + filler;
  // The frame is all ASCII here, so the log keeps exactly its first 200 bytes.
  EXPECT_EQ(LogLines().at(0), "收到调用action[get_guild_list]" + ascii.substr(0, 200));

  // 34 ASCII bytes, then three-byte characters: 200 bytes would end inside the 56th.
  const std::string wide = R"({"action":"get_guild_list","pad":")";
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "字";
  Act(wide + chinese + R"("})");
  // 34 + 55 × 3 = 199 bytes fit, and a 56th character would end at byte 202. The line therefore
  // keeps 55 characters, which is 165 bytes of chinese.
  EXPECT_EQ(LogLines().at(LogLines().size() - 3),
            "收到调用action[get_guild_list]" + wide + chinese.substr(0, 165));
}

// Four actions reach the guild API, the last one after the answer has changed to 401. Each request
// carries the full authorization, while the log shows it cut after the app id and no log line
// holds the token.
TEST_F(ActionHandlerTest, AuthorizationNeverReachesTheConsole) {
  Act(R"({"action":"send_guild_channel_msg","params":{"channel_id":"c1","message":"hi"},"echo":1})");
  Act(R"({"action":"set_group_ban","params":{"guild_id":"g","user_id":"u","duration":60},"echo":2})");
  Act(R"({"action":"get_group_list","echo":3})");
  AnswerGuild("401 Unauthorized", R"({"code":11241,"message":"wrong token"})");
  Act(R"({"action":"get_group_member_list","params":{"guild_id":"g"},"echo":4})");
  ASSERT_EQ(guild.Requests().size(), 4u);
  for (const auto& request : guild.Requests()) {
    EXPECT_EQ(request.Header("Authorization"), testing::kAuthorization) << request.head;
  }
  const auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SetRequestHeader[Authorization: Bot 102003***]"),
            lines.end());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(testing::kSecretToken), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace guild
