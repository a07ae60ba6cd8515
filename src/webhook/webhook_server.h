#pragma once
// A small HTTP/1.1 server, plain or TLS, for the platform's callbacks. Each request is shown
// to `admit` as soon as its header is read, so a refused one costs no body; an admitted one
// is read up to the body limit and handed to `handle`, whose answer is sent back. Slow or
// hostile clients are bounded: a time limit for the header (also the idle limit between
// requests of a kept-alive connection), one for the body, and a cap on open connections.
//
// Threads: one I/O thread of its own, on which both hooks run; they must be quick.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace guild {

struct WebhookServerConfig {
  std::string host = "127.0.0.1";  // a literal address: "0.0.0.0", "::", "127.0.0.1"
  std::uint16_t port = 0;          // 0: a free one (see Port())
  std::string certificateFile{};   // both PEM files given: HTTPS
  std::string keyFile{};
  std::size_t bodyBytes = std::size_t{1} << 20;
  std::chrono::milliseconds headerTime{10000};
  std::chrono::milliseconds bodyTime{30000};
  std::size_t connections = 64;
};

struct RequestHead {
  std::string method;  // as sent: "POST", "GET", ...
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::uint64_t> contentLength;  // nullopt when chunked or not given
  std::string peer;                            // "address:port"

  // The first field of that name (names compare case-insensitively); nullopt without one.
  std::optional<std::string_view> Field(std::string_view name) const;
};

struct ServerAnswer {
  int status = 200;
  std::string body{};  // sent as application/json when not empty
};

struct WebhookServerHooks {
  // nullopt admits the request; an answer refuses it, and the connection is closed after it.
  std::function<std::optional<ServerAnswer>(const RequestHead&)> admit;
  std::function<ServerAnswer(const RequestHead&, const std::string& body)> handle;
  // What the server refuses on its own (a body over the limit, too many connections, a
  // malformed request); one call per refusal, or per episode of refused connections.
  std::function<void(const std::string& reason)> refused = [](const std::string&) {};
};

class WebhookServer {
 public:
  WebhookServer(WebhookServerConfig config, WebhookServerHooks hooks);
  ~WebhookServer();  // Stop()
  WebhookServer(const WebhookServer&) = delete;
  WebhookServer& operator=(const WebhookServer&) = delete;

  // Loads the TLS files, listens and starts the I/O thread. Returns "" on success, otherwise
  // why it cannot serve.
  std::string Start();
  // Closes every connection and joins the I/O thread.
  void Stop();

  bool Listening() const;
  std::uint16_t Port() const;  // the bound port; 0 before Start

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace guild
