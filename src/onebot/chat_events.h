#pragma once
// Messages from the chats outside guild channels, as the OneBot events applications know:
// a guild direct message and a one-to-one message become private message events ("friend"),
// a QQ group message a group message event whose group is the group's openid (its number
// in the numeric form).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_document.h"
#include "onebot/event_translation.h"
#include "state/chat_scenes.h"
#include "state/store.h"

namespace guild {

// The chat a message dispatch comes from; nullopt for a guild channel's and for anything
// that is no message.
std::optional<ChatKind> ChatKindOf(std::string_view dispatchType);

struct TranslatedChatMessage {
  TranslatedMessage message;  // channelId: the chat's id; guildId: a DM's own guild
  ChatKind kind = ChatKind::kOneToOne;
  std::string chatId;  // DM: the author's id; group: its openid; one-to-one: the user's openid
};

TranslatedChatMessage TranslateChatMessage(const JsonDocument& payload, ChatKind kind,
                                           const TranslationModes& modes, const std::string& selfId,
                                           std::int64_t now, std::int32_t messageSeq, Store& store);

}  // namespace guild
