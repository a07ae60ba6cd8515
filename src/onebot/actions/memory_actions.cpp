/*
 * Answers get_msg and delete_msg for messages the store keeps. FindMessageParam finds the message
 * named by params.message_id. ChatOf then places it as a guild channel message, a guild DM, a QQ
 * group message or a one-to-one chat message. GetMsg builds the OneBot message_type and ids from
 * that result. DeletePath chooses the REST route from it, and the store forgets the message only
 * after the guild accepts the delete.
 */
#include "onebot/actions/memory_actions.h"

#include "guild/guild_rest.h"
#include "onebot/actions/id_params.h"
#include "onebot/actions/message_memory.h"

namespace guild {
namespace {

// Echoes the message_id as the application sent it, so a number and a text id both show up
// unchanged in the error.
ActionReply UnknownMessage(const ActionRequest& request) {
  return ActionReply::Failed("unknown message_id " +
                             ParamAsGiven(request.document, "params.message_id") +
                             ": no message kept by this bridge has it");
}

// The chat outside guild channels a kept message belongs to; nullopt for a channel's. A DM
// kept as received names its author, one the bot posted names the user as its chat.
std::optional<ChatKind> ChatOf(const ActionContext& context, const StoredMessage& message) {
  // Both the author and the channel are tried as the DM partner. A DM counts only when that chat's
  // DM guild equals the message's guild, so a stale chat with the same user does not match.
  for (const std::string& user : {message.authorId, message.channelId}) {
    const std::optional<PrivateChat> chat = context.chats.PrivateChatWith(user);
    if (chat && chat->kind == ChatKind::kDirect && !message.guildId.empty() &&
        chat->dmGuildId == message.guildId) {
      return ChatKind::kDirect;
    }
  }
  if (context.chats.IsGroup(message.channelId)) return ChatKind::kGroup;
  if (context.chats.PrivateChatWith(message.channelId)) return ChatKind::kOneToOne;
  return std::nullopt;
}

}  // namespace

ActionReply GetMsg(const ActionContext& context, const ActionRequest& request) {
  const std::optional<StoredMessage> message = FindMessageParam(context, request.document);
  if (!message) return UnknownMessage(request);
  const bool numeric = UsesIdNumbers(context.config);
  JsonDocument data;
  data.Parse();
  data.SetLong("time", message->time);
  const std::optional<ChatKind> chat = ChatOf(context, *message);
  // Direct and one-to-one chats are "private". QQ groups, and every channel message when groupMode
  // is on, are "group" with the channel as group_id. All other messages are "guild".
  if (chat && *chat != ChatKind::kGroup) {
    data.SetText("message_type", "private");
  } else if (context.config.groupMode || chat) {
    data.SetText("message_type", "group");
    SetIdMember(data, "group_id", IdKind::kChannel, message->channelId, context.store, numeric);
  } else {
    data.SetText("message_type", "guild");
    data.SetText("guild_id", message->guildId);
    data.SetText("channel_id", message->channelId);
  }
  // message_id and real_id carry the same value in the link's id form.
  SetMessageId(context, data, "message_id", *message);
  SetMessageId(context, data, "real_id", *message);
  SetIdMember(data, "sender.user_id", IdKind::kUser, message->authorId, context.store, numeric);
  data.SetText("sender.nickname", message->authorName);
  JsonDocument delivered;
  // A kept message with no stored segment JSON falls back to its raw text. When the stored JSON
  // does not parse, no message member is set at all.
  if (message->message.empty()) {
    data.SetText("message", message->rawMessage);
  } else if (delivered.Parse(message->message)) {
    data.SetMemberDocument("", "message", delivered);
  }
  data.SetText("raw_message", message->rawMessage);
  return ActionReply::Ok(data);
}

namespace {

// Where a kept message is deleted: its channel, its DM's guild, or nowhere (QQ group and
// one-to-one messages cannot be deleted by a bot through this bridge).
std::optional<std::string> DeletePath(const ActionContext& context, const StoredMessage& message) {
  const std::string id = PathSegment(message.platformId);
  const std::optional<ChatKind> chat = ChatOf(context, message);
  if (!chat) {
    // Guild channel messages are deleted through their channel, with hidetip=false in the query.
    return "/channels/" + PathSegment(message.channelId) + "/messages/" + id + "?hidetip=false";
  }
  // DM messages are deleted under the DM's guild id rather than a channel.
  if (*chat == ChatKind::kDirect) return "/dms/" + PathSegment(message.guildId) + "/messages/" + id;
  return std::nullopt;
}

}  // namespace

ActionReply DeleteMsg(const ActionContext& context, const ActionRequest& request) {
  const std::optional<StoredMessage> message = FindMessageParam(context, request.document);
  if (!message) return UnknownMessage(request);
  const std::optional<std::string> path = DeletePath(context, *message);
  if (!path) {
    return ActionReply::Failed("messages of QQ groups and one-to-one chats cannot be deleted",
                               kRetcodeNotForThisChat);
  }
  const GuildReply reply = GuildDelete(context.config, GuildUrl(context.config, *path));
  if (!reply.accepted) return ActionReply::Failed(reply.reason);
  // The store forgets the message only after the guild accepted the delete, so a refused delete
  // leaves it findable.
  context.store.ForgetMessage(message->number);
  return ActionReply::Ok(JsonDocument());
}

}  // namespace guild
