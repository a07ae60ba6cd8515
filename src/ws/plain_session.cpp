#include "ws/session.h"

#include "ws/stream_session.h"

namespace guild::ws_detail {

std::shared_ptr<SessionBase> MakePlainSession(net::io_context& io, SessionSink& sink,
                                              std::uint64_t generation, WebSocketUrl url,
                                              HeaderMap headers) {
  return std::make_shared<Session<beast::tcp_stream>>(io, sink, generation, std::move(url),
                                                      std::move(headers), io);
}

}  // namespace guild::ws_detail
