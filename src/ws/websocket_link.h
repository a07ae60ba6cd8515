#pragma once
// What the protocol code needs of a WebSocket link, so gateway, translation and OneBot
// logic run against a fake in tests and against WebSocketClient in the program.

#include <functional>
#include <string>
#include <string_view>

#include "ws/header_map.h"

namespace guild {

enum ConnectStatus { kNotConnected = -1, kConnecting = 0, kConnected = 1 };

enum class MessageKind { Text = 1, Binary = 2 };

struct WebSocketMessage {
  MessageKind kind;
  std::string payload;  // a text frame's payload is valid UTF-8 (checked on receipt)
};

// How a link ended: the peer's close frame (code 0 when none came), or the error that cut it.
struct LinkClosed {
  int code = 0;
  std::string reason;
  std::string error;  // "" after a close frame
};

// What a link reports, each on the link's callback thread.
struct WebSocketCallbacks {
  std::function<void(const WebSocketMessage&)> onMessage;
  std::function<void()> onConnected;
  std::function<void()> onConnectFailed;
  std::function<void(const LinkClosed&)> onDisconnected;
};

class WebSocketLink {
 public:
  virtual ~WebSocketLink() = default;
  virtual void SetRequestHeaders(const HeaderMap& headers) = 0;
  virtual bool Connect(const std::string& url, bool blocking = false) = 0;
  virtual ConnectStatus GetConnectStatus() const = 0;
  virtual bool SendTextTo(std::string_view text) = 0;
  virtual bool SendDataTo(std::string_view bytes) = 0;
  // Cuts the connection without a close frame (which could end the peer's session), and
  // reports nothing about it.
  virtual void Drop() = 0;
};

}  // namespace guild
