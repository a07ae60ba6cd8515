#pragma once
// Posting into the chats outside guild channels. QQ groups and one-to-one chats take the v2
// endpoints: each post answers the chat's newest message (msg_id) with a msg_seq never used
// for it before, and images are uploaded to the chat first and sent as media (msg_type 7)
// with the text. Guild direct messages go to the DM's own guild, a DM session being made
// first when none is known. Past the platform's reply window a post goes without msg_id, as
// a proactive message, and the platform's refusal is the answer.

#include <string>

#include "onebot/actions/action_context.h"
#include "onebot/actions/action_reply.h"
#include "onebot/actions/action_request.h"

namespace guild {

// Seconds a message may be answered after it came.
inline constexpr std::int64_t kGroupReplyWindow = 5 * 60;
inline constexpr std::int64_t kOneToOneReplyWindow = 60 * 60;
inline constexpr std::int64_t kDirectReplyWindow = 5 * 60;

// `messageText` in CQ-code form. Blocks for the guild's answers (each bounded).
ActionReply SendGroupChatMessage(const ActionContext& context, const std::string& groupOpenid,
                                 std::string messageText);

// To a user by a guild DM or a one-to-one chat, whichever the bot last heard them in; a
// guild user never heard from by DM gets a DM session in the guild they last wrote in.
ActionReply SendPrivateMessage(const ActionContext& context, const std::string& userId,
                               std::string messageText);

}  // namespace guild
