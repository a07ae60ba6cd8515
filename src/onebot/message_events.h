#pragma once
// Messages on their way to the OneBot application, from every scene: each dispatch is
// translated, remembered for the actions that answer it (and kept in the store), logged and
// sent as one event.

#include "core/run_config.h"
#include "json/json_document.h"
#include "onebot/event_buffer.h"
#include "onebot/event_translation.h"
#include "state/chat_scenes.h"
#include "state/guild_messages.h"
#include "state/session_state.h"
#include "state/store.h"

namespace guild {

class MessageEventSender {
 public:
  MessageEventSender(const RunConfig& config, const SessionState& session, GuildMessages& messages,
                     ChatScenes& chats, Store& store, EventBuffer& onebot)
      : config_(config),
        session_(session),
        messages_(messages),
        chats_(chats),
        store_(store),
        onebot_(onebot) {}

  // One message dispatch of any scene. Called on the thread that received it; never throws.
  void Send(const JsonDocument& payload);

 private:
  void SendChatMessage(const JsonDocument& payload, ChatKind kind);
  void Deliver(TranslatedMessage translated);

  const RunConfig& config_;
  const SessionState& session_;
  GuildMessages& messages_;
  ChatScenes& chats_;
  Store& store_;
  EventBuffer& onebot_;
};

}  // namespace guild
