#pragma once
// What the protocol code needs of a WebSocket link, so gateway, translation and OneBot
// logic run against a fake in tests and against WebSocketClient in the program.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ws/header_map.h"

namespace guild {

enum ConnectStatus { kNotConnected = -1, kConnecting = 0, kConnected = 1 };

enum class MessageKind { Text = 1, Binary = 2 };

struct WebSocketMessage {
  MessageKind kind;
  std::string payload;     // a text frame's payload is valid UTF-8 (checked on receipt)
  std::uint64_t link = 0;  // the connection it came on; 0: not known
};

// Bounds of one link, so that no peer grows the program's memory without limit.
struct LinkLimits {
  std::string name = "link";  // in console lines: "application link", "gateway"
  std::size_t readFrameBytes = std::size_t{16} << 20;  // a larger frame ends the link (1009)
  // Frames queued for sending beyond this are dropped, the oldest first.
  std::size_t outgoingBytes = std::size_t{32} << 20;
  // Received frames waiting for the callback thread; reading pauses at this.
  std::size_t heldBytes = std::size_t{32} << 20;
  // A peer that takes longer than this to read one frame is taken for stuck and cut off.
  std::chrono::seconds stalledWrite{60};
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
  std::function<void(const std::string& reason)> onConnectFailed;
  std::function<void(const LinkClosed&)> onDisconnected;
};

class WebSocketLink {
 public:
  virtual ~WebSocketLink() = default;
  virtual void SetRequestHeaders(const HeaderMap& headers) = 0;
  virtual bool Connect(const std::string& url, bool blocking = false) = 0;
  virtual ConnectStatus GetConnectStatus() const = 0;
  virtual bool SendTextTo(std::string_view text) = 0;
  // A frame that belongs to connection `link` (a received message's `link`): dropped when
  // that connection is gone, never sent on a later one. Link 0 is whichever is up.
  virtual bool SendTextOn(std::uint64_t link, std::string_view text) {
    (void)link;
    return SendTextTo(text);
  }
  // False once connection `link` has ended or another has been started.
  virtual bool IsCurrentLink(std::uint64_t link) const {
    (void)link;
    return true;
  }
  virtual bool SendDataTo(std::string_view bytes) = 0;
  // Cuts the connection without a close frame (which could end the peer's session), and
  // reports nothing about it.
  virtual void Drop() = 0;
};

}  // namespace guild
