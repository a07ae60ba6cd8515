/*
 * Runs a WebSocket test server on Boost.Beast, with one I/O thread driving the io_context. The
 * acceptor wraps each socket in a plain or TLS Connection. That Connection reads the HTTP upgrade,
 * records its target and headers, accepts the WebSocket, hands itself to the server's ready list
 * and then loops reading frames into its ConnectionState. Calls from the test thread (send, close,
 * drop, pause reading) are posted to the I/O thread, so the websocket stream is touched only
 * there. Frames and close status come back through ConnectionState's mutex and condition variable,
 * and target and headers through Connection's own mutex.
 */
#include "support/ws_test_server.h"

#include <strings.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <thread>

namespace guild::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// State shared between the server's I/O thread and the test thread.
class ConnectionState {
 public:
  // Notifies after the lock is released, and notifies all waiters because Next and WaitClosed
  // share one condition variable.
  void Push(ReceivedFrame frame) {
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
  }
  // closeFrame_ only ever turns on. A later MarkClosed(false), such as a read failing after
  // async_close already reported a close frame, does not clear it.
  void MarkClosed(bool byCloseFrame) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      closeFrame_ = closeFrame_ || byCloseFrame;
    }
    changed_.notify_all();
  }
  // Frames come out in arrival order. Closing does not wake this early, so a closed connection
  // with nothing queued waits the full deadline and then gives nullopt.
  std::optional<ReceivedFrame> Next(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, deadline, [&] { return !frames_.empty(); })) return std::nullopt;
    ReceivedFrame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }
  // Also turns true when the TLS handshake, the upgrade read or the accept failed, since each of
  // those marks the state closed.
  bool WaitClosed(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return closed_; });
  }
  bool CloseFrame() const {
    std::lock_guard lock(mutex_);
    return closeFrame_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReceivedFrame> frames_;
  bool closed_ = false;
  bool closeFrame_ = false;
};

// Stream is either beast::tcp_stream or an ssl_stream over it. Each async handler captures
// shared_from_this, so a connection stays alive while any operation is pending, even one that
// never reached the ready list.
template <class Stream>
class Connection : public WsTestConnection,
                   public std::enable_shared_from_this<Connection<Stream>> {
 public:
  // The arguments go to websocket::stream: the socket alone for plain, or the socket and the
  // ssl::context for TLS.
  template <class... Args>
  explicit Connection(net::io_context& io, Args&&... args)
      : io_(io), ws_(std::forward<Args>(args)...) {}

  // Runs on the I/O thread; `ready` is called once the upgrade is done.
  void Start(std::function<void(std::shared_ptr<WsTestConnection>)> ready) {
    // Stored before any async operation starts, because Accept's completion handler calls it.
    ready_ = std::move(ready);
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      ReadUpgrade();
    } else {
      ws_.next_layer().async_handshake(ssl::stream_base::server,
                                       [self = this->shared_from_this()](beast::error_code ec) {
                                         if (ec) return self->state_.MarkClosed(false);
                                         self->ReadUpgrade();
                                       });
    }
  }

  // target_ and headers_ are written on the I/O thread and read from the test thread, hence the
  // mutex. A connection is handed out only after Accept filled them.
  std::string Target() const override {
    std::lock_guard lock(mutex_);
    return target_;
  }
  std::vector<std::pair<std::string, std::string>> RequestHeaders() const override {
    std::lock_guard lock(mutex_);
    return headers_;
  }
  void SendText(const std::string& text) override { Queue(true, text); }
  void SendBinary(const std::string& bytes) override { Queue(false, bytes); }
  // Posted so the stream is used only on the I/O thread. If the close fails, nothing is marked
  // here, and the read loop's failure reports the end instead.
  void CloseWith(std::uint16_t code, const std::string& reason) override {
    net::post(io_, [self = this->shared_from_this(), code, reason] {
      // Completes without error only once the peer's close frame answered this one.
      self->ws_.async_close(
          websocket::close_reason(static_cast<websocket::close_code>(code), reason),
          [self](beast::error_code ec) {
            if (!ec) self->state_.MarkClosed(true);
          });
    });
  }
  // Shuts down and closes the socket without a close frame. The pending read then ends with an
  // error other than websocket::error::closed.
  void Drop() override {
    net::post(io_, [self = this->shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).close();
    });
  }
  // Turning reading off takes effect when the current read completes, because Read checks
  // reading_. Turning it on starts a read only if none is outstanding, so two async_reads never
  // overlap.
  void SetReading(bool on) override {
    net::post(io_, [self = this->shared_from_this(), on] {
      self->reading_ = on;
      if (on && !self->readPending_) self->Read();
    });
  }
  std::optional<ReceivedFrame> NextFrame(std::chrono::milliseconds deadline) override {
    return state_.Next(deadline);
  }
  bool WaitClosed(std::chrono::milliseconds deadline) override {
    return state_.WaitClosed(deadline);
  }
  bool CloseFrameReceived() const override { return state_.CloseFrame(); }

 private:
  // Reads the HTTP upgrade request from the layer under the websocket, plain or TLS, into
  // request_.
  void ReadUpgrade() {
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->state_.MarkClosed(false);
                       self->Accept();
                     });
  }

  // Headers are copied in the order received and with their original case. Header() matches names
  // without regard to case.
  void Accept() {
    {
      std::lock_guard lock(mutex_);
      target_ = std::string(request_.target());
      for (const auto& field : request_) {
        headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
    }
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->state_.MarkClosed(false);
      // The connection is published before its first Read, so the test can find it before any
      // frame is taken.
      self->ready_(self);
      self->Read();
    });
  }

  void Read() {
    // readPending_ follows reading_, so while paused SetReading(true) sees that no read is in
    // flight and restarts the loop.
    readPending_ = reading_;
    if (!reading_) return;
    ws_.async_read(inbox_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->readPending_ = false;
      if (ec) {
        // Only websocket::error::closed means the peer's close frame arrived. Every other error
        // counts as a close without one.
        return self->state_.MarkClosed(ec == websocket::error::closed);
      }
      // got_text gives the type of the message just read. The inbox is emptied so the next message
      // does not append to this one.
      self->state_.Push({self->ws_.got_text(), beast::buffers_to_string(self->inbox_.data())});
      self->inbox_.consume(self->inbox_.size());
      self->Read();
    });
  }

  // outbox_ is touched only on the I/O thread. WriteNext starts only when the queue goes from
  // empty to one entry, which keeps a single async_write in flight.
  void Queue(bool text, std::string payload) {
    net::post(io_, [self = this->shared_from_this(), text, payload = std::move(payload)] {
      self->outbox_.push_back({text, payload});
      if (self->outbox_.size() == 1) self->WriteNext();
    });
  }

  // The buffer points into outbox_.front(). It stays valid while more messages are queued, because
  // deque::push_back keeps references to existing elements, and the entry is popped only in the
  // handler.
  void WriteNext() {
    ws_.text(outbox_.front().first);
    ws_.async_write(net::buffer(outbox_.front().second),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      // After an error, every queued message is discarded. A later Queue then
                      // finds the outbox at size 1 and starts writing again.
                      if (ec) return self->outbox_.clear();
                      self->outbox_.pop_front();
                      if (!self->outbox_.empty()) self->WriteNext();
                    });
  }

  net::io_context& io_;
  websocket::stream<Stream> ws_;
  // Starts true so the Read after the upgrade begins reading at once.
  bool reading_ = true;  // I/O thread only, like readPending_
  bool readPending_ = false;
  beast::flat_buffer buffer_;
  beast::flat_buffer inbox_;
  http::request<http::string_body> request_;
  std::deque<std::pair<bool, std::string>> outbox_;
  std::function<void(std::shared_ptr<WsTestConnection>)> ready_;
  ConnectionState state_;
  mutable std::mutex mutex_;
  std::string target_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace

// A linear scan: with duplicate header names, the first one received wins.
std::optional<std::string> WsTestConnection::Header(const std::string& name) const {
  for (const auto& [key, value] : RequestHeaders()) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

class WsTestServer::Impl {
 public:
  // The acceptor binds in the initializer, so a port already in use throws there. A certificate or
  // key that cannot be loaded throws from the use_* calls.
  Impl(const std::string& certificateFile, const std::string& keyFile, unsigned short port)
      : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), port)) {
    if (!certificateFile.empty()) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
      tls_->use_certificate_chain_file(certificateFile);
      tls_->use_private_key_file(keyFile, ssl::context::pem);
    }
    // The pending accept gives io_.run work, so the thread does not return at once.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }

  // stop makes run return without running pending handlers. Those handlers, and the connections
  // they hold, are destroyed with io_.
  ~Impl() {
    io_.stop();
    thread_.join();
  }

  // With port 0, the local endpoint reports the port the OS chose.
  unsigned short Port() const { return acceptor_.local_endpoint().port(); }
  bool Secure() const { return tls_ != nullptr; }

  // Indices follow the order in which upgrades finished. At the deadline the result is nullptr.
  std::shared_ptr<WsTestConnection> WaitFor(std::size_t index, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, deadline, [&] { return ready_.size() > index; })) return nullptr;
    return ready_[index];
  }

  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return ready_.size();
  }

 private:
  void Accept() {
    // An accept error ends accepting, because the next Accept is never armed.
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true), ec);
      // Runs on the I/O thread when an upgrade completes, and wakes WaitFor.
      auto onReady = [this](std::shared_ptr<WsTestConnection> connection) {
        {
          std::lock_guard lock(mutex_);
          ready_.push_back(std::move(connection));
        }
        changed_.notify_all();
      };
      if (tls_) {
        auto connection = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
            io_, std::move(socket), *tls_);
        connection->Start(onReady);
      } else {
        auto connection = std::make_shared<Connection<beast::tcp_stream>>(io_, std::move(socket));
        connection->Start(onReady);
      }
      Accept();
    });
  }

  // Declared before io_, so it is destroyed after it. Connections released when io_ is destroyed
  // can still refer to this context.
  std::unique_ptr<ssl::context> tls_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<WsTestConnection>> ready_;
  std::thread thread_;
};

WsTestServer::WsTestServer(const std::string& certificateFile, const std::string& keyFile,
                           unsigned short port)
    : impl_(std::make_unique<Impl>(certificateFile, keyFile, port)) {}

WsTestServer::~WsTestServer() = default;

unsigned short WsTestServer::Port() const {
  return impl_->Port();
}

std::string WsTestServer::Url(const std::string& path) const {
  return std::string(impl_->Secure() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(Port()) +
         path;
}

std::shared_ptr<WsTestConnection> WsTestServer::WaitForConnection(
    std::size_t index, std::chrono::milliseconds deadline) {
  return impl_->WaitFor(index, deadline);
}

std::size_t WsTestServer::ConnectionCount() const {
  return impl_->Count();
}

}  // namespace guild::testing
