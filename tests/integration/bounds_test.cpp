// The running program against an application that stops reading: its memory stays within
// the link's budget, the gateway side goes on, and the application gets the newest events
// once it reads again.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "json/json_document.h"
#include "support/process_status.h"

namespace guild {
namespace {

using namespace testing::bridge;

TEST_F(BridgeTest, AnApplicationThatStopsReadingCostsNoMoreThanTheLinkBudget) {
  // 14-16 MB of events against a budget of 1 MiB, more than the sockets' buffers hold too.
  // Small ones, so that what the store keeps of them stays small beside the budget; fewer,
  // larger ones where sanitizers slow the program and memory is not measured.
  const int kEvents = testing::kSanitized ? 6000 : 20000;
  const std::string padding(testing::kSanitized ? 2000 : 0, 'x');
  const auto text = [&](int n) { return "flood " + std::to_string(n) + " " + padding; };
  // A slow (sanitized) build may take a minute over the flood: the gateway's acks, queued
  // behind it, and the paused application must not be taken for dead meanwhile.
  sim::SimulatorConfig config;
  config.heartbeatInterval = 5000;
  StartSimulator(std::move(config));
  StartProgram(application.Url("/"), {},
               {"GUILD_ONEBOT_LINK_BYTES=1048576", "GUILD_ONEBOT_STALLED_SECONDS=600"});
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(simulator->WaitForGatewayConnections(1, kWait, true));
  connection->SetReading(false);
  const long rssBefore = testing::ProcessStatusNumber(program->Pid(), "VmRSS");
  for (int n = 0; n < kEvents; ++n) {
    simulator->InjectMessage({.content = text(n)});
  }
  ASSERT_TRUE(program->WaitForOutput(text(kEvents - 1), 180s));
  const long rssGrowth = testing::ProcessStatusNumber(program->Pid(), "VmRSS") - rssBefore;
  if (!testing::kSanitized) {
    EXPECT_LT(rssGrowth, 16 * 1024) << "KiB";
  }
  const std::size_t heartbeats = simulator->Heartbeats().size();
  EXPECT_TRUE(simulator->WaitForHeartbeats(heartbeats + 2, 30s)) << "the gateway stalled";

  connection->SetReading(true);
  std::vector<std::string> received;
  const std::string last = text(kEvents - 1);
  while (received.empty() || received.back() != last) {
    const auto event = NextMatching(*connection, IsMessageEvent);
    ASSERT_TRUE(event) << "received " << received.size();
    received.push_back(event->GetText("raw_message"));
  }
  EXPECT_LT(received.size(), static_cast<std::size_t>(kEvents));
  ASSERT_TRUE(program->WaitForOutput("application link: the peer did not keep up; ", kWait))
      << program->Output().substr(program->Output().size() - 3000);
  std::this_thread::sleep_for(1500ms);
  const std::string output = program->Output();
  std::size_t lines = 0;
  for (std::size_t at = output.find("did not keep up"); at != std::string::npos;
       at = output.find("did not keep up", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << "one line for the spell, never one per event";
}

TEST_F(BridgeTest, AHugeFrameFromEitherSideEndsThatLinkAndItComesBack) {
  const std::string huge(100 << 20, 'x');
  // The simulator acks no heartbeat while it writes the frame: on a loaded machine that may
  // outlast two short intervals, and the lost acks would end the link before the limit does.
  sim::SimulatorConfig config;
  config.heartbeatInterval = 30000;
  StartSimulator(std::move(config));
  StartProgram(application.Url("/"));
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(simulator->WaitForGatewayConnections(1, kWait, true));

  simulator->SendGatewayFrame(huge);
  ASSERT_TRUE(program->WaitForOutput("gateway closed: no close code (", kWait))
      << program->Output();
  const auto resumes = simulator->WaitForResumes(1, kWait);
  ASSERT_TRUE(resumes) << program->Output();
  EXPECT_TRUE(resumes->back().accepted);

  connection->SendText(huge);
  auto again = application.WaitForConnection(1, kWait);
  ASSERT_NE(again, nullptr) << program->Output();
  ASSERT_TRUE(program->WaitForOutput("私域机器人连接成功", kWait, 2));
  simulator->InjectMessage({.content = "after the huge frames"});
  const auto event = NextMatching(*again, IsMessageEvent);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->GetText("raw_message"), "after the huge frames");
}

TEST_F(BridgeTest, AStopEndsTheProgramSoonWhileAGuildRequestHangs) {
  StartSimulator();
  simulator->StallRest(1, "/channels");
  StartProgram(application.Url("/"), {"1"});
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  connection->SendText(
      R"({"action":"send_group_msg","params":{"group_id":"1234567","message":"hi"},"echo":1})");
  const auto posted = [&] {
    for (const auto& request : simulator->Requests()) {
      if (request.method == "POST" && request.target.starts_with("/channels/")) return true;
    }
    return false;
  };
  for (int waited = 0; waited < 500 && !posted(); ++waited) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(posted()) << program->Output();
  program->Signal(SIGTERM);
  // The guild would keep the request for ever; the program does not wait for it.
  EXPECT_EQ(program->Wait(7s), 0) << program->Output();
  program.reset();
}

TEST_F(BridgeTest, AHangingSendTimesOutWhileLookupsGoOn) {
  StartSimulator();
  simulator->StallRest(1, "/channels");
  StartProgram(application.Url("/"), {"1"}, {"GUILD_ONEBOT_ACTION_SECONDS=2"});
  auto connection = AwaitApplication();
  ASSERT_NE(connection, nullptr);
  connection->SendText(
      R"({"action":"send_group_msg","params":{"group_id":"1234567","message":"hi"},"echo":"send"})");
  connection->SendText(R"({"action":"get_login_info","echo":"login"})");
  const auto answerTo = [](const std::string& echo) {
    return [echo](const JsonDocument& doc) { return doc.GetText("echo") == echo; };
  };
  const auto login = NextMatching(*connection, answerTo("login"));
  ASSERT_TRUE(login) << program->Output();
  EXPECT_EQ(login->GetText("status"), "ok");
  const auto send = NextMatching(*connection, answerTo("send"));
  ASSERT_TRUE(send) << program->Output();
  EXPECT_EQ(send->GetText("status"), "failed");
  EXPECT_EQ(send->GetLong("retcode"), 100);
  EXPECT_EQ(send->GetText("message"), "timeout");
  // The stalled post was the only one; the abandoned action posts nothing later.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(simulator->Posts().empty());
}

}  // namespace
}  // namespace guild
