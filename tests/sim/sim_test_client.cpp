#include "sim/sim_test_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

namespace guild::sim::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Runs one asynchronous operation to its end or the deadline. The error code it ended with,
// or nullopt when it had not ended by then.
template <class Start>
std::optional<beast::error_code> Step(net::io_context& io, Clock::time_point until, Start start) {
  // The handler holds its own reference to this slot, so it can still write there if the operation
  // completes after Step has given up and returned.
  auto outcome = std::make_shared<std::optional<beast::error_code>>();
  start([outcome](beast::error_code ec, auto&&...) { *outcome = ec; });
  // A context that earlier ran out of work stays stopped, and run_one_until would then return 0 at
  // once, so it is restarted before every wait.
  io.restart();
  // The loop ends when this operation's handler has set the outcome, or when run_one_until returns
  // 0 because the deadline passed. Other pending handlers may run along the way.
  while (!*outcome && io.run_one_until(until) > 0) {
  }
  return *outcome;
}

bool Succeeded(const std::optional<beast::error_code>& outcome) {
  // A timed-out step (nullopt) counts as a failure, just as an error code does.
  return outcome && !*outcome;
}

tcp::endpoint Loopback(std::uint16_t port) {
  return {net::ip::make_address_v4("127.0.0.1"), port};
}

HttpAnswer ToAnswer(const http::response<http::string_body>& response) {
  // Headers are copied in the order they were parsed, and repeated names are kept as separate
  // entries.
  HttpAnswer answer{.status = static_cast<int>(response.result_int()), .body = response.body()};
  for (const auto& field : response) {
    answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return answer;
}

std::string RequestBytes(std::uint16_t port, const HttpCall& call) {
  std::string text = call.method + " " + call.target +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : call.headers) text += name + ": " + value + "\r\n";
  // An empty body adds neither a Content-Length header nor any body bytes.
  if (!call.body.empty()) text += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
  return text + "Connection: close\r\n\r\n" + call.body;
}

// All steps share the single deadline `until`, so the whole exchange is bounded rather than each
// step. Any failing step yields nullopt.
template <class Stream>
std::optional<HttpAnswer> Exchange(net::io_context& io, Stream& stream, std::uint16_t port,
                                   const std::string& bytes, Clock::time_point until) {
  if (!Succeeded(Step(io, until, [&](auto done) {
        beast::get_lowest_layer(stream).async_connect(Loopback(port), done);
      }))) {
    return std::nullopt;
  }
  // Only a plain tcp_stream skips the handshake. Any other stream type, such as the ssl_stream
  // from Fetch, handshakes as a client first.
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    if (!Succeeded(Step(io, until, [&](auto done) {
          stream.async_handshake(ssl::stream_base::client, done);
        }))) {
      return std::nullopt;
    }
  }
  if (!Succeeded(Step(io, until,
                      [&](auto done) { net::async_write(stream, net::buffer(bytes), done); }))) {
    return std::nullopt;
  }
  // Bytes that arrive past the response stay in this buffer and are dropped on return.
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (!Succeeded(
          Step(io, until, [&](auto done) { http::async_read(stream, buffer, response, done); }))) {
    return std::nullopt;
  }
  return ToAnswer(response);
}

}  // namespace

std::optional<HttpAnswer> Fetch(std::uint16_t port, const HttpCall& call,
                                std::chrono::milliseconds deadline, bool tls) {
  // Each call gets its own context, so nothing pending from an earlier fetch can run during this
  // one.
  net::io_context io;
  const auto until = Clock::now() + deadline;
  const std::string bytes = RequestBytes(port, call);
  if (!tls) {
    beast::tcp_stream stream(io);
    return Exchange(io, stream, port, bytes, until);
  }
  ssl::context context(ssl::context::tls_client);
  // The server certificate is not checked, so a self-signed test server is accepted.
  context.set_verify_mode(ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  return Exchange(io, stream, port, bytes, until);
}

// `head` must already end with the blank line that closes the headers. The interim and final
// answers are read with the same buffer, so bytes of the final answer that arrive with the interim
// one are not lost.
ContinueExchange FetchWithContinue(std::uint16_t port, const std::string& head,
                                   const std::string& body, std::chrono::milliseconds deadline) {
  net::io_context io;
  const auto until = Clock::now() + deadline;
  beast::tcp_stream stream(io);
  ContinueExchange result;
  const auto write = [&](const std::string& bytes) {
    return Succeeded(
        Step(io, until, [&](auto done) { net::async_write(stream, net::buffer(bytes), done); }));
  };
  beast::flat_buffer buffer;
  http::response<http::string_body> interim;
  if (!Succeeded(Step(io, until,
                      [&](auto done) { stream.socket().async_connect(Loopback(port), done); })) ||
      !write(head) || !Succeeded(Step(io, until, [&](auto done) {
        http::async_read(stream, buffer, interim, done);
      }))) {
    // If the connect, the head write or the interim read fails, interimStatus stays 0 and answer
    // stays empty.
    return result;
  }
  // Whatever status the first response carried is recorded, even when it is not 100.
  result.interimStatus = static_cast<int>(interim.result_int());
  http::response<http::string_body> response;
  if (write(body) && Succeeded(Step(io, until, [&](auto done) {
        http::async_read(stream, buffer, response, done);
      }))) {
    result.answer = ToAnswer(response);
  }
  return result;
}

// ---- GatewayProbe -----------------------------------------------------------------------------

GatewayProbe::GatewayProbe(TlsSettings tls) : client_(std::move(tls)) {
  // Builds a callback that raises the given counter under mutex_ and then notifies the waiters
  // after the lock is released. The counters only ever grow.
  const auto count = [this](int& counter) {
    return [this, &counter] {
      {
        std::lock_guard lock(mutex_);
        ++counter;
      }
      changed_.notify_all();
    };
  };
  // These callbacks run on the client's own threads. Each one changes shared state only under
  // mutex_.
  client_.Init({
      .onMessage =
          [this](const WebSocketMessage& message) {
            {
              std::lock_guard lock(mutex_);
              messages_.push_back(message);
            }
            changed_.notify_all();
          },
      .onConnected = count(connected_),
      .onConnectFailed = [onFailed = count(failed_)](const std::string&) { onFailed(); },
      .onDisconnected = [onDisconnected =
                             count(disconnected_)](const LinkClosed&) { onDisconnected(); },
  });
}

// client_ is declared last, so it is destroyed first, before the mutex, queue and counters its
// callbacks touch.
GatewayProbe::~GatewayProbe() = default;

bool GatewayProbe::Connect(const std::string& url, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // Counts are snapshotted before connecting, so events from an earlier connection cannot satisfy
  // this wait.
  const int connected = connected_;
  const int failed = failed_;
  // The lock is released around client_.Connect, so callbacks that take mutex_ during the call are
  // not blocked.
  lock.unlock();
  client_.Connect(url);
  lock.lock();
  // The wait ends at the first success or failure. On timeout, the result still reflects whether a
  // connection was reached.
  changed_.wait_for(lock, deadline, [&] { return connected_ > connected || failed_ > failed; });
  return connected_ > connected;
}

std::optional<WebSocketMessage> GatewayProbe::Next(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // Messages are handed out first in, first out. wait_for returns false only when the deadline
  // passes with the queue still empty.
  if (!changed_.wait_for(lock, deadline, [&] { return !messages_.empty(); })) return std::nullopt;
  WebSocketMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

std::optional<std::string> GatewayProbe::Identify(const std::string& url,
                                                  const std::string& token) {
  // The first message after connecting is taken as the hello and discarded unread.
  if (!Connect(url) || !Next()) return std::nullopt;
  client_.SendDataTo(R"({"op":2,"d":{"token":")" + token +
                     R"(","intents":515,"properties":{"$os":"linux"}}})");
  // Whatever message arrives next is returned as the answer to the identify, without checking its
  // kind.
  auto ready = Next();
  if (!ready) return std::nullopt;
  return ready->payload;
}

bool GatewayProbe::WaitDisconnected(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // disconnected_ counts every disconnect since construction, so a disconnect that happened before
  // this call ends the wait at once.
  return changed_.wait_for(lock, deadline, [&] { return disconnected_ > 0; });
}

// ---- RawGatewayClient ---------------------------------------------------------------------

struct RawGatewayClient::State {
  // io is declared before ws because ws is built from it, and members are initialised in
  // declaration order.
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  // The slot of the read in flight, or null when none is pending. It is shared with that read's
  // handler.
  std::shared_ptr<std::optional<beast::error_code>> pendingRead;
};

// Connect and handshake share one 10s deadline. The && skips the handshake when the connect fails,
// leaving connected_ false.
RawGatewayClient::RawGatewayClient(std::uint16_t port) : state_(std::make_unique<State>()) {
  const auto until = Clock::now() + 10s;
  connected_ =
      Succeeded(Step(state_->io, until,
                     [&](auto done) {
                       beast::get_lowest_layer(state_->ws).async_connect(Loopback(port), done);
                     })) &&
      Succeeded(Step(state_->io, until, [&](auto done) {
        state_->ws.async_handshake("127.0.0.1:" + std::to_string(port), "/websocket", done);
      }));
}

RawGatewayClient::~RawGatewayClient() = default;

bool RawGatewayClient::Send(const std::string& payload, bool binary) {
  // The text/binary choice applies to this write and to later ones until it is changed.
  state_->ws.text(!binary);
  // Each Send gets its own 10s deadline, separate from any Read.
  return Succeeded(Step(state_->io, Clock::now() + 10s,
                        [&](auto done) { state_->ws.async_write(net::buffer(payload), done); }));
}

std::optional<std::string> RawGatewayClient::Read(std::chrono::milliseconds deadline) {
  // Once a read has seen the connection end, later reads return nullopt without touching the
  // stream.
  if (ended_) return std::nullopt;
  // A read that outlived an earlier deadline is still the one in flight.
  if (!state_->pendingRead) {
    state_->pendingRead = std::make_shared<std::optional<beast::error_code>>();
    state_->ws.async_read(
        state_->buffer,
        [outcome = state_->pendingRead](beast::error_code ec, std::size_t) { *outcome = ec; });
  }
  const auto until = Clock::now() + deadline;
  state_->io.restart();
  while (!*state_->pendingRead && state_->io.run_one_until(until) > 0) {
  }
  // On timeout pendingRead is kept, so the next Read waits for the same operation instead of
  // starting a second one.
  if (!*state_->pendingRead) return std::nullopt;
  const beast::error_code ec = **state_->pendingRead;
  state_->pendingRead.reset();
  if (ec) {
    ended_ = true;
    // Only websocket::error::closed means the peer sent a close frame. A cut connection or any
    // other error leaves closedByFrame_ false and the close code 0.
    closedByFrame_ = ec == websocket::error::closed;
    closeCode_ = closedByFrame_ ? state_->ws.reason().code : 0;
    return std::nullopt;
  }
  std::string text = beast::buffers_to_string(state_->buffer.data());
  // The buffer is emptied after each message, so the next read starts clean. Binary messages are
  // returned as their raw bytes too.
  state_->buffer.consume(state_->buffer.size());
  return text;
}

}  // namespace guild::sim::testing
