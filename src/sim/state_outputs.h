#pragma once
// What the platform state hands the transport: answers to REST requests, frames for gateway
// connections and dispatches ready to go out. Plain values.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace guild::sim {

struct HttpReply {
  int status = 200;
  std::string body{};
  std::string contentType = "application/json";  // "" with no body
  bool stall = false;                            // hold the connection open and never answer
  bool hangUp = false;                           // cut the connection without an answer
  std::chrono::milliseconds delay{0};            // before the answer goes out
  bool asUsual = false;                          // a fault that lets the request through
};

// One thing for the transport to do on an open gateway connection: send a text frame, or
// close the connection with a code.
struct GatewayOutput {
  std::size_t connection = 0;
  std::string frame{};
  std::optional<std::uint16_t> closeCode{};  // set: a close frame instead of `frame`
};
using GatewayOutputs = std::vector<GatewayOutput>;

// A message event ready to be sent to gateway connections.
struct PreparedEvent {
  std::string messageId{};
  std::string type{};
  std::string eventId{};
  std::string data{};  // the JSON text of "d"
};

}  // namespace guild::sim
