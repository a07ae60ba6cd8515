#pragma once
// Guild messages on their way to the OneBot application: each dispatch is translated,
// remembered for the actions that answer it (and kept in the store), logged and sent as one
// event.

#include "core/run_config.h"
#include "json/json_document.h"
#include "onebot/event_buffer.h"
#include "state/guild_messages.h"
#include "state/session_state.h"
#include "state/store.h"

namespace guild {

class MessageEventSender {
 public:
  MessageEventSender(const RunConfig& config, const SessionState& session, GuildMessages& messages,
                     Store& store, EventBuffer& onebot)
      : config_(config), session_(session), messages_(messages), store_(store), onebot_(onebot) {}

  // One MESSAGE_CREATE or AT_MESSAGE_CREATE payload. Called on the thread that received it;
  // never throws.
  void Send(const JsonDocument& payload);

 private:
  const RunConfig& config_;
  const SessionState& session_;
  GuildMessages& messages_;
  Store& store_;
  EventBuffer& onebot_;
};

}  // namespace guild
