/*
 * Makes a WebSocket session over a plain TCP stream, built on the given io_context.
 */
#include "ws/session.h"

#include "ws/stream_session.h"

namespace guild::ws_detail {

std::shared_ptr<SessionBase> MakePlainSession(net::io_context& io, SessionSink& sink,
                                              SessionSetup setup) {
  return std::make_shared<Session<beast::tcp_stream>>(io, sink, std::move(setup), io);
}

}  // namespace guild::ws_detail
