#pragma once
// What the action handling works with; every reference outlives the handler.

#include "core/run_config.h"
#include "state/guild_messages.h"
#include "state/session_state.h"
#include "ws/websocket_link.h"

namespace guild {

struct ActionContext {
  const RunConfig& config;
  const SessionState& session;
  GuildMessages& messages;
  WebSocketLink& onebot;  // where the answers go
};

}  // namespace guild
