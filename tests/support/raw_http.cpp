/*
 * Test helpers that talk raw HTTP to a loopback port. ConnectLoopback opens the TCP socket.
 * ExchangeRaw writes a request and reads with poll until WholeAnswer finds a complete answer, the
 * peer closes, or the deadline passes; then it returns only the text received. PostRequest builds
 * the request text with a Content-Length that matches its body.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace guild::testing {
namespace {

// The answer once it is whole; nullopt while more is to come.
std::optional<RawAnswer> WholeAnswer(const std::string& received) {
  // An interim 100 Continue comes before the answer.
  std::string_view text = received;
  // Only this exact interim answer is skipped; the status and body are read from what follows it.
  constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  if (text.starts_with(kContinue)) text.remove_prefix(kContinue.size());
  const std::size_t headerEnd = text.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return std::nullopt;
  RawAnswer answer;
  answer.text = received;
  // "HTTP/1.1 " is 9 characters, so the status is the next 3; size above 12 makes sure all three
  // arrived.
  if (text.starts_with("HTTP/1.1 ") && text.size() > 12) {
    answer.status = std::atoi(std::string(text.substr(9, 3)).c_str());
  }
  std::size_t length = 0;
  // Only this exact spelling and spacing counts; without it the body is taken as empty.
  const std::size_t field = text.find("Content-Length: ");
  if (field != std::string::npos && field < headerEnd) {
    // 16 is the length of "Content-Length: "; up to 20 characters are handed to strtoul, which
    // stops at the first non-digit.
    length = std::strtoul(std::string(text.substr(field + 16, 20)).c_str(), nullptr, 10);
  }
  // Headers ending at offset 40 with Content-Length 5 need 40 + 4 + 5 = 49 bytes before the answer
  // counts as whole.
  if (text.size() < headerEnd + 4 + length) return std::nullopt;
  answer.body = std::string(text.substr(headerEnd + 4, length));
  return answer;
}

}  // namespace

int ConnectLoopback(std::uint16_t port, bool nonBlocking) {
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

RawAnswer ExchangeRaw(std::uint16_t port, const std::string& request,
                      std::chrono::milliseconds deadline) {
  const int fd = ConnectLoopback(port, /*nonBlocking=*/true);
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::size_t written = 0;
  std::string received;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // POLLOUT is asked for only while request bytes remain, so a fully sent request does not wake
    // poll again and again.
    pollfd poller{fd, static_cast<short>(POLLIN | (written < request.size() ? POLLOUT : 0)), 0};
    // A poll timeout or interruption loops back to check the deadline.
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    if (poller.revents & POLLOUT) {
      const ssize_t sent =
          ::send(fd, request.data() + written, request.size() - written, MSG_NOSIGNAL);
      if (sent > 0) written += static_cast<std::size_t>(sent);
      if (sent < 0 && errno != EAGAIN) written = request.size();  // the server stopped reading
    }
    // A hang-up or error also leads to recv, so the loop sees the close.
    if (poller.revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[16384];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
      if (auto answer = WholeAnswer(received)) {
        ::close(fd);
        return *answer;
      }
      // 0 means the peer closed and any other error ends the wait; EAGAIN alone means keep
      // polling.
      if (got == 0 || (got < 0 && errno != EAGAIN)) break;
    }
  }
  ::close(fd);
  // Status and body stay at their defaults; only the raw text shows what arrived.
  RawAnswer partial;
  partial.text = received;
  return partial;
}

std::string PostRequest(const std::string& path, const std::string& headers,
                        const std::string& body, const std::string& method) {
  return method + " " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

}  // namespace guild::testing
