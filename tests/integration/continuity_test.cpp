// Nothing lost across the routine disconnects, seen from outside the running program: the
// gateway's drops, closes and requests (resume or identify anew, or stop for good), a link
// gone silent, and an application that restarts.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "json/json_document.h"

namespace guild {
namespace {

using namespace testing::bridge;

class ContinuityTest : public BridgeTest {
 protected:
  // Started with the application up and the gateway identified.
  std::shared_ptr<testing::WsTestConnection> Running(std::vector<std::string> environment = {}) {
    StartProgram(application.Url("/"), {}, std::move(environment));
    auto connection = AwaitApplication();
    EXPECT_TRUE(simulator->WaitForGatewayConnections(1, kWait, true));
    return connection;
  }

  // Injects messages "<prefix>0".."<prefix>N-1" (by whatever connection the sim has).
  void Inject(const std::string& prefix, int count) {
    for (int n = 0; n < count; ++n) {
      simulator->InjectMessage({.content = prefix + std::to_string(n)});
    }
  }

  // The texts of the next `count` message events on `connection`, in the order received.
  std::vector<std::string> NextMessages(testing::WsTestConnection& connection, int count) {
    std::vector<std::string> texts;
    for (int n = 0; n < count; ++n) {
      const auto event = NextMatching(connection, IsMessageEvent);
      if (!event) break;
      texts.push_back(event->GetText("raw_message"));
    }
    return texts;
  }

  // Message texts up to and with `last`.
  std::vector<std::string> MessagesUntil(testing::WsTestConnection& connection,
                                         const std::string& last) {
    std::vector<std::string> texts;
    while (texts.size() < 100 && (texts.empty() || texts.back() != last)) {
      const auto event = NextMatching(connection, IsMessageEvent);
      if (!event) break;
      texts.push_back(event->GetText("raw_message"));
    }
    return texts;
  }

  static std::vector<std::string> Numbered(const std::string& prefix, int count) {
    std::vector<std::string> texts;
    for (int n = 0; n < count; ++n) texts.push_back(prefix + std::to_string(n));
    return texts;
  }

  // No further message event arrives within a second (heartbeats may).
  static bool NothingMore(testing::WsTestConnection& connection) {
    const auto end = std::chrono::steady_clock::now() + 1s;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      auto frame =
          connection.NextFrame(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
      if (!frame) return true;
      JsonDocument doc;
      doc.Parse(frame->payload);
      if (IsMessageEvent(doc)) return false;
    }
    return true;
  }
};

// How the gateway ends a connection, and whether the bot picks the session up again.
struct OutageCase {
  const char* name;
  std::function<void(sim::GuildSimulator&)> cut;
  bool resumed;
  std::string line;
};

class GatewayOutageTest : public ContinuityTest,
                          public ::testing::WithParamInterface<OutageCase> {};

TEST_P(GatewayOutageTest, MessagesOfTheOutageArriveOnceInOrder) {
  const OutageCase& c = GetParam();
  auto connection = Running();
  ASSERT_NE(connection, nullptr);
  Inject("before ", 2);
  ASSERT_EQ(NextMessages(*connection, 2), Numbered("before ", 2));
  c.cut(*simulator);
  Inject("during ", 3);
  ASSERT_TRUE(program->WaitForOutput(c.line, kWait)) << program->Output();
  if (c.resumed) {
    const auto resumes = simulator->WaitForResumes(1, kWait);
    ASSERT_TRUE(resumes) << program->Output();
    EXPECT_TRUE(resumes->back().accepted);
    EXPECT_EQ(simulator->Identifies().size(), 1u);
    EXPECT_EQ(NextMessages(*connection, 3), Numbered("during ", 3));
  } else {
    // The session is gone and its messages with it; the new one carries on.
    ASSERT_TRUE(simulator->WaitForIdentify(2, kWait)) << program->Output();
  }
  ASSERT_TRUE(simulator->WaitForGatewayConnections(1, kWait, true));
  Inject("after ", 2);
  EXPECT_EQ(NextMessages(*connection, 2), Numbered("after ", 2));
  EXPECT_TRUE(NothingMore(*connection));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GatewayOutageTest,
    ::testing::Values(
        OutageCase{"Drop", [](sim::GuildSimulator& sim) { sim.DropGateway(); }, true,
                   "gateway closed: no close code ("},
        OutageCase{"Close4009", [](sim::GuildSimulator& sim) { sim.CloseGateway(4009); }, true,
                   "gateway closed: 4009 (connection expired); resuming\n"},
        OutageCase{"Reconnect", [](sim::GuildSimulator& sim) { sim.RequestReconnect(); }, true,
                   "gateway: the gateway asked for a new connection (op 7); resuming\n"},
        OutageCase{"InvalidSession", [](sim::GuildSimulator& sim) { sim.InvalidateSession(false); },
                   false, "gateway: the gateway refused the session (op 9); identifying anew\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ContinuityTest, ASilentGatewayIsResumedWithinThreeIntervals) {
  auto connection = Running();
  ASSERT_NE(connection, nullptr);
  simulator->SetHeartbeatAcks(false);
  // Heartbeats every second: given up after two without an ack, then a try within a second.
  ASSERT_TRUE(program->WaitForOutput("gateway: no heartbeat ack for 2000 ms; resuming\n", kWait))
      << program->Output();
  simulator->SetHeartbeatAcks(true);
  const auto resumes = simulator->WaitForResumes(1, kWait);
  ASSERT_TRUE(resumes) << program->Output();
  EXPECT_TRUE(resumes->back().accepted);
  Inject("after ", 1);
  EXPECT_EQ(NextMessages(*connection, 1), Numbered("after ", 1));
}

struct FatalCase {
  const char* name;
  std::string token;
  std::uint16_t closeCode;  // sent once the bot runs; 0: none
  std::string line;         // before "; reconnecting cannot mend this; the program stops"
  std::size_t identifies;
};

class FatalCloseTest : public ContinuityTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalCloseTest, EndsTheProgramWithExitCodeOne) {
  const FatalCase& c = GetParam();
  token = c.token;
  StartProgram(application.Url("/"));
  if (c.closeCode != 0) {
    ASSERT_TRUE(simulator->WaitForGatewayConnections(1, kWait, true)) << program->Output();
    simulator->CloseGateway(c.closeCode);
  }
  EXPECT_EQ(program->Wait(kWait), 1) << program->Output();
  const std::string output = program->Output();
  EXPECT_NE(output.find(c.line + "; reconnecting cannot mend this; the program stops\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(simulator->Identifies().size(), c.identifies) << "nothing is tried after the end";
  program.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FatalCloseTest,
    ::testing::Values(
        FatalCase{"WrongFixedToken", "wrong-token", 0,
                  "gateway lookup refused: code 11241 (wrong token)", 0},
        FatalCase{"FixedTokenRefused", "sim-token", 4004, "gateway closed: 4004 (token refused)",
                  1},
        FatalCase{"Delisted", "sim-token", 4914,
                  "gateway closed: 4914 (bot delisted: only the sandbox may connect)", 1},
        FatalCase{"Banned", "sim-token", 4915, "gateway closed: 4915 (bot banned)", 1}),
    [](const auto& info) { return info.param.name; });

// The application goes away (its port refuses), messages arrive meanwhile, and it comes back
// on the same port.
class ApplicationOutageTest : public ContinuityTest {
 protected:
  std::shared_ptr<testing::WsTestConnection> RestartedAfter(int messages,
                                                            std::vector<std::string> environment) {
    away = std::make_unique<testing::WsTestServer>();
    StartProgram(away->Url("/"), {}, std::move(environment));
    if (away->WaitForConnection(0, kWait) == nullptr) return nullptr;
    if (!simulator->WaitForGatewayConnections(1, kWait, true)) return nullptr;
    const unsigned short port = away->Port();
    away.reset();
    // Events handed to a link the program does not yet know is gone are lost with it.
    if (!program->WaitForOutput("application link ", kWait)) return nullptr;
    Inject("away ", messages);
    // Each message is on the console once the program has handled it.
    if (!program->WaitForOutput("away " + std::to_string(messages - 1), kWait)) return nullptr;
    away = std::make_unique<testing::WsTestServer>("", "", port);
    auto connection = away->WaitForConnection(0, kWait);
    // Accepted here before the program knows it is connected; new events wait until it does.
    if (!program->WaitForOutput("私域机器人连接成功", kWait, 2)) return nullptr;
    return connection;
  }

  std::unique_ptr<testing::WsTestServer> away;
};

TEST_F(ApplicationOutageTest, GetsTheEventsOfItsOutageRightAfterItsLifecycleEvent) {
  auto connection = RestartedAfter(3, {});
  ASSERT_NE(connection, nullptr) << program->Output();
  const auto heartbeat = NextText(*connection);
  const auto lifecycle = NextText(*connection);
  ASSERT_TRUE(heartbeat && lifecycle);
  EXPECT_NE(lifecycle->find(R"("meta_event_type": "lifecycle")"), std::string::npos) << *lifecycle;
  Inject("back ", 1);
  std::vector<std::string> expected = Numbered("away ", 3);
  expected.push_back("back 0");
  EXPECT_EQ(NextMessages(*connection, 4), expected);
  EXPECT_TRUE(NothingMore(*connection));
  EXPECT_TRUE(
      program->WaitForOutput("application back: 3 events kept while it was away sent, 0 "
                             "dropped",
                             kWait));
}

TEST_F(ApplicationOutageTest, ABoundThatIsHitKeepsTheNewestAndSaysHowManyWereDropped) {
  // Each event is several hundred bytes: not all five fit.
  auto connection = RestartedAfter(5, {"GUILD_ONEBOT_BUFFER_BYTES=2000"});
  ASSERT_NE(connection, nullptr) << program->Output();
  ASSERT_TRUE(program->WaitForOutput("application back: ", kWait));
  Inject("back ", 1);
  std::vector<std::string> kept = MessagesUntil(*connection, "back 0");
  ASSERT_GE(kept.size(), 2u);
  kept.pop_back();
  // The newest, in order.
  const std::vector<std::string> all = Numbered("away ", 5);
  EXPECT_EQ(kept, std::vector<std::string>(all.end() - kept.size(), all.end()));
  const std::size_t dropped = 5 - kept.size();
  EXPECT_GT(dropped, 0u);
  EXPECT_TRUE(program->WaitForOutput("application back: " + std::to_string(kept.size()) +
                                         " events kept while it was away sent, " +
                                         std::to_string(dropped) + " dropped",
                                     kWait))
      << program->Output();
}

TEST_F(ApplicationOutageTest, NoBufferLosesTheEventsOfTheOutage) {
  auto connection = RestartedAfter(2, {"GUILD_ONEBOT_BUFFER_BYTES=0"});
  ASSERT_NE(connection, nullptr) << program->Output();
  Inject("back ", 1);
  EXPECT_EQ(MessagesUntil(*connection, "back 0"), Numbered("back ", 1));
}

}  // namespace
}  // namespace guild
