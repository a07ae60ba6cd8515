#pragma once
// The bot's session with the guild gateway: the gateway address lookup, identify on hello,
// sequence numbers, heartbeats, READY, and the hand-over of guild message dispatches to
// whoever turns them into events. The callbacks run on the gateway client's callback thread;
// heartbeats may also be sent from the link thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/run_config.h"
#include "json/json_document.h"
#include "state/session_state.h"
#include "ws/websocket_link.h"

namespace guild {

// Fetches the gateway address document: GET `url` with the header text `headers`, which it
// may complete (written back); returns the response body ("" on failure).
using GatewayLookup = std::function<std::string(const std::string& url, std::string& headers)>;

// Receives each guild message dispatch (the whole payload, \u escapes kept in strings).
using DispatchHandler = std::function<void(const JsonDocument& payload)>;

class GatewaySession {
 public:
  GatewaySession(const RunConfig& config, SessionState& session, WebSocketLink& gateway,
                 GatewayLookup lookup, DispatchHandler onMessage);

  // Looks up the gateway address, logs the answer and starts connecting.
  void OpenGateway();
  void SendIdentify();
  void SendGatewayHeartbeat();

  void OnGatewayMessage(const WebSocketMessage& message);
  void OnGatewayConnected();
  void OnGatewayConnectFailed() {}
  void OnGatewayDisconnected();

  // The callbacks of the gateway client, bound to this session.
  WebSocketCallbacks Callbacks();

 private:
  void OnReady(const JsonDocument& payload);

  const RunConfig& config_;
  SessionState& session_;
  WebSocketLink& gateway_;
  GatewayLookup lookup_;
  DispatchHandler onMessage_;
  std::mutex lookupMutex_;  // OpenGateway may run on the main and the link thread
};

}  // namespace guild
