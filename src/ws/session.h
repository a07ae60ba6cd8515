#pragma once
// Inside the WebSocket client: what a client and its sessions say to each other. Beast and
// TLS stay in the two files that make sessions, so a change to the client, or to only one
// kind of session, compiles one heavy file, and the two kinds compile side by side.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/tls_settings.h"
#include "ws/header_map.h"
#include "ws/websocket_link.h"
#include "ws/websocket_url.h"

namespace boost::asio {
class io_context;
}

namespace guild::ws_detail {

// Events a session reports to its client, always on the I/O thread.
class SessionSink {
 public:
  virtual ~SessionSink() = default;
  virtual void OnOpen(std::uint64_t generation) = 0;
  virtual void OnFail(std::uint64_t generation, std::string reason) = 0;
  virtual void OnClosed(std::uint64_t generation, LinkClosed closed) = 0;
  // False when the callback thread has enough waiting: the session stops reading until
  // its ResumeReading.
  virtual bool OnMessage(std::uint64_t generation, WebSocketMessage message) = 0;
  virtual bool MayRead() = 0;  // the same question before the first read
};

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void Start() = 0;
  virtual void Enqueue(MessageKind kind, std::string payload) = 0;
  virtual void CloseGracefully(std::function<void()> done) = 0;
  virtual void Abandon() = 0;
  virtual void ResumeReading() = 0;
};

// The trust every wss session of one client shares; made on first use, kept while any
// session may still hold TLS state made from it.
class TlsContext;
std::shared_ptr<TlsContext> MakeTlsContext(const TlsSettings& settings);

// A session that has not started; Start() begins the connection. I/O thread only.
struct SessionSetup {
  std::uint64_t generation = 0;
  WebSocketUrl url;
  HeaderMap headers;
  LinkLimits limits;
};
std::shared_ptr<SessionBase> MakePlainSession(boost::asio::io_context& io, SessionSink& sink,
                                              SessionSetup setup);
std::shared_ptr<SessionBase> MakeSecureSession(boost::asio::io_context& io, SessionSink& sink,
                                               SessionSetup setup, TlsContext& tls);

}  // namespace guild::ws_detail
