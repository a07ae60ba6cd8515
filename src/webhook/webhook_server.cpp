/*
 * Serves the platform's HTTP or HTTPS callbacks with Boost.Beast on one I/O thread. Impl::Start
 * loads TLS if configured, binds, and starts the accept loop. Each accepted connection becomes a
 * Session: it reads a header, lets hooks.admit refuse it, may send 100 Continue, then reads the
 * body under size and time limits. It passes the request to hooks.handle and writes the answer,
 * then reads the next request or lingers and closes. ServerShared counts open sessions so that
 * accepts over the limit are closed at once.
 */
#include "webhook/webhook_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <limits>
#include <thread>

#include "util/text.h"

namespace guild {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast::error_code;

// A larger header is answered with 431.
constexpr std::size_t kHeaderBytes = 16 * 1024;
// A refused request's unread body is drained this long before the close, so that the client
// reads the answer instead of a reset.
constexpr std::chrono::seconds kLingerTime{1};

// Whole tenths only: 2500 ms gives "2.5 s", 3000 ms gives "3 s", and 2549 ms also gives "2.5 s".
std::string Seconds(std::chrono::milliseconds time) {
  const auto tenths = time.count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

// Beast's HTTP parse errors share one category, so comparing with any of them identifies the whole
// group.
bool IsHttpError(error_code ec) {
  return ec.category() == make_error_code(http::error::bad_method).category();
}

// "?" when the remote endpoint cannot be read.
std::string PeerOf(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "?";
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

}  // namespace

// Field names are compared without regard to case; the first match wins.
std::optional<std::string_view> RequestHead::Field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (EqualsIgnoreCase(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

namespace {

// What the server's sessions share; lives on the I/O thread.
struct ServerShared {
  ServerShared(WebhookServerConfig config, WebhookServerHooks hooks)
      : config(std::move(config)), hooks(std::move(hooks)) {}
  // Dropping below the limit re-arms the refusal notice, so the next overload is reported again.
  void Closed() {
    --open;
    if (open < config.connections) refusingConnections = false;
  }

  const WebhookServerConfig config;
  const WebhookServerHooks hooks;
  std::size_t open = 0;
  // Set while over the limit, so the refused hook reports each overload once.
  bool refusingConnections = false;
};

// One connection: requests read one after another, each admitted on its header first.
template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // The layers are the TLS context for an SSL stream, and none for plain TCP.
  template <typename... Layers>
  Session(ServerShared& server, tcp::socket socket, Layers&... layers)
      : server_(server), peer_(PeerOf(socket)), stream_(std::move(socket), layers...) {}
  // Runs when the last handler holding shared_from_this is gone, that is, when no operation is
  // pending.
  ~Session() { server_.Closed(); }

  void Begin() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      ReadHeader();
    } else {
      // A failed handshake ends the session with no answer.
      Tcp().expires_after(server_.config.headerTime);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code ec) {
                                if (!ec) self->ReadHeader();
                              });
    }
  }

 private:
  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(stream_); }
  const WebhookServerConfig& config() const { return server_.config; }
  void Refused(const std::string& reason) { server_.hooks.refused(reason + " (" + peer_ + ")"); }

  void ReadHeader() {
    // A fresh parser for each request, replacing the previous one.
    headerParser_.emplace();
    headerParser_->header_limit(kHeaderBytes);
    // The declared length is admit's to judge; the body's own parser holds the limit.
    headerParser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    Tcp().expires_after(config().headerTime);
    http::async_read_header(
        stream_, buffer_, *headerParser_,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(error_code ec) {
    if (ec) return HeaderFailed(ec);
    ReadHead();
    // A refusal is answered without reading the body, and the connection then closes.
    if (std::optional<ServerAnswer> refusal = server_.hooks.admit(head_)) {
      return Answer(std::move(*refusal), false);
    }
    const auto expect = head_.Field("Expect");
    if (expect && EqualsIgnoreCase(*expect, "100-continue")) return SendContinue();
    ReadBody();
  }

  void HeaderFailed(error_code ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted) return;
    // A timeout with nothing buffered after a completed request is an idle keep-alive connection
    // ending, and is not reported. Any error not handled below also ends the session silently.
    const bool idle = buffer_.size() == 0 && requests_ > 0;
    if (ec == beast::error::timeout) {
      if (!idle) Refused("header not complete within " + Seconds(config().headerTime));
      return;
    }
    if (ec == http::error::header_limit) {
      Refused("header over " + std::to_string(kHeaderBytes / 1024) + " KiB");
      return Answer({.status = 431}, false);
    }
    if (IsHttpError(ec)) {
      Refused("malformed request: " + ec.message());
      return Answer({.status = 400}, false);
    }
  }

  void ReadHead() {
    const auto& header = headerParser_->get();
    head_ = RequestHead{};
    head_.method = std::string(header.method_string());
    head_.target = std::string(header.target());
    for (const auto& field : header) {
      head_.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // contentLength keeps its default when no length is declared.
    if (const auto length = headerParser_->content_length()) head_.contentLength = *length;
    head_.peer = peer_;
  }

  void SendContinue() {
    continue_ = {http::status::continue_, 11};
    http::async_write(stream_, continue_,
                      [self = this->shared_from_this()](error_code ec, std::size_t) {
                        if (!ec) self->ReadBody();
                      });
  }

  void ReadBody() {
    // The body parser takes over the parsed header state, so the header is not read again; only
    // now is the real body limit set.
    bodyParser_.emplace(std::move(*headerParser_));
    bodyParser_->body_limit(config().bodyBytes);
    Tcp().expires_after(config().bodyTime);
    http::async_read(
        stream_, buffer_, *bodyParser_,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->OnBody(ec); });
  }

  void OnBody(error_code ec) {
    if (ec == http::error::body_limit) {
      Refused("body over " + std::to_string(config().bodyBytes) + " bytes");
      return Answer({.status = 413}, false);
    }
    if (ec == beast::error::timeout) {
      return Refused("body not complete within " + Seconds(config().bodyTime));
    }
    if (ec) return;
    ++requests_;
    // Taken from the request's version and Connection field.
    const bool keepAlive = bodyParser_->get().keep_alive();
    Answer(server_.hooks.handle(head_, bodyParser_->get().body()), keepAlive);
  }

  void Answer(ServerAnswer answer, bool keepAlive) {
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(answer.status));
    // The content type is set only when there is a body.
    if (!answer.body.empty()) response_.set(http::field::content_type, "application/json");
    response_.keep_alive(keepAlive);
    response_.body() = std::move(answer.body);
    response_.prepare_payload();
    Tcp().expires_after(config().bodyTime);
    http::async_write(stream_, response_,
                      [self = this->shared_from_this(), keepAlive](error_code ec, std::size_t) {
                        if (ec) return;
                        // The next header may already sit in buffer_.
                        if (keepAlive) return self->ReadHeader();
                        self->Linger();
                      });
  }

  // Says it is done sending, then reads whatever the client still sends until it closes or
  // the linger time is up; the session ends with the last read.
  void Linger() {
    error_code ignored;
    // Ends the sending side so the client sees the whole answer, while reading stays open for
    // Drain.
    Tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    Tcp().expires_after(kLingerTime);
    Drain();
  }

  void Drain() {
    Tcp().async_read_some(asio::buffer(scratch_),
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                            // Any error, whether end of stream or the linger timeout, ends the
                            // loop, and with it the last reference to the session.
                            if (!ec) self->Drain();
                          });
  }

  ServerShared& server_;
  const std::string peer_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> headerParser_;
  std::optional<http::request_parser<http::string_body>> bodyParser_;
  RequestHead head_;
  http::response<http::empty_body> continue_;
  http::response<http::string_body> response_;
  // Drained bytes land here and are discarded.
  std::array<char, 16 * 1024> scratch_{};
  // Feeds the idle test in HeaderFailed.
  std::size_t requests_ = 0;  // answered on this connection
};

}  // namespace

class WebhookServer::Impl {
 public:
  Impl(WebhookServerConfig config, WebhookServerHooks hooks)
      : shared_(std::move(config), std::move(hooks)) {}
  ~Impl() { Stop(); }

  std::string Start();
  void Stop();
  bool Listening() const { return listening_.load(); }
  std::uint16_t Port() const { return port_.load(); }

 private:
  std::string LoadTls();
  std::string Listen();
  void Accept();
  void OnAccepted(error_code ec, tcp::socket socket);

  // Declared before the I/O context: sessions it destroys still count themselves out.
  ServerShared shared_;
  std::atomic<bool> listening_{false};
  std::atomic<std::uint16_t> port_{0};
  std::unique_ptr<ssl::context> tls_;  // outlives every stream made from it
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

std::string WebhookServer::Impl::Start() {
  // Start works once; while the thread runs, a repeat call returns a message.
  if (thread_.joinable()) return "already running";
  // Problems come back as text; "" means success.
  if (std::string problem = LoadTls(); !problem.empty()) return problem;
  if (std::string problem = Listen(); !problem.empty()) return problem;
  listening_ = true;
  Accept();
  // From here on, all server state is touched only on this thread.
  thread_ = std::thread([this] { io_.run(); });
  return "";
}

std::string WebhookServer::Impl::LoadTls() {
  // TLS is on when either file is configured; both empty means plain HTTP.
  if (shared_.config.certificateFile.empty() && shared_.config.keyFile.empty()) return "";
  tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
  error_code ec;
  tls_->use_certificate_chain_file(shared_.config.certificateFile, ec);
  if (ec)
    return "cannot use the certificate \"" + shared_.config.certificateFile + "\": " + ec.message();
  tls_->use_private_key_file(shared_.config.keyFile, ssl::context::pem, ec);
  if (ec) return "cannot use the key \"" + shared_.config.keyFile + "\": " + ec.message();
  return "";
}

std::string WebhookServer::Impl::Listen() {
  const std::string where = shared_.config.host + ":" + std::to_string(shared_.config.port);
  error_code ec;
  tcp::resolver resolver(io_);
  const auto endpoints =
      resolver.resolve(shared_.config.host, std::to_string(shared_.config.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) {
    return "cannot listen on " + where + ": " + (ec ? ec.message() : "no such address");
  }
  const tcp::endpoint endpoint = *endpoints.begin();
  acceptor_.open(endpoint.protocol(), ec);
  // reuse_address lets a restart bind while old connections are still in TIME_WAIT.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor_.close(ignored);
    return "cannot listen on " + where + ": " + ec.message();
  }
  // Read back from the socket, so a configured port 0 reports the port actually assigned.
  port_ = acceptor_.local_endpoint(ec).port();
  return "";
}

void WebhookServer::Impl::Accept() {
  acceptor_.async_accept(
      [this](error_code ec, tcp::socket socket) { OnAccepted(ec, std::move(socket)); });
}

void WebhookServer::Impl::OnAccepted(error_code ec, tcp::socket socket) {
  // An aborted accept or a closed acceptor ends the loop without re-arming it.
  if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (!ec && shared_.open >= shared_.config.connections) {
    if (!shared_.refusingConnections) {
      shared_.hooks.refused(std::to_string(shared_.open) +
                            " connections open; more are closed at once");
    }
    shared_.refusingConnections = true;
    // Closed at once, without a session.
    socket.close(ec);
  } else if (!ec) {
    ++shared_.open;
    if (tls_) {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(shared_, std::move(socket),
                                                                      *tls_)
          ->Begin();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(shared_, std::move(socket))->Begin();
    }
  }
  // Re-armed after every other outcome, accept errors included.
  Accept();
}

void WebhookServer::Impl::Stop() {
  if (!thread_.joinable()) return;
  // The close is queued to the I/O thread, which owns the acceptor; then the loop is stopped and
  // the thread joined.
  asio::post(io_, [this] {
    error_code ignored;
    acceptor_.close(ignored);
  });
  listening_ = false;
  io_.stop();
  thread_.join();
}

// Each public method forwards to Impl.
WebhookServer::WebhookServer(WebhookServerConfig config, WebhookServerHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(hooks))) {}
WebhookServer::~WebhookServer() = default;
std::string WebhookServer::Start() {
  return impl_->Start();
}
void WebhookServer::Stop() {
  impl_->Stop();
}
bool WebhookServer::Listening() const {
  return impl_->Listening();
}
std::uint16_t WebhookServer::Port() const {
  return impl_->Port();
}

}  // namespace guild
