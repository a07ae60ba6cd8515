#pragma once
// The actions that look one guild member or one guild up: get_stranger_info,
// get_group_member_info and get_group_info. Callback thread of the OneBot link.

#include "onebot/actions/action_context.h"
#include "onebot/actions/action_reply.h"
#include "onebot/actions/action_request.h"
#include "onebot/actions/action_target.h"

namespace guild {

// GET /guilds/{guild}/members/{user}; the guild is the target's, else the one the user last
// wrote in. Falls back to the name the store kept when the guild cannot be asked.
ActionReply GetStrangerInfo(const ActionContext& context, const ActionTarget& target);
ActionReply GetGroupMemberInfo(const ActionContext& context, const ActionTarget& target);
// GET /guilds/{guild}.
ActionReply GetGroupInfo(const ActionContext& context, const ActionRequest& request,
                         const ActionTarget& target);

// One member entry as get_group_member_list gives it, from the guild's member object at
// `from` ("" for the root, "[k]" for an element) of `members`.
JsonDocument MemberEntry(const ActionContext& context, const ActionTarget& target,
                         const JsonDocument& members, const std::string& from);

}  // namespace guild
