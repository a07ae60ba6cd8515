#include "sim/platform_state.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "json/json_document.h"

namespace guild::sim {
namespace {

// The platform's user ids share their first nine digits, so an adapter that keeps only a
// prefix of an id mixes users up; made-up ids must give it the same chance to.
TEST(PlatformStateIds, DefaultUsersAndAuthorsHaveThePlatformsIdShape) {
  const std::regex shape("144115218[0-9]{9,10}");
  std::set<std::string> ids;
  std::size_t members = 0;
  for (const auto& guild : DefaultGuilds()) {
    for (const auto& member : guild.members) {
      EXPECT_TRUE(std::regex_match(member.id, shape)) << member.id;
      ids.insert(member.id);
      ++members;
    }
  }
  EXPECT_GE(members, 2u);
  EXPECT_EQ(ids.size(), members);

  SimulatorConfig config;
  config.guilds.push_back({.id = "2222222222222222222",
                           .channels = {{"7777777", "机器人"}},
                           .members = {{.id = "2000", .bot = true}}});
  PlatformState state(config);
  const InjectedMessage defaulted[] = {
      {},
      {.channelId = "7654321"},
      {.channelId = "7777777"},               // a guild with nobody but bots
      {.channelId = "555", .guildId = "42"},  // a guild the configuration does not name
  };
  for (const auto& message : defaulted) {
    JsonDocument data;
    ASSERT_TRUE(data.Parse(state.PrepareMessage(message).data));
    EXPECT_TRUE(std::regex_match(data.GetText("author.id"), shape))
        << message.channelId << ": " << data.GetText("author.id");
  }

  JsonDocument given;
  ASSERT_TRUE(given.Parse(state.PrepareMessage({.authorId = "5550001"}).data));
  EXPECT_EQ(given.GetText("author.id"), "5550001");
}

}  // namespace
}  // namespace guild::sim
