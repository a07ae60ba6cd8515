/*
 * Builds the JSON texts of DM, group and one-to-one message events and of the REST answers for
 * those scenes, each through one JsonObjectWriter chain. Members are added in name order, so an
 * optional member such as "attachments" has to be written before "author" and is left out entirely
 * when the list is empty.
 */
#include "sim/scene_json.h"

#include "sim/platform_json.h"

namespace guild::sim {

std::string DirectMessageData(const DirectMessageEvent& event) {
  const InjectedMessage& m = event.message;
  JsonObjectWriter data;
  if (!m.attachments.empty()) data.Raw("attachments", AttachmentsJson(m.attachments));
  // The sequence number goes out twice: "seq" as a JSON integer and "seq_in_channel" as its
  // decimal text, so seq 7 gives 7 and "7". "member" carries only the author's joined_at.
  data.Raw("author", GuildAuthorJson(m))
      .String("channel_id", m.channelId)
      .String("content", m.content)
      .Bool("direct_message", true)
      .String("guild_id", m.guildId)
      .String("id", m.messageId)
      .Raw("member", JsonObjectWriter().String("joined_at", event.joinedAt).Finish())
      .Integer("seq", event.seq)
      .String("seq_in_channel", std::to_string(event.seq))
      .String("src_guild_id", m.srcGuildId)
      .String("timestamp", event.timestamp);
  return data.Finish();
}

namespace {

// A QQ group or one-to-one message: the author known by one openid under two names, and a
// group's messages name their group twice too.
std::string OpenidMessageData(const InjectedMessage& message, std::string_view timestamp,
                              std::string_view authorOpenidName, bool inGroup) {
  // The resulting member order is attachments, author, content, then group_id and group_openid
  // when inGroup, then id and timestamp. This keeps the members in name order.
  JsonObjectWriter data;
  if (!message.attachments.empty()) data.Raw("attachments", AttachmentsJson(message.attachments));
  // Both author members hold the same authorId. The second one's name depends on the scene:
  // "member_openid" in a group and "user_openid" one-to-one.
  data.Raw("author", JsonObjectWriter()
                         .String("id", message.authorId)
                         .String(authorOpenidName, message.authorId)
                         .Finish())
      .String("content", message.content);
  if (inGroup) {
    // Both members carry the same group openid.
    data.String("group_id", message.groupOpenid).String("group_openid", message.groupOpenid);
  }
  data.String("id", message.messageId).String("timestamp", timestamp);
  return data.Finish();
}

}  // namespace

std::string GroupMessageData(const InjectedMessage& message, std::string_view timestamp) {
  return OpenidMessageData(message, timestamp, "member_openid", /*inGroup=*/true);
}

std::string C2cMessageData(const InjectedMessage& message, std::string_view timestamp) {
  return OpenidMessageData(message, timestamp, "user_openid", /*inGroup=*/false);
}

// create_time is written as decimal text rather than a JSON number, so createTime 42 becomes "42".
std::string DmSessionJson(std::string_view guildId, std::string_view channelId,
                          std::int64_t createTime) {
  return JsonObjectWriter()
      .String("guild_id", guildId)
      .String("channel_id", channelId)
      .String("create_time", std::to_string(createTime))
      .Finish();
}

std::string SentJson(std::string_view id, std::string_view timestamp) {
  return JsonObjectWriter().String("id", id).String("timestamp", timestamp).Finish();
}

// Unlike create_time above, ttl stays a JSON integer.
std::string UploadedJson(std::string_view fileUuid, std::string_view fileInfo, std::int64_t ttl) {
  return JsonObjectWriter()
      .String("file_uuid", fileUuid)
      .String("file_info", fileInfo)
      .Integer("ttl", ttl)
      .Finish();
}

}  // namespace guild::sim
