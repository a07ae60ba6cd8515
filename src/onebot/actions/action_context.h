#pragma once
// What the action handling works with; every reference outlives the handler.

#include "core/run_config.h"
#include "moderation/moderation_service.h"
#include "state/chat_scenes.h"
#include "state/guild_messages.h"
#include "state/session_state.h"
#include "state/store.h"
#include "ws/websocket_link.h"

namespace guild {

struct ActionContext {
  const RunConfig& config;
  const SessionState& session;
  GuildMessages& messages;
  ChatScenes& chats;  // direct messages, QQ groups, one-to-one chats
  Store& store;
  WebSocketLink& onebot;  // where the answers go
};

// The moderation service as the settings name it.
inline ModerationService ModerationOf(const RunConfig& config) {
  return {.base = config.environment.moderationBase,
          .token = config.moderationToken,
          .tls = config.environment.tls};
}

}  // namespace guild
