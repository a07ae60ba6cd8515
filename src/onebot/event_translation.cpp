/*
 * Builds the OneBot message events for guild MESSAGE_CREATE dispatches. TranslateMessageCreate
 * reads ids and content and records the message through StoredReceived. Without group mode it
 * emits the fixed guild form from GuildEvent. Otherwise it calls WriteChatEvent, which chat_events
 * also uses. Store is consulted for message numbers and, in the numeric form, for integer ids. The
 * events are written through a chained JsonBuilder whose members appear in call order.
 */
#include "onebot/event_translation.h"

#include <array>

#include "core/text_to_int.h"
#include "json/json_builder.h"
#include "util/text.h"
#include "util/unicode.h"

namespace guild {
namespace {

// A user id as the form sends it: the store's number in the numeric form, else the text.
void UserIdMember(JsonBuilder& event, std::string_view name, std::string_view id, bool numeric,
                  Store& store) {
  // The numeric form asks the store for the user's number, so the same text id keeps mapping
  // through the store.
  if (numeric) {
    event.Member(name, store.NumberFor(IdKind::kUser, id));
  } else {
    event.Member(name, id);
  }
}

// The guild form always sends ids as text. message and raw_message carry the same CQ text, selfId
// fills both self_id and self_tiny_id, and the author id fills sender.tiny_id, sender.user_id and
// user_id.
std::string GuildEvent(const TranslatedMessage& out, const std::string& content,
                       const std::string& selfId, const std::string& authorId,
                       const std::string& nickname, const std::string& avatar, std::int64_t now) {
  JsonBuilder event;
  event.BeginObject();
  event.Member("channel_id", out.channelId).Member("guild_id", out.guildId);
  event.Member("message", content).Member("raw_message", content);
  event.Member("message_id", out.messageId).Member("message_type", "guild");
  event.Member("post_type", "message").Member("self_id", selfId).Member("self_tiny_id", selfId);
  event.Key("sender").BeginObject().Member("nickname", nickname).Member("tiny_id", authorId);
  event.Member("user_id", authorId).EndObject();
  event.Member("sub_type", "channel").Member("time", now).Member("user_id", authorId);
  event.Member("avatar", avatar).EndObject();
  return event.Take();
}

}  // namespace

TranslatedMessage TranslateMessageCreate(const JsonDocument& payload, const TranslationModes& modes,
                                         const std::string& selfId, std::int64_t now,
                                         std::int32_t messageSeq, Store& store) {
  TranslatedMessage out;
  out.channelId = payload.GetText("d.channel_id");
  out.guildId = payload.GetText("d.guild_id");
  out.messageId = payload.GetText("d.id");
  const std::string authorId = payload.GetText("d.author.id");
  const std::string avatar = ReadText(payload, "d.author.avatar");
  const std::string nickname = ReadText(payload, "d.author.username");

  const MessageContent message = ReadMessageContent(payload);
  const std::string& plain = message.plain;
  const std::string& content = message.cqText;
  out.moderationExempt = message.moderationExempt;
  out.consoleLines.push_back("[腾讯私域频道信息]user_id[" + authorId + "]channel_id[" +
                             out.channelId + "]guild_id[" + out.guildId + "]:" + plain);

  // Recorded before the branch, because the numeric form's message_id is this stored number.
  out.stored = StoredReceived(out, authorId, nickname, now, store);
  if (!modes.groupMode) {
    out.eventText = GuildEvent(out, content, selfId, authorId, nickname, avatar, now);
    // The group form sets rawMessage itself inside WriteChatEvent.
    out.stored.rawMessage = content;  // the message was this text
    return out;
  }

  // With the channel id as groupId, a guild message in group mode always becomes a group event,
  // never a private one.
  WriteChatEvent({.message = message,
                  .groupId = out.channelId,
                  .authorId = authorId,
                  .nickname = nickname,
                  .avatar = avatar},
                 modes, selfId, now, messageSeq, store, out);
  return out;
}

StoredMessage StoredReceived(const TranslatedMessage& out, const std::string& authorId,
                             const std::string& nickname, std::int64_t now, Store& store) {
  return {.number = store.MessageNumberFor(out.messageId),
          .platformId = out.messageId,
          .channelId = out.channelId,
          .guildId = out.guildId,
          .authorId = authorId,
          .authorName = nickname,
          .time = now};
}

void WriteChatEvent(const ChatEventParts& parts, const TranslationModes& modes,
                    const std::string& selfId, std::int64_t now, std::int32_t messageSeq,
                    Store& store, TranslatedMessage& out) {
  // An empty groupId is what makes the event private.
  const bool group = !parts.groupId.empty();
  std::string rawMessage = parts.message.cqText;
  JsonBuilder event;
  event.BeginObject();
  // In the array form, message is the raw JSON array and raw_message becomes the segments' at and
  // image codes, while the store keeps the array text.
  if (modes.arrayMessageMode) {
    Segments segments = BuildSegments(parts.message);
    rawMessage = std::move(segments.codes);
    out.consoleLines.push_back("[array格式信息]" + segments.array);
    event.Key("message").Raw(segments.array);
    out.stored.message = std::move(segments.array);
  } else {
    event.Member("message", parts.message.cqText);
  }
  const bool numeric = modes.numericIdMode;
  event.Member("raw_message", rawMessage);
  // In the numeric form, message_id is the stored number and group_id is the number the store
  // gives under the channel kind, including for a QQ group's openid.
  if (numeric) {
    event.Member("message_id", out.stored.number);
    if (group) event.Member("group_id", store.NumberFor(IdKind::kChannel, parts.groupId));
  } else {
    event.Member("message_id", out.messageId);
    if (group) event.Member("group_id", parts.groupId);
  }
  event.Member("message_type", group ? "group" : "private").Member("post_type", "message");
  UserIdMember(event, "self_id", selfId, numeric, store);
  event.Key("sender").BeginObject().Member("nickname", parts.nickname);
  UserIdMember(event, "user_id", parts.authorId, numeric, store);
  if (numeric) {
    // The numeric form fills the sender fields OneBot group senders have, with fixed empty or
    // default values.
    event.Member("age", 0).Member("area", "").Member("level", "").Member("card", "");
    event.Member("role", "member").Member("sex", "unknown").Member("title", "");
  }
  event.EndObject();
  event.Member("sub_type", group ? "normal" : "friend").Member("time", now);
  UserIdMember(event, "user_id", parts.authorId, numeric, store);
  event.Member("avatar", parts.avatar);
  // message_seq and font appear only in the numeric form.
  if (numeric) event.Member("message_seq", messageSeq).Member("font", 0);
  out.eventText = event.EndObject().Take();
  // The stored raw message matches the event's raw_message: the CQ text, or the segment codes in
  // the array form.
  out.stored.rawMessage = rawMessage;
}

}  // namespace guild
