/*
 * Holds the lookups on recorded headers and post fields, and the default guilds, group and
 * one-to-one user that SimulatorConfig starts with. The defaults are built fresh on every call, so
 * each config gets its own copies to change.
 */
#include "sim/sim_types.h"

#include <strings.h>

namespace guild::sim {

std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // Comparing lengths first lets strncasecmp cover the whole name. The comparison ignores ASCII
    // letter case only, and the first matching header wins over any later duplicate.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> PostRecord::Field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    // Unlike FindHeader, the match is exact and case-sensitive. With duplicate names the first one
    // in body order is returned.
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<SimGuild> DefaultGuilds() {
  const std::string avatar = "https://thirdqq.qlogo.cn/g?b=oidb&k=x&s=0";
  // The second member matches ownerId. Members given no roles keep the default {"1"}, and members
  // given no joinedAt keep SimMember's default.
  SimGuild main{
      .id = "9876543210987654321",
      .name = "模拟频道",
      .icon = "https://groupprohead.gtimg.cn/9876543210987654321/40",
      .ownerId = "144115218677563301",
      .description = "guild-sim 的默认频道",
      .channels = {{"1234567", "闲聊"}, {"1234568", "公告"}},
      .members = {{.id = "144115218677563300", .username = "小明", .avatar = avatar},
                  {.id = "144115218677563301",
                   .username = "小红",
                   .avatar = avatar,
                   .roles = {"4"},
                   .joinedAt = "2025-06-01T09:30:00+08:00"},
                  {.id = "144115218677563302",
                   .username = "管理员",
                   .avatar = avatar,
                   .nick = "阿管",
                   .roles = {"1", "2"}}},
  };
  // No icon or description, so both stay empty strings.
  SimGuild second{
      .id = "1111111111111111111",
      .name = "第二频道",
      .ownerId = "144115218677563310",
      .channels = {{"7654321", "大厅"}},
      .members =
          {{.id = "144115218677563310", .username = "Alice", .avatar = avatar, .roles = {"4"}}},
  };
  return {main, second};
}

std::vector<SimGroup> DefaultGroups() {
  return {
      {.openid = "8B1F4C2E9A7D3E5F6C0B1A2D3E4F5A6B",
       .name = "模拟群",
       .memberOpenids = {"E4F5A6B7C8D9E0F1A2B3C4D5E6F7A8B9", "0A1B2C3D4E5F60718293A4B5C6D7E8F9"}}};
}

std::vector<std::string> DefaultC2cOpenids() {
  return {"7D3E5F6C0B1A2D3E4F5A6B8B1F4C2E9A"};
}

}  // namespace guild::sim
