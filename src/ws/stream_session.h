#pragma once
// One WebSocket session over a stream, plain or TLS; included only by the two files that
// make sessions.

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <type_traits>

#include "core/console.h"
#include "ws/session.h"

namespace guild::ws_detail {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kConnectTimeLimit = 10s;
constexpr auto kHandshakeTimeLimit = 10s;
// A peer silent this long is pinged at half the time and dropped at the full time, so a
// half-open link is noticed and reconnected.
constexpr auto kIdleTimeLimit = 60s;
constexpr auto kQuietAfterDrops = 1s;

inline websocket::stream_base::timeout LinkTimeLimits(bool watchIdle) {
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kHandshakeTimeLimit;
  limits.idle_timeout = watchIdle ? kIdleTimeLimit : websocket::stream_base::none();
  limits.keep_alive_pings = watchIdle;
  return limits;
}

// One connection attempt and, if it succeeds, the connection: a chain of on_<step>
// handlers, all on the I/O thread.
template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... StreamArgs>
  Session(net::io_context& io, SessionSink& sink, SessionSetup setup, StreamArgs&&... streamArgs)
      : resolver_(io),
        resolveTimer_(io),
        writeWatch_(io),
        reportTimer_(io),
        ws_(std::forward<StreamArgs>(streamArgs)...),
        sink_(sink),
        generation_(setup.generation),
        url_(std::move(setup.url)),
        headers_(std::move(setup.headers)),
        limits_(std::move(setup.limits)) {}

  void Start() override {
    resolveTimer_.expires_after(kConnectTimeLimit);
    resolveTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->resolver_.cancel();  // name lookup took too long
    });
    resolver_.async_resolve(
        url_.host, url_.port,
        beast::bind_front_handler(&Session::OnResolve, this->shared_from_this()));
  }

  void Enqueue(MessageKind kind, std::string payload) override {
    if (!open_ || closing_) return;
    outboxBytes_ += payload.size();
    outbox_.push_back({kind, std::move(payload)});
    if (outbox_.size() == 1) return WriteNext();
    // The frame being written stays; the oldest of those waiting make room.
    while (outboxBytes_ > limits_.outgoingBytes && outbox_.size() > 1) {
      outboxBytes_ -= outbox_[1].payload.size();
      outbox_.erase(outbox_.begin() + 1);
      ++dropped_;
      reportTimer_.cancel();  // the spell goes on
      reportArmed_ = false;
    }
  }

  void CloseGracefully(std::function<void()> done) override {
    if (!open_ || closing_) {
      Abandon();
      done();
      return;
    }
    closing_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this(), done = std::move(done)](beast::error_code) {
                      self->Abandon();
                      done();
                    });
  }

  void Abandon() override {
    if (abandoned_) return;
    abandoned_ = true;
    ReportDropped();
    resolveTimer_.cancel();
    writeWatch_.cancel();
    reportTimer_.cancel();
    resolver_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  void ResumeReading() override {
    if (!paused_ || abandoned_ || closing_) return;
    paused_ = false;
    ws_.set_option(LinkTimeLimits(true));
    ContinueReading();
  }

 private:
  void OnResolve(beast::error_code ec, tcp::resolver::results_type results) {
    resolveTimer_.cancel();
    if (ec == net::error::operation_aborted && !abandoned_) {
      return Fail("name lookup of \"" + url_.host + "\" took too long");
    }
    if (ec || abandoned_)
      return Fail("name lookup of \"" + url_.host + "\" failed: " + ec.message());
    beast::get_lowest_layer(ws_).expires_after(kConnectTimeLimit);
    beast::get_lowest_layer(ws_).async_connect(
        results, beast::bind_front_handler(&Session::OnConnect, this->shared_from_this()));
  }

  void OnConnect(beast::error_code ec, tcp::resolver::results_type::endpoint_type) {
    if (ec || abandoned_) return Fail("connect failed: " + ec.message());
    // Events are small and latency matters more than packet count.
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    if constexpr (kSecure) {
      beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeLimit);
      auto& tls = ws_.next_layer();
      // SNI, so a server hosting several names presents the right certificate.
      if (!SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str()))
        return Fail("the TLS server name was refused");
      // The context says whether peers are verified at all; the name is checked with them.
      if ((SSL_get_verify_mode(tls.native_handle()) & SSL_VERIFY_PEER) != 0) {
        tls.set_verify_callback(ssl::host_name_verification(url_.host));
      }
      tls.async_handshake(
          ssl::stream_base::client,
          beast::bind_front_handler(&Session::OnTlsHandshake, this->shared_from_this()));
    } else {
      StartUpgrade();
    }
  }

  void OnTlsHandshake(beast::error_code ec) {
    if (ec || abandoned_) return Fail("TLS handshake failed: " + ec.message());
    StartUpgrade();
  }

  void StartUpgrade() {
    // The websocket stream keeps its own time limits from here on.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(LinkTimeLimits(true));
    ws_.set_option(websocket::stream_base::decorator([headers = headers_](auto& request) {
      for (const auto& [name, value] : headers.Pairs()) request.set(name, value);
    }));
    ws_.read_message_max(limits_.readFrameBytes);
    ws_.async_handshake(url_.hostHeader, url_.target,
                        beast::bind_front_handler(&Session::OnUpgrade, this->shared_from_this()));
  }

  void OnUpgrade(beast::error_code ec) {
    if (ec || abandoned_) return Fail("WebSocket upgrade failed: " + ec.message());
    open_ = true;
    sink_.OnOpen(generation_);
    ContinueReading();
  }

  void ContinueReading() {
    if (sink_.MayRead()) return ReadNext();
    Pause();
  }

  void Pause() {
    paused_ = true;
    // Nothing is read while paused, so the idle watch would take the peer for gone.
    ws_.set_option(LinkTimeLimits(false));
  }

  void ReadNext() {
    ws_.async_read(inbox_, beast::bind_front_handler(&Session::OnRead, this->shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (abandoned_) return;
    if (ec) {
      LinkClosed closed;
      if (ec == websocket::error::closed) {
        closed.code = ws_.reason().code;
        closed.reason = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
      } else {
        closed.error = ec.message();
      }
      Abandon();
      sink_.OnClosed(generation_, std::move(closed));
      return;
    }
    WebSocketMessage message{ws_.got_text() ? MessageKind::Text : MessageKind::Binary,
                             beast::buffers_to_string(inbox_.data())};
    inbox_.consume(inbox_.size());
    if (sink_.OnMessage(generation_, std::move(message))) return ReadNext();
    Pause();
  }

  void WriteNext() {
    ws_.text(outbox_.front().kind == MessageKind::Text);
    writeWatch_.expires_after(limits_.stalledWrite);
    writeWatch_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->OnStalled();
    });
    ws_.async_write(net::buffer(outbox_.front().payload),
                    beast::bind_front_handler(&Session::OnWrite, this->shared_from_this()));
  }

  void OnWrite(beast::error_code ec, std::size_t) {
    writeWatch_.cancel();
    if (ec || abandoned_) {
      outbox_.clear();  // the read side reports the loss of the link
      outboxBytes_ = 0;
      return;
    }
    outboxBytes_ -= outbox_.front().payload.size();
    outbox_.pop_front();
    if (outbox_.empty() && dropped_ > 0 && !reportArmed_) {
      // A peer that caught up for a moment may fall behind again at once: the spell ends
      // after a second without drops.
      reportArmed_ = true;
      reportTimer_.expires_after(kQuietAfterDrops);
      reportTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (ec || self->abandoned_) return;  // a new drop or the end took over
        self->reportArmed_ = false;
        self->ReportDropped();
      });
    }
    if (!outbox_.empty() && !closing_) WriteNext();
  }

  // A peer that reads nothing would hold the queue at its limit for ever.
  void OnStalled() {
    if (abandoned_) return;
    LinkClosed closed{.code = 0,
                      .reason = "",
                      .error = "the peer read nothing for " +
                               std::to_string(limits_.stalledWrite.count()) + " s"};
    Abandon();
    sink_.OnClosed(generation_, std::move(closed));
  }

  // One line for each spell of drops, when it ends.
  void ReportDropped() {
    if (dropped_ == 0) return;
    LogLine(limits_.name + ": the peer did not keep up; " + std::to_string(dropped_) +
            " frames dropped, the oldest first (at most " + std::to_string(limits_.outgoingBytes) +
            " bytes wait)");
    dropped_ = 0;
  }

  void Fail(std::string reason) {
    if (abandoned_) return;
    Abandon();
    sink_.OnFail(generation_, std::move(reason));
  }

  static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

  struct Outgoing {
    MessageKind kind;
    std::string payload;
  };

  tcp::resolver resolver_;
  net::steady_timer resolveTimer_;
  net::steady_timer writeWatch_;
  net::steady_timer reportTimer_;
  websocket::stream<Stream> ws_;
  SessionSink& sink_;
  const std::uint64_t generation_;
  const WebSocketUrl url_;
  const HeaderMap headers_;
  const LinkLimits limits_;
  beast::flat_buffer inbox_;
  std::deque<Outgoing> outbox_;
  std::size_t outboxBytes_ = 0;
  std::size_t dropped_ = 0;  // in this spell
  bool reportArmed_ = false;
  bool open_ = false;
  bool paused_ = false;  // no read pending until ResumeReading
  bool closing_ = false;
  bool abandoned_ = false;
};

}  // namespace guild::ws_detail
