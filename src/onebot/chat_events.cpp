/*
 * Maps direct, QQ group and one-to-one message dispatches to a ChatKind and translates their
 * payloads. The ids are read per kind, and a console line is added. StoredReceived then records
 * the message, and WriteChatEvent builds the event that guild messages in group mode also use. The
 * TranslatedChatMessage carries the kind and the chat id beside the shared result.
 */
#include "onebot/chat_events.h"

namespace guild {
namespace {

// The first of the paths that holds a text.
std::string FirstText(const JsonDocument& payload, std::initializer_list<const char*> paths) {
  // The first path with a non-empty text wins; when all are empty the result is "".
  for (const char* path : paths) {
    std::string text = payload.GetText(path);
    if (!text.empty()) return text;
  }
  return "";
}

}  // namespace

std::optional<ChatKind> ChatKindOf(std::string_view dispatchType) {
  if (dispatchType == "DIRECT_MESSAGE_CREATE") return ChatKind::kDirect;
  // Both group dispatch types translate the same way.
  if (dispatchType == "GROUP_AT_MESSAGE_CREATE" || dispatchType == "GROUP_MESSAGE_CREATE") {
    return ChatKind::kGroup;
  }
  if (dispatchType == "C2C_MESSAGE_CREATE") return ChatKind::kOneToOne;
  // Guild channel messages and non-message dispatches both land here.
  return std::nullopt;
}

TranslatedChatMessage TranslateChatMessage(const JsonDocument& payload, ChatKind kind,
                                           const TranslationModes& modes, const std::string& selfId,
                                           std::int64_t now, std::int32_t messageSeq,
                                           Store& store) {
  TranslatedChatMessage chat;
  chat.kind = kind;
  TranslatedMessage& out = chat.message;
  out.messageId = payload.GetText("d.id");
  // The platform leaves the blank where a group member's @ of the bot stood.
  const MessageContent message =
      ReadMessageContent(payload, /*dropLeadingBlanks=*/kind == ChatKind::kGroup);
  out.moderationExempt = message.moderationExempt;
  std::string authorId;
  std::string nickname;
  if (kind == ChatKind::kDirect) {
    authorId = payload.GetText("d.author.id");
    // Only direct messages read a nickname; group and one-to-one messages pass "".
    nickname = ReadText(payload, "d.author.username");
    // A DM's chat id is its author, while channelId stays the DM channel used for replies.
    chat.chatId = authorId;
    out.channelId = payload.GetText("d.channel_id");
    out.guildId = payload.GetText("d.guild_id");
    out.consoleLines.push_back("[频道私信]user_id[" + authorId + "]guild_id[" + out.guildId +
                               "]src_guild_id[" + payload.GetText("d.src_guild_id") +
                               "]:" + message.plain);
  } else if (kind == ChatKind::kGroup) {
    authorId = FirstText(payload, {"d.author.member_openid", "d.author.id"});
    // A group's openid serves both as the chat id and as the channel that replies go to.
    chat.chatId = FirstText(payload, {"d.group_openid", "d.group_id"});
    out.channelId = chat.chatId;
    out.consoleLines.push_back("[QQ群消息]group_openid[" + chat.chatId + "]member_openid[" +
                               authorId + "]:" + message.plain);
  } else {
    authorId = FirstText(payload, {"d.author.user_openid", "d.author.id"});
    chat.chatId = authorId;
    out.channelId = authorId;
    out.consoleLines.push_back("[QQ单聊消息]user_openid[" + authorId + "]:" + message.plain);
  }
  // Needs the ids set above, and must precede WriteChatEvent, which reads out.stored.number in the
  // numeric form.
  out.stored = StoredReceived(out, authorId, nickname, now, store);
  const std::string avatar = ReadText(payload, "d.author.avatar");
  // A non-empty groupId gives the group form with sub_type "normal", an empty one the private
  // "friend" form. The view points into chat.chatId, which outlives the call.
  WriteChatEvent({.message = message,
                  .groupId = kind == ChatKind::kGroup ? std::string_view(chat.chatId) : "",
                  .authorId = authorId,
                  .nickname = nickname,
                  .avatar = avatar},
                 modes, selfId, now, messageSeq, store, out);
  return chat;
}

}  // namespace guild
