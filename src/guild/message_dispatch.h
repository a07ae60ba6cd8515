#pragma once
// The dispatches that carry a message for the application, from every scene: guild
// channels (MESSAGE_CREATE, and AT_MESSAGE_CREATE for public-domain bots), guild direct
// messages, QQ groups (@-messages, and every message where the group allows it) and
// one-to-one chats.

#include <string_view>

namespace guild {

inline bool IsMessageDispatch(std::string_view type) {
  return type == "MESSAGE_CREATE" || type == "AT_MESSAGE_CREATE" ||
         type == "DIRECT_MESSAGE_CREATE" || type == "GROUP_AT_MESSAGE_CREATE" ||
         type == "GROUP_MESSAGE_CREATE" || type == "C2C_MESSAGE_CREATE";
}

}  // namespace guild
