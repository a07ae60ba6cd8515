// The OneBot link across the application's restarts: answers stay with the connection their
// request came on, every new link starts with its meta events, the bot keeps one identity,
// and the application's own close and binary frames are understood.

#include "bridge_fixture.h"

namespace guild::testing::bridge {
namespace {

using namespace std::chrono_literals;

std::string EchoOf(const std::string& frame) {
  JsonDocument doc;
  doc.Parse(frame);
  return doc.GetText("echo");
}

TEST_F(BridgeTest, AnApplicationThatRestartsGetsNoneOfTheOldAnswersAndItsLifecycleFirst) {
  StartSimulator();
  auto away = std::make_unique<WsTestServer>();
  StartProgram(away->Url("/"), {}, {"GUILD_ONEBOT_ACTION_SECONDS=2"});
  auto first = away->WaitForConnection(0, kWait);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(program->WaitForOutput("私域机器人连接成功", kWait));
  simulator->StallRest(1000, "/channels/");
  for (int i = 1; i <= 50; ++i) {
    first->SendText(R"({"action":"send_guild_channel_msg","params":{"guild_id":)"
                    R"("9876543210987654321","channel_id":"1234567","message":"m"},"echo":)" +
                    std::to_string(i) + "}");
  }
  // Frames are taken in order: once this lookup is answered all 50 are queued, to one
  // channel one after another behind the first, which waits on the guild.
  first->SendText(R"({"action":"get_login_info","echo":"marker"})");
  ASSERT_TRUE(NextMatching(
      *first, [](const JsonDocument& doc) { return doc.GetText("echo") == "marker"; }));
  const unsigned short port = away->Port();
  first.reset();  // the connection goes with its server
  away.reset();
  ASSERT_TRUE(program->WaitForOutput("application link ", kWait));
  away = std::make_unique<WsTestServer>("", "", port);
  auto second = away->WaitForConnection(0, kWait);
  ASSERT_NE(second, nullptr);

  const auto opening = second->NextFrame(kWait);
  ASSERT_TRUE(opening);
  JsonDocument meta;
  meta.Parse(opening->payload);
  EXPECT_EQ(meta.GetText("post_type"), "meta_event") << opening->payload;
  second->SendText(R"({"action":"get_login_info","echo":"new"})");
  // The old actions time out in the queue meanwhile; none of it may reach this link.
  // Each is either answered "timeout" where the old link was (dropped there) or, when a
  // worker takes it up, given up before it begins.
  const auto settled = [&] {
    const std::string output = program->Output();
    std::size_t count = 0;
    for (const char* line : {"action timed out: ", "action dropped: "}) {
      for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
        ++count;
      }
    }
    return count;
  };
  for (int i = 0; i < 150 && settled() < 50; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(settled(), 50u) << program->Output();
  std::this_thread::sleep_for(1s);
  bool answeredNew = false;
  while (const auto frame = second->NextFrame(200ms)) {
    const std::string echo = EchoOf(frame->payload);
    EXPECT_TRUE(echo.empty() || echo == "new") << frame->payload;
    answeredNew = answeredNew || echo == "new";
  }
  EXPECT_TRUE(answeredNew);
  // Only the actions already under way (one per worker) reached the guild.
  const auto requests = simulator->Requests();
  EXPECT_LE(std::count_if(requests.begin(), requests.end(),
                          [](const auto& request) { return request.method == "POST"; }),
            4);
}

struct IdentityCase {
  const char* name;
  const char* path;
  std::vector<std::string> arguments;
};

class IdentityTest : public BridgeTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, TheBotIsOneIdentityOnEveryLinkOfARun) {
  StartProgram(application.Url(GetParam().path), GetParam().arguments);
  std::vector<std::string> selfIds;
  std::string loginId;
  for (std::size_t link = 0; link < 4; ++link) {
    auto connection = application.WaitForConnection(link, kWait);
    ASSERT_NE(connection, nullptr) << program->Output();
    selfIds.push_back(connection->Header("X-Self-ID").value_or(""));
    connection->SendText(R"({"action":"get_login_info","echo":9})");
    const auto answer = NextMatching(
        *connection, [](const JsonDocument& doc) { return doc.GetText("echo") == "9"; });
    ASSERT_TRUE(answer);
    if (link == 0) loginId = answer->GetText("data.user_id");
    EXPECT_EQ(answer->GetText("data.user_id"), loginId);
    connection->Close();
    EXPECT_TRUE(connection->WaitClosed(kWait));
  }
  for (const std::string& id : selfIds) EXPECT_EQ(id, loginId) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Modes, IdentityTest,
                         ::testing::Values(IdentityCase{"Plain", "/", {}},
                                           IdentityCase{"Nonebot2", "/onebot/v11/ws", {}},
                                           IdentityCase{"Nonebot2Group", "/onebot/v11/ws", {"1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, TheApplicationsCloseIsAnsweredAndABinaryActionIsRead) {
  StartProgram(application.Url("/"));
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  connection->SendBinary(R"({"action":"get_login_info","echo":"bin"})");
  const auto answer = NextMatching(
      *connection, [](const JsonDocument& doc) { return doc.GetText("echo") == "bin"; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetText("status"), "ok");
  connection->Close();
  ASSERT_TRUE(connection->WaitClosed(kWait));
  for (int i = 0; i < 500 && !connection->CloseFrameReceived(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(connection->CloseFrameReceived());
  // The link thread (every 200 ms here) finds the application again at once.
  EXPECT_NE(application.WaitForConnection(1, 2s), nullptr);
}

TEST_F(BridgeTest, AGuildAnswerThatIsNoJsonIsAFailureAfterOneRequest) {
  StartProgram(application.Url("/"));
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  simulator->FailRest(200, "OK", 1, "/channels/");
  connection->SendText(R"({"action":"send_guild_channel_msg","params":{"guild_id":)"
                       R"("9876543210987654321","channel_id":"1234567","message":"m"},"echo":5})");
  const auto answer =
      NextMatching(*connection, [](const JsonDocument& doc) { return doc.GetText("echo") == "5"; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetText("status"), "failed");
  EXPECT_NE(answer->GetText("message").find("names no message id"), std::string::npos);
  const auto requests = simulator->Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& request) { return request.method == "POST"; }),
            1);
}

}  // namespace
}  // namespace guild::testing::bridge
