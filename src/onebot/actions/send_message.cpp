/*
 * Builds and posts text messages to guild channels. SendGuildChannelMessage renders the request
 * when no text is given and takes the reply codes. It sends messages with image codes down the
 * image path. Other text goes through PrepareMessageText and TextMessageBody, then PostToChannel,
 * which logs and lets AnswerForPost shape the reply. SendChannelMessage is a shorter path that
 * always moderates and returns the raw GuildReply.
 */
#include "onebot/actions/send_message.h"

#include "core/console.h"
#include "moderation/text_moderation.h"
#include "onebot/actions/image_message.h"
#include "onebot/actions/message_memory.h"
#include "onebot/actions/message_segments.h"
#include "onebot/actions/message_text.h"
#include "util/text.h"

namespace guild {

std::string ChannelMessagesUrl(const ActionContext& context, const std::string& channelId) {
  return GuildUrl(context.config, "/channels/" + PathSegment(channelId) + "/messages");
}

// The steps run in order: moderation sees the text before any rewriting, and URLs are masked only
// after the CQ escapes are undone.
std::string PrepareMessageText(const ActionContext& context, std::string text, bool moderate) {
  if (moderate) text = ModerateText(text, ModerationOf(context.config));
  // CR LF becomes the two characters backslash and n, not a newline; a lone LF is left as it is.
  ReplaceAll(text, "\r\n", "\\n");
  text = ConvertMentions(std::move(text), [](const std::string& id) { return UnescapeCq(id); });
  return MaskUrls(UnescapeCq(text));
}

GuildReply SendChannelMessage(const ActionContext& context, const std::string& channelId,
                              std::string text) {
  // This path always moderates, never uses compatibility escaping and replies to the id ReplyIdFor
  // gives for the channel.
  text = PrepareMessageText(context, std::move(text), /*moderate=*/true);
  const std::string body = TextMessageBody(GuildContent(text, /*compatibility=*/false),
                                           context.messages.ReplyIdFor(channelId));
  return GuildPost(context.config, ChannelMessagesUrl(context, channelId), body,
                   "Content-Type:application/json");
}

ActionReply PostToChannel(const ActionContext& context, const ActionTarget& target,
                          const std::string& body, std::string_view messageText) {
  LogLine("提交内容:" + body);
  const GuildReply reply =
      GuildPost(context.config, ChannelMessagesUrl(context, target.channel_id), body);
  LogLine(reply.text);
  return AnswerForPost(context, reply, target, messageText);
}

ActionReply SendGuildChannelMessage(const ActionContext& context, const ActionRequest& request,
                                    ActionTarget target, std::string messageText) {
  // An empty text means the caller passed none, so params.message is rendered with voice as record
  // codes.
  if (messageText.empty()) messageText = RenderMessage(request.document, VoiceForm::kRecordCode);
  // reply_to is filled before the image check, so both the image and the text branch carry it.
  target.reply_to = TakeReplyCodes(messageText);
  // Any image code sends the whole message down the image path, which skips this function's
  // preparation.
  if (messageText.find("[CQ:image,file=") != std::string::npos) {
    return SendImageMessage(context, target, std::move(messageText));
  }
  // Kept before preparation, so PostToChannel gets the CQ-code text as given, not the moderated
  // and masked one.
  const std::string posted = messageText;
  std::string text = PrepareMessageText(context, std::move(messageText),
                                        /*moderate=*/!context.messages.ModerationExempt());
  // A group-form request whose text already carries \u escapes has escaped it itself.
  const bool compatibility =
      !request.document.GetText("params.group_id").empty() && text.find("\\u") != std::string::npos;
  const std::string body =
      TextMessageBody(GuildContent(text, compatibility),
                      PassiveReplyId(context, target.channel_id, target.reply_to), target.reply_to);
  return PostToChannel(context, target, body, posted);
}

}  // namespace guild
