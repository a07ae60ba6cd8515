/*
 * Holds the TLS client context that wss sessions share, and makes sessions over a TLS stream that
 * borrow it.
 */
#include "ws/session.h"

#include "ws/stream_session.h"

namespace guild::ws_detail {

class TlsContext {
 public:
  explicit TlsContext(const TlsSettings& settings) : context_(ssl::context::tls_client) {
    // Errors loading the system trust store or the CA file are not reported here; they show up
    // only when a handshake fails later.
    beast::error_code ignored;
    context_.set_default_verify_paths(ignored);
    if (!settings.caFile.empty()) context_.load_verify_file(settings.caFile, ignored);
    // With insecure the peer is not verified at all; sessions add the host-name check only when
    // peer verification is on.
    context_.set_verify_mode(settings.insecure ? ssl::verify_none : ssl::verify_peer);
  }
  ssl::context& get() { return context_; }

 private:
  ssl::context context_;
};

std::shared_ptr<TlsContext> MakeTlsContext(const TlsSettings& settings) {
  return std::make_shared<TlsContext>(settings);
}

std::shared_ptr<SessionBase> MakeSecureSession(net::io_context& io, SessionSink& sink,
                                               SessionSetup setup, TlsContext& tls) {
  return std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(io, sink, std::move(setup),
                                                                         io, tls.get());
}

}  // namespace guild::ws_detail
