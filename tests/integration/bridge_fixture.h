#pragma once
// The running program between the simulated guild platform and a fake OneBot application,
// for the integration tests.

#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_document.h"
#include "sim/guild_simulator.h"
#include "support/subprocess.h"
#include "support/ws_test_server.h"

namespace guild::testing::bridge {

using namespace std::chrono_literals;

constexpr auto kWait = 15s;
inline const std::string kSelfId = "1234567890123";

inline std::optional<std::string> NextText(testing::WsTestConnection& connection) {
  auto frame = connection.NextFrame(kWait);
  if (!frame) return std::nullopt;
  return frame->payload;
}

// Frames until one satisfies `wanted`; meta heartbeats and the like are skipped.
inline std::optional<JsonDocument> NextMatching(
    testing::WsTestConnection& connection, const std::function<bool(const JsonDocument&)>& wanted) {
  for (int skipped = 0; skipped < 200; ++skipped) {
    auto text = NextText(connection);
    if (!text) return std::nullopt;
    JsonDocument doc;
    doc.Parse(*text);
    if (wanted(doc)) return doc;
  }
  return std::nullopt;
}

inline bool IsMessageEvent(const JsonDocument& doc) {
  return doc.GetText("post_type") == "message";
}

class BridgeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (program) {
      program->Signal(SIGTERM);
      program->Wait(kWait);
    }
  }

  void StartSimulator(sim::SimulatorConfig config = {}) {
    // Heartbeats every second unless a test asks otherwise, so tests see them soon and a
    // lost ack is noticed.
    if (config.heartbeatInterval == sim::SimulatorConfig{}.heartbeatInterval) {
      config.heartbeatInterval = 1000;
    }
    simulator = std::make_unique<sim::GuildSimulator>(std::move(config));
    ASSERT_TRUE(simulator->Start());
  }

  void StartProgram(const std::string& onebotUrl, std::vector<std::string> extraArguments = {},
                    std::vector<std::string> environment = {}) {
    if (!simulator) StartSimulator();
    std::vector<std::string> arguments{onebotUrl, "102003", token};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    environment.push_back("GUILD_ONEBOT_API_BASE=" + simulator->BaseUrl());
    environment.push_back("GUILD_ONEBOT_PROFILE_BASE=http://127.0.0.1:9");
    environment.push_back("GUILD_ONEBOT_LINK_PERIOD_MS=200");
    // Nothing of a test outlives it unless the test names a store file.
    const bool storeNamed =
        std::any_of(environment.begin(), environment.end(),
                    [](const auto& pair) { return pair.starts_with("GUILD_ONEBOT_DB="); });
    if (!storeNamed) environment.push_back("GUILD_ONEBOT_DB=:memory:");
    program = std::make_unique<testing::Subprocess>(GUILD_ONEBOT_EXE, arguments, environment);
    ASSERT_TRUE(program->Started());
  }

  // OneBot connection `index`, once the program has it up.
  std::shared_ptr<testing::WsTestConnection> AwaitApplication(std::size_t index = 0) {
    auto connection = application.WaitForConnection(index, kWait);
    EXPECT_NE(connection, nullptr) << program->Output();
    EXPECT_TRUE(program->WaitForOutput("私域机器人连接成功", kWait, index + 1));
    return connection;
  }

  std::string token = "sim-token";
  std::unique_ptr<sim::GuildSimulator> simulator;
  testing::WsTestServer application;
  std::unique_ptr<testing::Subprocess> program;
};

}  // namespace guild::testing::bridge
