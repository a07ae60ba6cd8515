/*
 * Sends CQ-code messages to QQ groups, one-to-one chats and guild direct messages.
 * SendGroupChatMessage and SendPrivateMessage pick the route. SendV2 and SendDirect each take the
 * reply and image codes out of the text, prepare the rest, attach the chat's newest message id
 * while it may still be answered, and hand the body to Post. Post logs the body and turns the
 * guild's reply into the action's answer. A v2 image is uploaded to the chat's files endpoint
 * first, while a DM image must be a web address carried in the body; a DM also needs its own guild
 * id, taken from the known chat or made through the DM endpoint and recorded.
 */
#include "onebot/actions/chat_send.h"

#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "guild/guild_rest.h"
#include "http/url_encoding.h"
#include "onebot/actions/image_source.h"
#include "onebot/actions/message_memory.h"
#include "onebot/actions/message_segments.h"
#include "onebot/actions/message_text.h"
#include "onebot/actions/send_message.h"
#include "util/text.h"

namespace guild {
namespace {

constexpr std::string_view kImageCode = "[CQ:image,";

// The file values of the message's image codes, taken out of the text.
std::vector<std::string> TakeImages(std::string& text) {
  std::vector<std::string> files;
  // Each code found is erased, so the next search starts again at the same index. Example:
  // "hi[CQ:image,file=a.png,x=1]yo" gives files {"a.png"} and leaves "hiyo"; a code with no file=
  // parameter is still erased but adds nothing.
  for (std::size_t at = text.find(kImageCode); at != std::string::npos;
       at = text.find(kImageCode, at)) {
    const std::size_t end = text.find(']', at);
    // An unclosed code ends the scan and stays in the text, along with every code after it.
    if (end == std::string::npos) break;
    const std::string code = text.substr(at + kImageCode.size(), end - at - kImageCode.size());
    for (std::size_t start = 0; start < code.size();) {
      const std::size_t comma = std::min(code.find(',', start), code.size());
      const std::string_view param = std::string_view(code).substr(start, comma - start);
      if (param.starts_with("file=")) files.push_back(UnescapeCq(param.substr(5)));
      start = comma + 1;
    }
    text.erase(at, end + 1 - at);
  }
  return files;
}

// The id goes through PathSegment before it joins the path. Example: a group id g1 with "files"
// gives /v2/groups/g1/files, and any other kind goes under /v2/users/.
std::string ChatPath(ChatKind kind, const std::string& id, std::string_view what) {
  return (kind == ChatKind::kGroup ? "/v2/groups/" : "/v2/users/") + PathSegment(id) + "/" +
         std::string(what);
}

// The file_info of `file` uploaded for the chat, or the failure to answer with.
std::variant<std::string, ActionReply> Upload(const ActionContext& context, ChatKind kind,
                                              const std::string& id, const std::string& file) {
  JsonDocument body;
  body.Parse();
  body.SetInt("file_type", 1);
  // An http(s) address is handed on as it is; anything else is loaded here and sent as base64
  // bytes, and a load failure returns LoadImageBytes' own reason.
  if (file.starts_with("http://") || file.starts_with("https://")) {
    body.SetText("url", file);
  } else {
    ImageBytes image = LoadImageBytes(file);
    if (!image.failure.empty()) return ActionReply::Failed(image.failure);
    body.SetText("file_data", Base64Encode(image.bytes));
  }
  body.SetBool("srv_send_msg", false);
  const GuildReply reply = GuildPost(
      context.config, GuildUrl(context.config, ChatPath(kind, id, "files")), body.ToText());
  if (!reply.accepted) return ActionReply::Failed("image upload: " + reply.reason);
  std::string fileInfo = GuildAnswer(reply, JsonKind::kObject).GetText("file_info");
  // An accepted reply without file_info is still a failure, so no media post goes out with an
  // empty file reference.
  if (fileInfo.empty()) return ActionReply::Failed("image upload: the answer names no file_info");
  return fileInfo;
}

// A one-to-one chat gets 3600 seconds; groups and guild DMs get 300.
std::int64_t ReplyWindowOf(ChatKind kind) {
  if (kind == ChatKind::kGroup) return kGroupReplyWindow;
  return kind == ChatKind::kDirect ? kDirectReplyWindow : kOneToOneReplyWindow;
}

// The newest message of the chat while it may still be answered; "" once the window closed.
ChatReply Answering(const ActionContext& context, ChatKind kind, const std::string& id) {
  ChatReply reply = context.chats.NextReply(kind, id);
  // The test is strictly greater: a group message received at 1000 can still be answered at 1300
  // and is dropped at 1301. The seq is kept either way.
  if (!reply.messageId.empty() && UnixNow() - reply.receivedAt > ReplyWindowOf(kind)) {
    LogLine("the newest message of " + id + " is past the reply window; posting proactively");
    reply.messageId.clear();
  }
  return reply;
}

ActionReply Post(const ActionContext& context, const std::string& path, const std::string& chatId,
                 const std::string& guildId, const std::string& body,
                 const std::string& messageText) {
  LogLine("提交内容:" + body);
  const GuildReply reply = GuildPost(context.config, GuildUrl(context.config, path), body);
  LogLine(reply.text);
  // Only the chat and the guild are known here; the target carries no user and no reply message.
  ActionTarget target;
  target.channel_id = chatId;
  target.guild_id = guildId;
  return AnswerForPost(context, reply, target, messageText);
}

ActionReply SendV2(const ActionContext& context, ChatKind kind, const std::string& id,
                   std::string messageText) {
  // Copied before any code is removed: this is what AnswerForPost gets, with images and reply
  // codes included.
  const std::string posted = messageText;
  // Reply codes are dropped: a v2 post answers whatever Answering returns, not the message that a
  // code names.
  TakeReplyCodes(messageText);
  const std::vector<std::string> images = TakeImages(messageText);
  ChatPost post;
  if (!images.empty()) {
    // Only the first image is uploaded, and every image code is already out of the text. A failed
    // upload returns before any message is posted.
    auto uploaded = Upload(context, kind, id, images.front());
    if (auto* failure = std::get_if<ActionReply>(&uploaded)) return *failure;
    post.msgType = 7;
    post.fileInfo = std::get<std::string>(uploaded);
  }
  std::string text = PrepareMessageText(context, std::move(messageText),
                                        /*moderate=*/!context.messages.ModerationExempt());
  // Media needs some content; a blank is what the platform takes.
  if (post.msgType == 7 && text.empty()) text = " ";
  const ChatReply reply = Answering(context, kind, id);
  post.msgId = reply.messageId;
  post.msgSeq = reply.seq;
  const std::string body = ChatMessageBody(GuildContent(text, false), post);
  return Post(context, ChatPath(kind, id, "messages"), id, "", body, posted);
}

// The DM's own guild for `userId`: known, or made now in the guild they last wrote in.
std::variant<std::string, ActionReply> DirectGuildFor(const ActionContext& context,
                                                      const std::string& userId,
                                                      const std::optional<PrivateChat>& chat) {
  if (chat && !chat->dmGuildId.empty()) return chat->dmGuildId;
  const std::optional<StoredMessage> last = context.store.NewestMessageFrom(userId);
  // Opening a DM needs a source guild, taken from the user's newest stored message; without one no
  // DM can be made.
  if (!last || last->guildId.empty()) {
    return ActionReply::Failed("no chat with user " + userId +
                               " is known: they have sent the bot no message");
  }
  JsonDocument body;
  body.Parse();
  body.SetText("recipient_id", userId);
  body.SetText("source_guild_id", last->guildId);
  const GuildReply reply =
      GuildPost(context.config, GuildUrl(context.config, "/users/@me/dms"), body.ToText());
  const std::string guildId = GuildAnswer(reply, JsonKind::kObject).GetText("guild_id");
  if (!reply.accepted) return ActionReply::Failed("direct message session: " + reply.reason);
  if (guildId.empty()) return ActionReply::Failed("direct message session: no guild_id");
  context.chats.RecordDirectSession(userId, guildId);
  return guildId;
}

ActionReply SendDirect(const ActionContext& context, const std::string& userId,
                       const std::optional<PrivateChat>& chat, std::string messageText) {
  // The guild is resolved first, so a user with no known chat fails before the text is prepared or
  // moderated.
  auto guild = DirectGuildFor(context, userId, chat);
  if (auto* failure = std::get_if<ActionReply>(&guild)) return *failure;
  const std::string& guildId = std::get<std::string>(guild);
  const std::string posted = messageText;
  TakeReplyCodes(messageText);
  const std::vector<std::string> images = TakeImages(messageText);
  std::string text = PrepareMessageText(context, std::move(messageText),
                                        /*moderate=*/!context.messages.ModerationExempt());
  const ChatReply reply = Answering(context, ChatKind::kDirect, userId);
  std::string body = TextMessageBody(GuildContent(text, false), reply.messageId);
  // A web image goes with the text; others would need the multipart form, not offered here.
  if (!images.empty()) {
    if (!images.front().starts_with("http://") && !images.front().starts_with("https://")) {
      return ActionReply::Failed("direct messages take images by web address only");
    }
    // Joined as text: the body's content holds escapes that a second writing would double.
    JsonDocument image;
    image.Parse();
    image.SetText("image", images.front());
    const std::string imageMember = image.ToText();
    body = imageMember.substr(0, imageMember.size() - 1) + "," + body.substr(1);
  }
  return Post(context, "/dms/" + PathSegment(guildId) + "/messages", userId, guildId, body, posted);
}

}  // namespace

ActionReply SendGroupChatMessage(const ActionContext& context, const std::string& groupOpenid,
                                 std::string messageText) {
  return SendV2(context, ChatKind::kGroup, groupOpenid, std::move(messageText));
}

ActionReply SendPrivateMessage(const ActionContext& context, const std::string& userId,
                               std::string messageText) {
  const std::optional<PrivateChat> chat = context.chats.PrivateChatWith(userId);
  // Either a known one-to-one chat or an unknown user whose id LooksLikeOpenid accepts goes to the
  // v2 endpoint. A known chat of any other kind, and an unknown id that fails that test, becomes a
  // guild DM.
  if ((chat && chat->kind == ChatKind::kOneToOne) || (!chat && LooksLikeOpenid(userId))) {
    return SendV2(context, ChatKind::kOneToOne, userId, std::move(messageText));
  }
  return SendDirect(context, userId, chat, std::move(messageText));
}

}  // namespace guild
