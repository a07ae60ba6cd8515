#pragma once
// JSON texts of the scenes beyond guild channels (DMs, groups, one-to-one), written like the
// rest of platform_json: members in name order, HTML-safe escapes. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/sim_types.h"

namespace guild::sim {

// The "d" of a DIRECT_MESSAGE_CREATE; `message` has every default filled in, its guildId and
// channelId being the DM's own.
struct DirectMessageEvent {
  InjectedMessage message{};
  std::string joinedAt{};  // the author's membership of the source guild
  std::int64_t seq = 0;    // the message's number in the DM
  std::string timestamp{};
};
std::string DirectMessageData(const DirectMessageEvent& event);

// The "d" of a GROUP_AT_MESSAGE_CREATE or GROUP_MESSAGE_CREATE, and of a C2C_MESSAGE_CREATE.
std::string GroupMessageData(const InjectedMessage& message, std::string_view timestamp);
std::string C2cMessageData(const InjectedMessage& message, std::string_view timestamp);

// The answer to POST /users/@me/dms; the time is unix seconds as a string.
std::string DmSessionJson(std::string_view guildId, std::string_view channelId,
                          std::int64_t createTime);
// The answer to a message posted in a group or one-to-one.
std::string SentJson(std::string_view id, std::string_view timestamp);
// The answer to an upload.
std::string UploadedJson(std::string_view fileUuid, std::string_view fileInfo, std::int64_t ttl);

}  // namespace guild::sim
