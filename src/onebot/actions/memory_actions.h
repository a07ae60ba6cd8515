#pragma once
// The actions about messages the store remembers: get_msg and delete_msg. Callback thread
// of the OneBot link.

#include "onebot/actions/action_context.h"
#include "onebot/actions/action_reply.h"
#include "onebot/actions/action_request.h"

namespace guild {

// The message params.message_id names, in OneBot v11's shape; "failed" when unknown.
ActionReply GetMsg(const ActionContext& context, const ActionRequest& request);
// Deletes that message in its channel; "failed" when unknown or refused by the guild.
ActionReply DeleteMsg(const ActionContext& context, const ActionRequest& request);

}  // namespace guild
