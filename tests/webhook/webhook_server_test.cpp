/*
 * Tests WebhookServer over real loopback sockets. The fixture's hooks record every admitted head,
 * handled body and refusal under one mutex. Requests written byte for byte exercise malformed
 * input, size and time limits, the connection cap and TLS, and a separate test checks the messages
 * Start gives when it cannot serve.
 */
#include "webhook/webhook_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "http/curl_transport.h"
#include "support/raw_http.h"
#include "support/test_certificate.h"

namespace guild {
namespace {

using namespace std::chrono_literals;
using testing::ExchangeRaw;
using testing::PostRequest;

int ConnectTo(std::uint16_t port) {
  return testing::ConnectLoopback(port);
}

// True when the server closes `fd` within `deadline` (read returns 0 or fails).
bool ClosedWithin(int fd, std::chrono::milliseconds deadline) {
  // Splits milliseconds for the receive timeout: 1500 ms gives 1 s and 500000 µs.
  timeval limit{.tv_sec = deadline.count() / 1000, .tv_usec = (deadline.count() % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  const ssize_t got = ::recv(fd, &byte, 1, 0);
  // A timeout shows as EAGAIN or EWOULDBLOCK, meaning the connection is still open. A return of 0
  // (orderly close) or any other error counts as closed, and a received byte counts as open.
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A server that refuses GET on the header, answers everything else with the body's size, and
// records what it saw.
class WebhookServerTest : public ::testing::Test {
 protected:
  // The hooks run on server threads, hence the mutex. Start returns an empty string on success,
  // and the ASSERT stops the test otherwise.
  void Start(WebhookServerConfig config = {}) {
    server = std::make_unique<WebhookServer>(
        std::move(config),
        WebhookServerHooks{.admit = [this](const RequestHead& head) -> std::optional<ServerAnswer> {
                             std::lock_guard lock(mutex);
                             admitted.push_back(head);
                             // An answer refuses the request at its head. nullopt lets the body be
                             // read and passed to handle.
                             if (head.method == "GET") return ServerAnswer{.status = 405};
                             return std::nullopt;
                           },
                           .handle =
                               [this](const RequestHead&, const std::string& body) {
                                 std::lock_guard lock(mutex);
                                 bodies.push_back(body);
                                 return ServerAnswer{
                                     .status = 200,
                                     .body = "{\"size\":" + std::to_string(body.size()) + "}"};
                               },
                           .refused =
                               [this](const std::string& reason) {
                                 std::lock_guard lock(mutex);
                                 refusals.push_back(reason);
                               }});
    ASSERT_EQ(server->Start(), "");
    port = server->Port();
  }

  std::vector<std::string> Refusals() {
    std::lock_guard lock(mutex);
    return refusals;
  }
  // A timed-out connection is closed before its refusal is reported.
  std::vector<std::string> WaitForRefusals(std::size_t count) {
    // Polls for at most 500 × 10 ms, that is 5 s.
    for (int tries = 0; tries < 500 && Refusals().size() < count; ++tries) {
      std::this_thread::sleep_for(10ms);
    }
    return Refusals();
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mutex);
    return bodies;
  }

  std::mutex mutex;
  std::vector<RequestHead> admitted;
  std::vector<std::string> bodies;
  std::vector<std::string> refusals;
  std::unique_ptr<WebhookServer> server;
  std::uint16_t port = 0;
};

TEST_F(WebhookServerTest, AdmittedRequestsAreHandledAndRefusedOnesNeverReadFurther) {
  Start();
  const auto answer = ExchangeRaw(port, PostRequest("/qqbot?x=1", "X-Test: yes\r\n", "hello"));
  EXPECT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body, R"({"size":5})");
  EXPECT_NE(answer.text.find("Content-Type: application/json"), std::string::npos);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(admitted.size(), 1u);
    EXPECT_EQ(admitted[0].target, "/qqbot?x=1");
    EXPECT_EQ(admitted[0].contentLength, 5u);
    // Field names match without regard to case, and a missing field gives an empty optional.
    EXPECT_EQ(admitted[0].Field("x-TEST"), "yes");
    EXPECT_FALSE(admitted[0].Field("X-Missing"));
    EXPECT_TRUE(admitted[0].peer.starts_with("127.0.0.1:")) << admitted[0].peer;
  }
  // The GET is refused at its head, so its body never reaches handle and only "hello" is recorded.
  const auto refused = ExchangeRaw(port, PostRequest("/qqbot", "", "body", "GET"));
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(Bodies(), std::vector<std::string>{"hello"});
}

TEST_F(WebhookServerTest, ExpectContinueGetsItsInterimAnswerFirst) {
  Start();
  const auto answer = ExchangeRaw(port, PostRequest("/qqbot", "Expect: 100-continue\r\n", "abc"));
  // answer.text holds the interim 100 answer followed by the final one, and the body comes from
  // the final answer.
  EXPECT_TRUE(answer.text.starts_with("HTTP/1.1 100 Continue\r\n")) << answer.text;
  EXPECT_EQ(answer.body, R"({"size":3})");
}

TEST_F(WebhookServerTest, ABodyOverTheLimitIsAnswered413EvenWithoutALength) {
  Start({.bodyBytes = 1000});
  std::string chunked =
      "POST /qqbot HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // Three chunks of 0x1f4 = 500 bytes make 1500, over the 1000-byte limit, with no Content-Length
  // to refuse up front.
  for (int i = 0; i < 3; ++i) chunked += "1f4\r\n" + std::string(500, 'x') + "\r\n";
  chunked += "0\r\n\r\n";
  const auto answer = ExchangeRaw(port, chunked);
  EXPECT_EQ(answer.status, 413) << answer.text;
  EXPECT_TRUE(Bodies().empty());
  ASSERT_EQ(Refusals().size(), 1u);
  EXPECT_NE(Refusals()[0].find("body over 1000 bytes"), std::string::npos) << Refusals()[0];
}

TEST_F(WebhookServerTest, MalformedOrHugeHeadersAreAnsweredAndNamed) {
  Start();
  struct Case {
    const char* what;
    std::string request;
    int status;
    const char* reason;
  };
  // 20000 bytes of header value exceed 16 KiB (16384).
  const Case cases[] = {
      {"not HTTP", "HELLO\r\n\r\n", 400, "malformed request"},
      {"a header over 16 KiB",
       PostRequest("/qqbot", "X-Big: " + std::string(20000, 'a') + "\r\n", ""), 431,
       "header over 16 KiB"},
  };
  for (const Case& c : cases) {
    const auto answer = ExchangeRaw(port, c.request);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.text;
    const auto refusals = Refusals();
    ASSERT_FALSE(refusals.empty()) << c.what;
    EXPECT_NE(refusals.back().find(c.reason), std::string::npos) << refusals.back();
  }
  EXPECT_TRUE(Bodies().empty());
}

TEST_F(WebhookServerTest, SlowClientsAreCutOffAtTheTimeLimits) {
  // Both connections send part of a request and then stall. The limits are 300 ms, while the
  // checks allow 5 s.
  Start({.headerTime = 300ms, .bodyTime = 300ms});
  const int slowHeader = ConnectTo(port);
  const std::string part = "POST /qqbot HTTP/1.1\r\nHost: a\r\n";
  ASSERT_GT(::send(slowHeader, part.data(), part.size(), MSG_NOSIGNAL), 0);
  const int slowBody = ConnectTo(port);
  const std::string partBody =
      "POST /qqbot HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nonly a part";
  ASSERT_GT(::send(slowBody, partBody.data(), partBody.size(), MSG_NOSIGNAL), 0);
  EXPECT_TRUE(ClosedWithin(slowHeader, 5s));
  EXPECT_TRUE(ClosedWithin(slowBody, 5s));
  ::close(slowHeader);
  ::close(slowBody);
  // Refusals for timed-out connections are reported after the close, so the test waits for them.
  const auto refusals = WaitForRefusals(2);
  EXPECT_EQ(refusals.size(), 2u);
  EXPECT_TRUE(Bodies().empty());
  // The server still serves.
  EXPECT_EQ(ExchangeRaw(port, PostRequest("/qqbot", "", "x")).status, 200);
}

TEST_F(WebhookServerTest, ConnectionsOverTheCapAreClosedAtOnceAndTheCapFrees) {
  Start({.connections = 3});
  std::vector<int> idle;
  // With the cap at 3, these three idle connections fill it.
  for (int i = 0; i < 3; ++i) idle.push_back(ConnectTo(port));
  // Each idle connection is accepted before the next one counts.
  std::this_thread::sleep_for(200ms);
  const int extra = ConnectTo(port);
  EXPECT_TRUE(ClosedWithin(extra, 5s));
  ::close(extra);
  const int another = ConnectTo(port);
  EXPECT_TRUE(ClosedWithin(another, 5s));
  ::close(another);
  // Two turned-away connections produce a single refusal line.
  EXPECT_EQ(Refusals().size(), 1u) << "one line per episode";
  for (int fd : idle) ::close(fd);
  // Closing the idle connections frees the cap, so a normal request is served again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ExchangeRaw(port, PostRequest("/qqbot", "", "x")).status, 200);
}

TEST_F(WebhookServerTest, ServesHttpsWithTheGivenCertificate) {
  const testing::TlsIdentity identity = testing::MakeSelfSignedIdentity();
  const testing::TempFile certificate(identity.certificatePem);
  const testing::TempFile key(identity.privateKeyPem);
  // The self-signed certificate also serves as the client's CA file.
  Start({.certificateFile = certificate.path(), .keyFile = key.path()});
  const TransportResponse answer =
      Transfer({.method = "POST",
                .url = "https://127.0.0.1:" + std::to_string(port) + "/qqbot",
                .headerLines = {"Content-Type: application/json"},
                .body = "over tls",
                .tls = {.caFile = certificate.path()}});
  EXPECT_EQ(answer.statusCode, 200) << answer.failureDetail;
  EXPECT_EQ(answer.body, R"({"size":8})");
  // Plain HTTP on the TLS port is not served.
  EXPECT_EQ(ExchangeRaw(port, PostRequest("/qqbot", "", "x"), 2s).status, 0);
  EXPECT_EQ(Bodies(), std::vector<std::string>{"over tls"});
}

TEST(WebhookServerStartTest, SaysWhyItCannotServe) {
  // Holds a free port so the first case can ask for a port already in use.
  WebhookServer first({}, {});
  ASSERT_EQ(first.Start(), "");
  struct Case {
    const char* what;
    WebhookServerConfig config;
    const char* problem;
  };
  const Case cases[] = {
      {"a port in use", {.port = first.Port()}, "cannot listen on 127.0.0.1:"},
      {"no such address", {.host = "300.1.1.1"}, "cannot listen on 300.1.1.1:0"},
      {"a missing certificate",
       {.certificateFile = "/nonexistent/cert.pem", .keyFile = "/nonexistent/key.pem"},
       "cannot use the certificate \"/nonexistent/cert.pem\""},
  };
  for (const Case& c : cases) {
    WebhookServer server(c.config, {});
    const std::string problem = server.Start();
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    // A Start that fails leaves the server not listening.
    EXPECT_FALSE(server.Listening()) << c.what;
  }
}

}  // namespace
}  // namespace guild
