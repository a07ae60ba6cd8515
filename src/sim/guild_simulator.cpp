/*
 * Simulates the platform's server on loopback: one listening port carries the REST API, the /_sim/
 * control API and the /websocket gateway, optionally over TLS. Transport owns the io_context and
 * its single I/O thread; each accepted socket becomes an HttpSession, which sends each request to
 * PlatformState, to Control, to an aside thread for slow control work, or hands its stream to a
 * GatewaySession. Gateway traffic moves as GatewayOutputs: PlatformState computes them and
 * Transport::Execute queues them on the sessions registered under their connection ids.
 * GuildSimulator keeps the state and optional WebhookSender for its whole life, while Start
 * creates a Transport and Stop destroys it, so records survive restarts.
 */
#include "sim/guild_simulator.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "http/curl_transport.h"
#include "sim/control_api.h"
#include "sim/platform_json.h"
#include "sim/platform_state.h"
#include "sim/webhook_sender.h"

namespace guild::sim {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using PlainStream = beast::tcp_stream;
using SecureStream = beast::ssl_stream<beast::tcp_stream>;

using namespace std::chrono_literals;

// Large enough for any image a bot uploads.
constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;
// Bounds only the TLS handshake; Run clears the timer once the handshake succeeds, and plain
// connections never get one.
constexpr auto kHandshakeTimeout = 30s;

// Declared ahead because StartGateway's declaration names Transport before Transport is defined.
class Transport;

// One gateway connection as the transport sees it; touched on the I/O thread only.
class GatewayLink {
 public:
  // Implemented only by GatewaySession; Transport keeps links as weak pointers to this base, so it
  // can send without knowing the stream type.
  virtual ~GatewayLink() = default;
  virtual void Queue(std::string payload, bool binary) = 0;
  // The close goes out after frames already queued; anything queued after it is discarded by
  // WriteNext.
  virtual void QueueClose(std::uint16_t code) = 0;
  // Ends the socket without any close frame.
  virtual void Drop() = 0;
};

// Declared here because HttpSession::OnRequest calls it, while GatewaySession is defined further
// down.
template <class Stream>
void StartGateway(Transport& transport, Stream stream, http::request<http::string_body> request);

// Serves the platform's REST API and the control API on one listening port.
class Transport {
 public:
  // `webhook`: null in gateway mode; otherwise it outlives the transport.
  Transport(PlatformState& state, std::unique_ptr<ssl::context> tls, WebhookSender* webhook)
      : state_(state), webhook_(webhook), tls_(std::move(tls)), acceptor_(io_) {}

  // cancelled_ is set first so transfers on aside threads end; io_.stop lets the I/O thread
  // return, and replies those threads post afterwards never run. Members then go in reverse order,
  // so io_ and the handlers it still holds are destroyed before tls_, which their streams refer
  // to.
  ~Transport() {
    cancelled_ = true;
    io_.stop();
    if (thread_.joinable()) thread_.join();
    for (std::thread& aside : aside_) aside.join();
  }

  bool Listen(std::uint16_t port) {
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), ec);
    // A restart takes the same port again while the old connections linger in TIME_WAIT.
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return false;
    // The port actually bound, which differs from the argument when that was 0.
    port_ = acceptor_.local_endpoint(ec).port();
    // The state learns the gateway URL with the bound port, using "wss" once a TLS context exists.
    state_.SetGatewayUrl(std::string(tls_ ? "wss" : "ws") +
                         "://127.0.0.1:" + std::to_string(port_) + "/websocket");
    // The first accept is queued before the thread starts, so io_.run() has pending work and does
    // not return at once.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
    return true;
  }

  std::uint16_t Port() const { return port_; }
  PlatformState& State() { return state_; }
  net::io_context& Io() { return io_; }

  // ---- Called on the I/O thread ------------------------------------------------------------
  void Register(std::size_t id, std::weak_ptr<GatewayLink> link) { links_[id] = std::move(link); }
  void Unregister(std::size_t id) { links_.erase(id); }
  // Keeps a session alive with no handler pending, so its connection stays open and unanswered
  // until the transport is destroyed.
  void Hold(std::shared_ptr<void> session) { held_.push_back(std::move(session)); }
  HttpReply Control(const RecordedRequest& request);
  // The work of a control request that may take seconds, to be run by RunAside; empty for
  // one answered at once by Control.
  std::function<HttpReply()> SlowControl(const RecordedRequest& request);
  // Runs `work` on a thread of its own, then `done` with its reply on the I/O thread.
  void RunAside(std::function<HttpReply()> work, std::function<void(const HttpReply&)> done) {
    // One new thread per call, joined only in the destructor, so aside_ grows with every slow
    // request.
    aside_.emplace_back([this, work = std::move(work), done = std::move(done)]() mutable {
      // Lets the destructor's cancelled_ flag end the transfers made during `work`.
      const TransferCancelScope cancel(&cancelled_);
      // `reply = work()` runs on the aside thread while the posted lambda is built; only `done`
      // runs on the I/O thread.
      net::post(io_, [done = std::move(done), reply = work()] { done(reply); });
    });
  }

  // Sends what the platform state asked for; outputs for connections gone are dropped.
  void Execute(const GatewayOutputs& outputs) {
    // Outputs go out in the given order; several for one link queue behind each other in its
    // outbox.
    for (const auto& output : outputs) {
      const auto found = links_.find(output.connection);
      const auto link = found == links_.end() ? nullptr : found->second.lock();
      if (!link) continue;
      // An output with a close code sends a close instead of its frame; frames from here are
      // always text.
      if (output.closeCode) {
        link->QueueClose(*output.closeCode);
      } else {
        link->Queue(output.frame, false);
      }
    }
  }

  // ---- Any thread --------------------------------------------------------------------------
  // An event to the webhook address, or as a dispatch to gateway sessions.
  void Deliver(const PreparedEvent& event, std::optional<std::size_t> connection) {
    // In webhook mode the event goes only to the address and `connection` is ignored; the gateway
    // state never sees it.
    if (webhook_ != nullptr) return webhook_->Dispatch(event.type, event.eventId, event.data);
    Apply([&] { return state_.Deliver(event, connection); });
  }

  // Makes a change to the gateway state and sends what it returns. One change at a time, so
  // frames from several threads leave in the order their sequence numbers were given.
  template <class Change>
  void Apply(Change change) {
    // The lock covers both change() and the post, so the order of posts matches the order of
    // changes; change() runs on the calling thread, Execute later on the I/O thread.
    std::lock_guard lock(applying_);
    net::post(io_, [this, outputs = change()] { Execute(outputs); });
  }

  void SendRaw(std::string payload, bool binary, std::optional<std::size_t> connection) {
    // Raw frames skip PlatformState entirely, so they get no sequence number and no record; a
    // nullopt connection sends to every link.
    net::post(io_, [this, payload = std::move(payload), binary, connection] {
      ForEachLink(connection, [&](std::size_t, GatewayLink& link) { link.Queue(payload, binary); });
    });
  }

  // Relaxed order is enough for a count that callers only read.
  void CountWritten() { written_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t Written() const { return written_.load(std::memory_order_relaxed); }

  void Drop(std::optional<std::size_t> connection) {
    // Ends the chosen link, or every link for nullopt, without a close frame; each read loop then
    // fails and runs Ended.
    net::post(io_, [this, connection] {
      ForEachLink(connection, [](std::size_t, GatewayLink& link) { link.Drop(); });
    });
  }

 private:
  template <class Action>
  void ForEachLink(std::optional<std::size_t> connection, Action action) {
    // Copied first: an action may end a link, which unregisters it.
    const auto links = links_;
    for (const auto& [id, weak] : links) {
      // A nullopt connection matches every id.
      if (connection && *connection != id) continue;
      if (auto link = weak.lock()) action(id, *link);
    }
  }

  void Accept();

  PlatformState& state_;
  WebhookSender* webhook_;
  std::unique_ptr<ssl::context> tls_;  // outlives every stream made from it
  net::io_context io_;
  tcp::acceptor acceptor_;
  // 0 until Listen succeeds.
  std::uint16_t port_ = 0;
  // Gateway sessions by connection id; only the I/O thread reads or changes it.
  std::map<std::size_t, std::weak_ptr<GatewayLink>> links_;
  std::vector<std::shared_ptr<void>> held_;  // stalled requests, answered never
  // Serialises Apply across all threads.
  std::mutex applying_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<bool> cancelled_{false};  // ends the transfers of aside threads
  std::vector<std::thread> aside_;      // touched on the I/O thread only, until joined
  std::thread thread_;
};

// ---- HTTP -----------------------------------------------------------------------------------

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  // One per accepted socket; every pending handler captures a shared_ptr to it, so it lives while
  // any operation is pending or Hold keeps it.
  HttpSession(Transport& transport, Stream stream)
      : transport_(transport), stream_(std::move(stream)) {}

  void Run() {
    if constexpr (std::is_same_v<Stream, SecureStream>) {
      beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
      // The handshake timer is cleared on success, so later reads on a kept-alive connection have
      // no deadline; a failed handshake simply drops the session.
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return;
                                beast::get_lowest_layer(self->stream_).expires_never();
                                self->ReadHeader();
                              });
    } else {
      ReadHeader();
    }
  }

 private:
  void ReadHeader() {
    // A fresh parser per request, since one parser handles one message; buffer_ stays, keeping any
    // bytes already read of a pipelined next request.
    parser_.emplace();
    // A body over 64 MiB makes the read fail, which ends the session without a reply.
    parser_->body_limit(kBodyLimit);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              // Any read error, including the peer closing, ends the session with
                              // no reply.
                              if (!ec) self->OnHeader();
                            });
  }

  void OnHeader() {
    // curl asks before sending a large body; it would otherwise wait a second and send anyway.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      // The interim response sits in a shared_ptr captured by the handler, so it survives until
      // async_write finishes.
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                        parser_->get().version());
      http::async_write(
          stream_, *interim,
          [self = this->shared_from_this(), interim](beast::error_code ec, std::size_t) {
            if (!ec) self->ReadBody();
          });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    // A request with no body, such as a plain GET, is complete after its header and goes straight
    // on.
    if (parser_->is_done()) return OnRequest();
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->OnRequest();
                     });
  }

  void OnRequest() {
    http::request<http::string_body> request = parser_->release();
    // The body is copied, not moved, because `request` itself is still needed for an upgrade.
    RecordedRequest record{.method = std::string(request.method_string()),
                           .target = std::string(request.target()),
                           .body = request.body()};
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // The query is cut off for routing: "/_sim/posts?x=1" routes as "/_sim/posts", while
    // record.target keeps the whole target.
    const std::string_view path =
        std::string_view(record.target).substr(0, record.target.find('?'));
    HttpReply reply;
    // Order matters: an upgrade to /websocket first, then slow control, then the rest of /_sim/,
    // then the REST API; /_sim/validate therefore reaches Control only when SlowControl declined
    // it.
    if (websocket::is_upgrade(request) && path == "/websocket") {
      auto refusal = transport_.State().AdmitUpgrade(std::move(record));
      // Admitted: the stream moves into a GatewaySession, and this session ends once no handler
      // holds it.
      if (!refusal) return StartGateway(transport_, std::move(stream_), std::move(request));
      // A refused upgrade is answered below like any other request.
      reply = std::move(*refusal);
    } else if (auto slow = transport_.SlowControl(record)) {
      // The captured self keeps the session alive while the aside thread works; the stall, hang-up
      // and delay flags below are never checked for these replies.
      return transport_.RunAside(std::move(slow),
                                 [self = this->shared_from_this(), keepAlive = request.keep_alive(),
                                  version = request.version()](const HttpReply& later) {
                                   self->Write(later, keepAlive, version);
                                 });
    } else if (path.starts_with("/_sim/")) {
      reply = transport_.Control(record);
    } else {
      reply = transport_.State().HandleRest(std::move(record));
    }
    // The flags are checked in this order: stall wins over hang-up, which wins over delay.
    if (reply.stall) return transport_.Hold(this->shared_from_this());
    // A hang-up closes the TCP socket without writing anything, even under TLS.
    if (reply.hangUp) return beast::get_lowest_layer(stream_).close();
    if (reply.delay > 0ms)
      return WriteLater(std::move(reply), request.keep_alive(), request.version());
    Write(reply, request.keep_alive(), request.version());
  }

  void WriteLater(HttpReply reply, bool keepAlive, unsigned version) {
    // The timer is shared with its own handler, so it lives until it fires; the delayed reply is
    // then written as if it had come at once.
    auto timer = std::make_shared<net::steady_timer>(stream_.get_executor(), reply.delay);
    timer->async_wait([self = this->shared_from_this(), timer, reply = std::move(reply), keepAlive,
                       version](beast::error_code ec) {
      if (!ec) self->Write(reply, keepAlive, version);
    });
  }

  void Write(const HttpReply& reply, bool keepAlive, unsigned version) {
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(reply.status), version);
    response->set(http::field::server, "guild-sim");
    // 1xx, 204 and 304 replies carry no body and no Content-Type, whatever the HttpReply holds.
    const bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
    if (!bodyless) {
      if (!reply.contentType.empty()) response->set(http::field::content_type, reply.contentType);
      response->body() = reply.body;
    }
    response->keep_alive(keepAlive);
    // prepare_payload sets Content-Length from the body, or omits it for the bodyless statuses.
    response->prepare_payload();
    http::async_write(
        stream_, *response,
        [self = this->shared_from_this(), response](beast::error_code ec, std::size_t) {
          if (ec) return;
          // keep_alive() here is the request's, set above; a kept-alive connection goes back to
          // wait for its next request.
          if (response->keep_alive()) return self->ReadHeader();
          self->Shutdown();
        });
  }

  // TLS sends its close_notify under a 5-second timer; a plain socket only half-closes its sending
  // side. Either way the session ends when its last handler lets go of it.
  void Shutdown() {
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, SecureStream>) {
      beast::get_lowest_layer(stream_).expires_after(5s);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Transport& transport_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// ---- Gateway --------------------------------------------------------------------------------

template <class Stream>
class GatewaySession : public GatewayLink,
                       public std::enable_shared_from_this<GatewaySession<Stream>> {
 public:
  // ws_ takes over the stream the HTTP session read the upgrade request from.
  GatewaySession(Transport& transport, Stream stream)
      : transport_(transport), state_(transport.State()), ws_(std::move(stream)) {}

  // ConnectionClosed runs once in all: here only when opened but Ended never ran.
  ~GatewaySession() override {
    // A Stop destroys the session without running its handlers; the count must still drop.
    if (opened_ && !closed_) state_.ConnectionClosed(id_);
  }

  void Start(http::request<http::string_body> request) {
    // Clears any timer left from the HTTP phase before the websocket's suggested server timeouts
    // take over.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "guild-sim");
    }));
    // The upgrade request was already read, so it is handed to async_accept instead of being read
    // again.
    ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // The connection gets an id and is registered only after a successful accept; Hello is the
      // first frame queued, before any read starts.
      self->id_ = self->state_.OpenConnection();
      self->opened_ = true;
      self->transport_.Register(self->id_, self);
      self->Queue(self->state_.HelloFrame(), false);
      self->Read();
    });
  }

  // Only an empty outbox starts the write chain; otherwise the running chain reaches the new
  // entry, so just one write is in flight at a time, as the stream requires.
  void Queue(std::string payload, bool binary) override {
    outbox_.push_back({std::move(payload), binary, std::nullopt});
    if (outbox_.size() == 1) WriteNext();
  }

  void QueueClose(std::uint16_t code) override {
    outbox_.push_back({{}, false, code});
    if (outbox_.size() == 1) WriteNext();
  }

  // Shutting down and closing fail the pending read, whose handler then runs Ended.
  void Drop() override {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

 private:
  struct Outgoing {
    std::string payload;
    bool binary = false;
    std::optional<std::uint16_t> closeCode;
  };

  void Read() {
    ws_.async_read(inbox_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Ended();
      // got_text is read before the next read can change it.
      const bool binary = !self->ws_.got_text();
      std::string payload = beast::buffers_to_string(self->inbox_.data());
      // Emptied so the next message does not append to this one.
      self->inbox_.consume(self->inbox_.size());
      // Execute is called directly, since this handler already runs on the I/O thread.
      self->transport_.Execute(self->state_.OnGatewayFrame(self->id_, payload, binary));
      self->Read();
    });
  }

  void WriteNext() {
    Outgoing& next = outbox_.front();
    auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t = 0) {
      // A failed write drops everything queued; the next Queue then finds an empty outbox and
      // starts a new chain.
      if (ec) return self->outbox_.clear();
      self->outbox_.pop_front();
      self->transport_.CountWritten();
      if (!self->outbox_.empty()) self->WriteNext();
    };
    if (next.closeCode) {
      // Nothing is written after a close frame; the read loop sees the peer's answer.
      outbox_.erase(std::next(outbox_.begin()), outbox_.end());
      // With [close 4000, frame A, frame B] queued, only the close is sent; its completion runs
      // `done` like a write, popping it and counting it.
      ws_.async_close(websocket::close_reason(*next.closeCode),
                      [done](beast::error_code ec) mutable { done(ec); });
      return;
    }
    // Each message sets its own text or binary flag, since the stream keeps whichever was set
    // last.
    ws_.text(!next.binary);
    ws_.async_write(net::buffer(next.payload), done);
  }

  void Ended() {
    // Guards against a second run, which would unregister and close the connection in the state
    // twice.
    if (closed_) return;
    closed_ = true;
    transport_.Unregister(id_);
    state_.ConnectionClosed(id_);
  }

  Transport& transport_;
  PlatformState& state_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer inbox_;
  std::deque<Outgoing> outbox_;
  std::size_t id_ = 0;
  bool opened_ = false;
  bool closed_ = false;
};

template <class Stream>
void StartGateway(Transport& transport, Stream stream, http::request<http::string_body> request) {
  // Once Start returns, only its accept handler and the ones after it hold this shared_ptr.
  auto session = std::make_shared<GatewaySession<Stream>>(transport, std::move(stream));
  session->Start(std::move(request));
}

void Transport::Accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // An accept error ends the accept loop: no later connection is taken.
    if (ec) return;
    beast::error_code ignored;
    // Nagle off, so small gateway frames and replies leave at once.
    socket.set_option(tcp::no_delay(true), ignored);
    // TLS applies to every socket once a context exists; there is no mixed mode on one port.
    if (tls_) {
      std::make_shared<HttpSession<SecureStream>>(*this, SecureStream(std::move(socket), *tls_))
          ->Run();
    } else {
      std::make_shared<HttpSession<PlainStream>>(*this, PlainStream(std::move(socket)))->Run();
    }
    // Re-armed after each connection, so accepts go on one at a time.
    Accept();
  });
}

// Runs on the I/O thread for every request SlowControl declined and whose path starts with /_sim/;
// path and method together pick the route, and any other pair gets 404.
HttpReply Transport::Control(const RecordedRequest& request) {
  const std::string_view path =
      std::string_view(request.target).substr(0, request.target.find('?'));
  // Every malformed body gets 400 with its reason in the error body.
  const auto bad = [](std::string_view why) {
    return HttpReply{.status = 400, .body = ErrorBody(400, why)};
  };
  if (path == "/_sim/message" && request.method == "POST") {
    auto message = ParseInjectRequest(request.body);
    if (!message) return bad("the body must be a JSON object");
    const PreparedEvent event = state_.PrepareMessage(std::move(*message));
    Deliver(event, std::nullopt);
    // Answers with the id the state gave the message, as {"id":<id>}, so a script can refer to it
    // later.
    return {.body = JsonObjectWriter().String("id", event.messageId).Finish()};
  }
  if (path == "/_sim/drop" && request.method == "POST") {
    Drop(std::nullopt);
    // 204 replies clear the Content-Type, and Write sends no body for them.
    return {.status = 204, .contentType = ""};
  }
  if (path == "/_sim/close" && request.method == "POST") {
    const auto code = ParseCloseRequest(request.body);
    if (!code) return bad("the body must be {\"code\":1000..4999}");
    // Capturing `code` by reference holds because Apply calls the change before it returns.
    Apply([&] { return state_.CloseConnections(*code, std::nullopt); });
    return {.status = 204, .contentType = ""};
  }
  if (path == "/_sim/reconnect" && request.method == "POST") {
    Apply([&] { return state_.RequestReconnect(std::nullopt); });
    return {.status = 204, .contentType = ""};
  }
  if (path == "/_sim/invalid-session" && request.method == "POST") {
    // An empty body means a non-resumable invalidation.
    const auto resumable = ParseFlagRequest(request.body, "resumable", false);
    if (!resumable) return bad("the body must be {\"resumable\":true or false}");
    Apply([&] { return state_.InvalidateSession(*resumable, std::nullopt); });
    return {.status = 204, .contentType = ""};
  }
  if (path == "/_sim/heartbeat-acks" && request.method == "POST") {
    // nullopt as `whenEmpty`, so an empty body is rejected here.
    const auto on = ParseFlagRequest(request.body, "on", std::nullopt);
    if (!on) return bad("the body must be {\"on\":true or false}");
    // A plain flag in the state, not a gateway change, so no Apply and nothing is sent.
    state_.SetHeartbeatAcks(*on);
    return {.status = 204, .contentType = ""};
  }
  if (path == "/_sim/posts" && request.method == "GET") {
    return {.body = PostsJson(state_.Posts())};
  }
  if (path == "/_sim/deletions" && request.method == "GET") {
    return {.body = DeletionsJson(state_.Deletions())};
  }
  if (path == "/_sim/uploads" && request.method == "GET") {
    return {.body = UploadsJson(state_.Uploads())};
  }
  // Reached only without a webhook address, since SlowControl takes this route otherwise.
  if (path == "/_sim/validate" && request.method == "POST") {
    return {.status = 400, .body = ErrorBody(400, "the simulator has no webhook address")};
  }
  return {.status = 404, .body = ErrorBody(404, "not found")};
}

std::function<HttpReply()> Transport::SlowControl(const RecordedRequest& request) {
  const std::string_view path =
      std::string_view(request.target).substr(0, request.target.find('?'));
  // An empty function tells OnRequest to carry on with the normal routing.
  if (path != "/_sim/validate" || request.method != "POST" || webhook_ == nullptr) return {};
  // Captures only the sender and the timeout, by value, so the aside thread never touches the
  // transport or the state.
  return [webhook = webhook_, limit = state_.Config().webhookTimeout]() -> HttpReply {
    const WebhookValidation validation = webhook->Validate(limit);
    return {.body = JsonObjectWriter()
                        .Bool("passed", validation.passed)
                        .Integer("status", validation.status)
                        .String("body", validation.body)
                        .Finish()};
  };
}

// In webhook mode the callbacks are signed with the secret the bot also fetches its access
// tokens with, so a missing one is filled in for both.
SimulatorConfig WithWebhookSecret(SimulatorConfig config) {
  // Only in webhook mode with no secret given; a secret set in the config is kept.
  if (!config.webhookUrl.empty() && config.appSecret.empty()) {
    config.appSecret = kDefaultWebhookSecret;
  }
  return config;
}

}  // namespace

class GuildSimulator::Impl {
 public:
  // The state is built from the adjusted config and the sender reads that same config, so both see
  // the filled-in secret.
  explicit Impl(SimulatorConfig config) : state(WithWebhookSecret(std::move(config))) {
    if (!state.Config().webhookUrl.empty()) {
      webhook = std::make_unique<WebhookSender>(state.Config());
    }
  }

  // The running transport, or null.
  std::shared_ptr<Transport> Running() const {
    // The returned copy keeps the transport alive past a concurrent Stop until the caller drops
    // it.
    std::lock_guard lock(mutex);
    return transport;
  }

  // A gateway change, sent while running; while stopped there is no connection to send to,
  // but sessions still number and log what they are given.
  template <class Change>
  void Apply(Change change) {
    // While running, the change and its post happen under Transport's lock; while stopped, the
    // change still updates the state and its outputs are thrown away.
    if (auto running = Running()) return running->Apply(change);
    change();
  }

  void Deliver(const PreparedEvent& event, std::optional<std::size_t> connection) {
    if (webhook) return webhook->Dispatch(event.type, event.eventId, event.data);
    Apply([&] { return state.Deliver(event, connection); });
  }

  PlatformState state;
  std::unique_ptr<WebhookSender> webhook;  // null in gateway mode
  mutable std::mutex mutex;
  std::shared_ptr<Transport> transport;
  // The port bound by the first successful Start, reused by every later Start so the URLs stay the
  // same: with config.port 0 and 40517 chosen by the system, each restart binds 40517 again.
  std::uint16_t port = 0;
};

GuildSimulator::GuildSimulator(SimulatorConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

GuildSimulator::~GuildSimulator() {
  // Joins the threads before impl_ and its state are destroyed.
  Stop();
}

bool GuildSimulator::Start() {
  std::lock_guard lock(impl_->mutex);
  // Already running: a second Start changes nothing and reports false.
  if (impl_->transport) return false;
  const SimulatorConfig& config = impl_->state.Config();
  std::unique_ptr<ssl::context> tls;
  // Setting either file turns TLS on; a load failure returns false with nothing started.
  if (!config.tlsCertificateFile.empty() || !config.tlsKeyFile.empty()) {
    tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    beast::error_code ec;
    tls->use_certificate_chain_file(config.tlsCertificateFile, ec);
    if (!ec) tls->use_private_key_file(config.tlsKeyFile, ssl::context::pem, ec);
    if (ec) return false;
  }
  // The transport gets a raw pointer to the sender, which Impl owns and keeps beyond every
  // transport.
  auto transport = std::make_shared<Transport>(impl_->state, std::move(tls), impl_->webhook.get());
  // False on a bind failure leaves the simulator stopped with impl_->port unchanged.
  if (!transport->Listen(impl_->port != 0 ? impl_->port : config.port)) return false;
  impl_->port = transport->Port();
  impl_->transport = std::move(transport);
  return true;
}

void GuildSimulator::Stop() {
  std::shared_ptr<Transport> transport;
  {
    std::lock_guard lock(impl_->mutex);
    // Moving the pointer out under the lock lets a second Stop find null and do nothing.
    transport = std::move(impl_->transport);
  }
  // Joined outside the lock: the I/O thread's handlers may call back into this object.
  transport.reset();
}

const SimulatorConfig& GuildSimulator::Config() const {
  return impl_->state.Config();
}

std::uint16_t GuildSimulator::Port() const {
  // 0 until the first successful Start; kept after Stop.
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

std::string GuildSimulator::BaseUrl() const {
  // The scheme here follows the certificate file alone.
  const bool tls = !Config().tlsCertificateFile.empty();
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port());
}

std::string GuildSimulator::GatewayUrl() const {
  const bool tls = !Config().tlsCertificateFile.empty();
  return std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(Port()) + "/websocket";
}

std::string GuildSimulator::InjectMessage(const InjectedMessage& message,
                                          std::optional<std::size_t> connection) {
  // The state prepares the event even while stopped; in gateway mode it is then numbered and
  // logged but sent nowhere, as Impl::Apply does.
  const PreparedEvent event = impl_->state.PrepareMessage(message);
  impl_->Deliver(event, connection);
  return event.messageId;
}

void GuildSimulator::InjectEvent(std::string_view type, std::string_view data,
                                 std::optional<std::size_t> connection) {
  // As InjectMessage, for an event of any type whose data is given as text.
  const PreparedEvent event = impl_->state.PrepareEvent(type, data);
  impl_->Deliver(event, connection);
}

void GuildSimulator::SendGatewayFrame(std::string_view payload, bool binary,
                                      std::optional<std::size_t> connection) {
  // Nothing happens while stopped: raw frames have no record in the state to keep.
  if (auto transport = impl_->Running()) {
    transport->SendRaw(std::string(payload), binary, connection);
  }
}

std::uint64_t GuildSimulator::GatewayFramesWritten() const {
  const auto transport = impl_->Running();
  // The count belongs to the transport, so it reads 0 while stopped and starts again from 0 with
  // each Start.
  return transport ? transport->Written() : 0;
}

void GuildSimulator::DropGateway(std::optional<std::size_t> connection) {
  // No effect while stopped, since there is no socket to end.
  if (auto transport = impl_->Running()) transport->Drop(connection);
}

void GuildSimulator::CloseGateway(std::uint16_t code, std::optional<std::size_t> connection) {
  // Goes through Impl::Apply, so the state changes even while stopped.
  impl_->Apply([&] { return impl_->state.CloseConnections(code, connection); });
}

void GuildSimulator::RequestReconnect(std::optional<std::size_t> connection) {
  impl_->Apply([&] { return impl_->state.RequestReconnect(connection); });
}

void GuildSimulator::InvalidateSession(bool resumable, std::optional<std::size_t> connection) {
  impl_->Apply([&] { return impl_->state.InvalidateSession(resumable, connection); });
}

void GuildSimulator::SetHeartbeatAcks(bool on) {
  // Only flips the state's flag; no frame is sent.
  impl_->state.SetHeartbeatAcks(on);
}

std::size_t GuildSimulator::GatewayConnectionCount() const {
  // The count comes from the state, which GatewaySession updates after an accept and on Ended or
  // destruction.
  return impl_->state.OpenConnectionCount();
}

std::size_t GuildSimulator::IdentifiedConnectionCount() const {
  return impl_->state.IdentifiedConnectionCount();
}

bool GuildSimulator::WaitForGatewayConnections(std::size_t count,
                                               std::chrono::milliseconds deadline,
                                               bool identified) const {
  // The state takes `identified` before `deadline`, unlike this method's order.
  return impl_->state.WaitForConnections(count, identified, deadline);
}

std::vector<GatewayFrame> GuildSimulator::ReceivedFrames() const {
  // This and every getter and Wait method below read the state directly, so they work while
  // stopped and see records from earlier runs.
  return impl_->state.ReceivedFrames();
}

std::vector<IdentifyRecord> GuildSimulator::Identifies() const {
  return impl_->state.Identifies();
}

std::optional<std::vector<IdentifyRecord>> GuildSimulator::WaitForIdentify(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return impl_->state.WaitForIdentify(count, deadline);
}

std::vector<HeartbeatRecord> GuildSimulator::Heartbeats() const {
  return impl_->state.Heartbeats();
}

std::optional<std::vector<HeartbeatRecord>> GuildSimulator::WaitForHeartbeats(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return impl_->state.WaitForHeartbeats(count, deadline);
}

std::vector<ResumeRecord> GuildSimulator::Resumes() const {
  return impl_->state.Resumes();
}

std::optional<std::vector<ResumeRecord>> GuildSimulator::WaitForResumes(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return impl_->state.WaitForResumes(count, deadline);
}

std::vector<RecordedRequest> GuildSimulator::Requests() const {
  return impl_->state.Requests();
}

std::optional<std::vector<RecordedRequest>> GuildSimulator::WaitForRequests(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return impl_->state.WaitForRequests(count, deadline);
}

std::vector<PostRecord> GuildSimulator::Posts() const {
  return impl_->state.Posts();
}

std::optional<std::vector<PostRecord>> GuildSimulator::WaitForPost(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return impl_->state.WaitForPost(count, deadline);
}

std::optional<std::vector<PostRecord>> GuildSimulator::WaitForScenePosts(
    std::string_view scene, std::size_t count, std::chrono::milliseconds deadline) const {
  return impl_->state.WaitForScenePosts(scene, count, deadline);
}

std::vector<UploadRecord> GuildSimulator::Uploads() const {
  return impl_->state.Uploads();
}

std::optional<std::vector<UploadRecord>> GuildSimulator::WaitForUploads(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return impl_->state.WaitForUploads(count, deadline);
}

bool GuildSimulator::AgeMessage(std::string_view messageId, std::chrono::milliseconds by) {
  return impl_->state.AgeMessage(messageId, by);
}

std::vector<MuteRecord> GuildSimulator::Mutes() const {
  return impl_->state.Mutes();
}

std::optional<std::vector<MuteRecord>> GuildSimulator::WaitForMutes(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return impl_->state.WaitForMutes(count, deadline);
}

std::vector<DeleteRecord> GuildSimulator::Deletions() const {
  return impl_->state.Deletions();
}

std::optional<std::vector<DeleteRecord>> GuildSimulator::WaitForDeletions(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return impl_->state.WaitForDeletions(count, deadline);
}

WebhookValidation GuildSimulator::ValidateWebhook(std::chrono::milliseconds deadline) {
  // Without a webhook address a default WebhookValidation comes back at once, without waiting.
  return impl_->webhook ? impl_->webhook->Validate(deadline) : WebhookValidation{};
}

bool GuildSimulator::DeliverAgain(std::string_view eventId) {
  // False without a webhook address, since nothing was ever delivered to send again.
  return impl_->webhook && impl_->webhook->DeliverAgain(eventId);
}

std::vector<WebhookDelivery> GuildSimulator::WebhookDeliveries() const {
  return impl_->webhook ? impl_->webhook->Deliveries() : std::vector<WebhookDelivery>{};
}

std::optional<std::vector<WebhookDelivery>> GuildSimulator::WaitForWebhookDeliveries(
    std::size_t count, std::chrono::milliseconds deadline) const {
  if (impl_->webhook) return impl_->webhook->WaitForDeliveries(count, deadline);
  // Without an address nothing is ever delivered, so waiting longer would change nothing.
  if (count == 0) return std::vector<WebhookDelivery>{};
  // Any positive count fails at once instead of waiting out the deadline.
  return std::nullopt;
}

void GuildSimulator::RefuseGatewayLookups(int count) {
  // A fault for GET requests with pathPrefix "/gateway"; `count` goes into the fault unchanged.
  impl_->state.AddFault({.method = "GET", .pathPrefix = "/gateway", .count = count});
}

void GuildSimulator::StallRest(int count, std::string pathPrefix) {
  // The stall flag is set, and a reply with stall is held by Transport::Hold and never answered.
  impl_->state.AddFault({.pathPrefix = std::move(pathPrefix), .count = count, .stall = true});
}

void GuildSimulator::FailRest(int status, std::string body, int count, std::string pathPrefix) {
  // No method is given here, unlike RefuseGatewayLookups.
  impl_->state.AddFault({.pathPrefix = std::move(pathPrefix),
                         .count = count,
                         .status = status,
                         .body = std::move(body)});
}

void GuildSimulator::AddFault(RestFault fault) {
  impl_->state.AddFault(std::move(fault));
}

void GuildSimulator::ClearFaults() {
  impl_->state.ClearFaults();
}

}  // namespace guild::sim
