#pragma once
// One HTTP exchange over a plain socket on 127.0.0.1, with the request's bytes exactly as the
// test wrote them: for servers that must cope with what no HTTP library would send.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace guild::testing {

struct RawAnswer {
  int status = 0;  // 0: no status line arrived
  std::string body;
  std::string text;  // everything the server sent
};

// Writes `request` while reading, until a whole answer arrived (its Content-Length read), the
// server closed, or `deadline` passed. A server that stops reading the request part-way (an
// early refusal) does not stall it.
RawAnswer ExchangeRaw(std::uint16_t port, const std::string& request,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A TCP connection to 127.0.0.1:`port` (blocking unless `nonBlocking`); the caller closes it.
int ConnectLoopback(std::uint16_t port, bool nonBlocking = false);

// "POST path HTTP/1.1" with Host, Connection: close, Content-Length and `headers` (each line
// ending in "\r\n"), then `body`.
std::string PostRequest(const std::string& path, const std::string& headers,
                        const std::string& body, const std::string& method = "POST");

}  // namespace guild::testing
