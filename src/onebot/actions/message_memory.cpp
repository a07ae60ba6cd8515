/*
 * Connects sending and lookup actions to the message store. AnswerForPost records a post the guild
 * accepted as an own message and answers with its id. FindMessageParam resolves params.message_id
 * back to a kept message, and SetMessageId writes ids as store numbers in numeric mode or as
 * platform text otherwise. PassiveReplyId picks the id a post replies to.
 */
#include "onebot/actions/message_memory.h"

#include "core/clock.h"
#include "onebot/actions/id_params.h"

namespace guild {

ActionReply AnswerForPost(const ActionContext& context, const GuildReply& reply,
                          const ActionTarget& target, std::string_view messageText) {
  if (!reply.accepted) return ActionReply::Failed(reply.reason);
  // A post the guild took names the message it made; anything else is no success.
  if (PostedMessageId(reply).empty()) {
    // Only the first 200 characters of the guild's answer are quoted, which keeps the error short.
    return ActionReply::Failed("the guild's answer names no message id: " +
                               std::string(reply.text.substr(0, 200)));
  }
  StoredMessage posted{.platformId = PostedMessageId(reply),
                       .channelId = target.channel_id,
                       .guildId = target.guild_id,
                       .authorId = context.session.SelfId(),
                       .authorName = std::string(kBotNickname),
                       .rawMessage = std::string(messageText),
                       .time = UnixNow(),
                       .own = true};
  // The store number is fetched before SetMessageId runs, so in numeric mode the reply already
  // carries the number later lookups will use.
  posted.number = context.store.MessageNumberFor(posted.platformId);
  JsonDocument data;
  data.Parse();
  SetMessageId(context, data, "message_id", posted);
  // own = true marks the record as the bot's own post, which makes PassiveReplyId never reply to
  // it.
  if (!posted.platformId.empty()) context.store.RecordMessage(std::move(posted));
  return ActionReply::Ok(data);
}

std::optional<StoredMessage> FindMessageParam(const ActionContext& context,
                                              const JsonDocument& request) {
  constexpr std::string_view kPath = "params.message_id";
  if (UsesIdNumbers(context.config)) {
    // In numeric mode a numeric param is looked up only by number, with no fallback to text. A
    // non-numeric param falls through to the platform-id lookup.
    if (const std::optional<std::int64_t> number = NumberInParam(request, kPath)) {
      return context.store.FindMessage(*number);
    }
  }
  const std::string id = request.GetText(kPath);
  if (id.empty()) return std::nullopt;
  return context.store.FindMessageById(id);
}

std::string PassiveReplyId(const ActionContext& context, const std::string& channelId,
                           const std::string& referenceId) {
  if (!referenceId.empty()) {
    const std::optional<StoredMessage> replied = context.store.FindMessageById(referenceId);
    // A referenced message is used only if it is kept, lies in the same channel and was not posted
    // by the bot. Otherwise the channel's reply id from context.messages is used.
    if (replied && replied->channelId == channelId && !replied->own) return referenceId;
  }
  return context.messages.ReplyIdFor(channelId);
}

void SetMessageId(const ActionContext& context, JsonDocument& document, std::string_view path,
                  const StoredMessage& message) {
  if (UsesIdNumbers(context.config)) {
    document.SetLong(path, message.number);
  } else {
    document.SetText(path, message.platformId);
  }
}

}  // namespace guild
