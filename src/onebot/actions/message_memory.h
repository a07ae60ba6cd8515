#pragma once
// The actions' side of what the store remembers: messages the bot posted are kept like the
// ones it received, message ids are given to the application in the link's id form, and the
// message a request names is found again.

#include <optional>
#include <string>
#include <string_view>

#include "guild/guild_rest.h"
#include "json/json_document.h"
#include "onebot/actions/action_context.h"
#include "onebot/actions/action_reply.h"
#include "onebot/actions/action_target.h"
#include "state/stored_message.h"

namespace guild {

// The nickname the bot goes by in answers and in its own messages.
inline constexpr std::string_view kBotNickname = "私域机器人";

// "failed" with the guild's reason, or "ok" with data.message_id: the posted message is
// recorded, and its id given as a number in numeric-id mode, else as the guild's text.
ActionReply AnswerForPost(const ActionContext& context, const GuildReply& reply,
                          const ActionTarget& target, std::string_view messageText);

// The message params.message_id names: a store number in numeric-id mode, otherwise the
// platform's id; nullopt when the store does not hold it.
std::optional<StoredMessage> FindMessageParam(const ActionContext& context,
                                              const JsonDocument& request);

// The passive-reply id for a post into `channelId`: the message replied to when it is in
// that channel, else the channel's newest message.
std::string PassiveReplyId(const ActionContext& context, const std::string& channelId,
                           const std::string& referenceId);

// Sets `path` of `document` to a message id in the link's form.
void SetMessageId(const ActionContext& context, JsonDocument& document, std::string_view path,
                  const StoredMessage& message);

}  // namespace guild
