/*
 * Tests for Transfer, the lower transport call, run against a local test server from
 * LocalServerTest. Each test sends through Transfer and then compares the bytes the server
 * recorded, or the TransportResponse fields, with exact expected strings. The parameterised cases
 * fix the head Transfer writes: the caller's header lines in their order after Host, plus
 * Content-Length only when a body goes out. Other tests cover malformed input being refused before
 * any byte is sent, the response being returned as received, body caps, cancellation through
 * TransferCancelScope, redirects, credentials, proxies, and the failure kind reported for each
 * stage a transfer can fail at.
 */
#include "http/curl_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "local_server.h"
#include "support/scoped_environment.h"

namespace guild {
namespace {

using namespace std::chrono_literals;
using testing::HttpResponse;
using testing::LocalServerTest;
using testing::ReceivedRequest;
using testing::Reply;
using testing::ScopedEnvironment;

class TransferTest : public LocalServerTest {
 protected:
  // Built from the port the test server actually bound, so expected heads match whatever port it
  // got. It ends with CR LF because it is spliced straight into an expected head.
  std::string HostLine() const {
    return "Host: 127.0.0.1:" + std::to_string(server().Port()) + "\r\n";
  }
  // Records a non-fatal failure unless exactly one request arrived. It returns an empty
  // ReceivedRequest when none did, so later checks fail cleanly instead of reading from an empty
  // vector.
  ReceivedRequest OnlyRequest() const {
    const auto requests = server().Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? ReceivedRequest{} : requests.front();
  }
};

// One row of the exact-head table. name becomes the test's suffix through the lambda at the end of
// the instantiation, so it must be a valid test-name identifier.
struct SentCase {
  std::string name;
  std::string method;
  std::vector<std::string> lines;
  std::string body;
  std::string expectedBetweenHostAndEnd;  // header lines after Host, each with CR LF
};

class TransferSendsExactly : public TransferTest, public ::testing::WithParamInterface<SentCase> {};

// The expected head is rebuilt piece by piece: request line, Host, the case's lines, then the
// empty line. Any header Transfer added on its own would break the equality. For HEAD the server
// must record no body, whatever body the case carried.
TEST_P(TransferSendsExactly, HeadIsTheCallersBlock) {
  const SentCase& c = GetParam();
  const auto response = Transfer({.method = c.method,
                                  .url = server().Url("/path?q=1"),
                                  .headerLines = c.lines,
                                  .body = c.body});
  ASSERT_EQ(response.failure, TransportFailure::kNone) << response.failureDetail;
  const ReceivedRequest request = OnlyRequest();
  EXPECT_EQ(request.head, c.method + " /path?q=1 HTTP/1.1\r\n" + HostLine() +
                              c.expectedBetweenHostAndEnd + "\r\n");
  EXPECT_EQ(request.body, c.method == "HEAD" ? "" : c.body);
}

// For example, the body {"a":1} is 7 bytes, hence Content-Length: 7 after the caller's two lines.
// An empty POST still states Content-Length: 0, while DELETE and GET with no body get no length
// line. "X-Blank:   " arrives as "X-Blank:", with its trailing spaces gone, and two Cookie lines
// stay two lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferSendsExactly,
    ::testing::Values(
        SentCase{"GetWithOnlyAuthorization",
                 "GET",
                 {"Authorization: Bot 102003.secret"},
                 "",
                 "Authorization: Bot 102003.secret\r\n"},
        SentCase{"GetWithNoLines", "GET", {}, "", ""},
        SentCase{
            "PostKeepsOrderAndAddsOnlyLength",
            "POST",
            {"Authorization: Bot 1.t", "Content-Type: application/json"},
            R"({"a":1})",
            "Authorization: Bot 1.t\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"},
        SentCase{"PostWithoutContentTypeGetsNone",
                 "POST",
                 {"X-A: 1"},
                 "a=1",
                 "X-A: 1\r\nContent-Length: 3\r\n"},
        SentCase{"EmptyPostStillStatesItsLength", "POST", {}, "", "Content-Length: 0\r\n"},
        SentCase{"PatchCarriesItsBody",
                 "PATCH",
                 {"Content-Type: application/json"},
                 "{}",
                 "Content-Type: application/json\r\nContent-Length: 2\r\n"},
        SentCase{"DeleteWithoutBodyHasNoLength", "DELETE", {"X-A: 1"}, "", "X-A: 1\r\n"},
        SentCase{"GetMayCarryABody", "GET", {}, "xyz", "Content-Length: 3\r\n"},
        SentCase{"HeadSendsNoBody", "HEAD", {}, "ignored", ""},
        SentCase{"CallersAcceptAndExpectAreKept",
                 "POST",
                 {"Accept: text/plain", "Expect: nothing"},
                 "b",
                 "Accept: text/plain\r\nExpect: nothing\r\nContent-Length: 1\r\n"},
        SentCase{"BlankValuesAreSentNotDropped",
                 "GET",
                 {"X-Empty:", "X-Blank:   ", "X-B:b"},
                 "",
                 "X-Empty:\r\nX-Blank:\r\nX-B:b\r\n"},
        SentCase{"RepeatedNamesStay",
                 "GET",
                 {"Cookie: a=1", "Cookie: b=2"},
                 "",
                 "Cookie: a=1\r\nCookie: b=2\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TransferTest, BinaryBodyGoesOutWhole) {
  // The explicit length of 4 keeps the NUL and the 0xff byte in the string; the server must
  // receive all four bytes.
  const std::string body("a\0b\xff", 4);
  ASSERT_EQ(Transfer({.method = "PUT", .url = server().Url(), .body = body}).failure,
            TransportFailure::kNone);
  EXPECT_EQ(OnlyRequest().body, body);
}

TEST_F(TransferTest, RefusesWhatIsNotAnHttpRequest) {
  // Each entry has either a URL without a usable http scheme or host, or a header line with no
  // colon, no name, an embedded CR or LF that would start another header or request, or a leading
  // space. The empty request list afterwards shows that none of them reached the server.
  const std::vector<TransportRequest> refused = {
      {.url = "ftp://127.0.0.1/"},
      {.url = "127.0.0.1/no-scheme"},
      {.url = "http://"},
      {.url = server().Url(), .headerLines = {"no colon here"}},
      {.url = server().Url(), .headerLines = {": no name"}},
      {.url = server().Url(), .headerLines = {"X-A: 1\r\nX-Injected: 2"}},
      {.url = server().Url(), .headerLines = {"X-A: 1\nGET / HTTP/1.1"}},
      {.url = server().Url(), .headerLines = {" X-Folded: 1"}},
  };
  for (const TransportRequest& request : refused) {
    const auto response = Transfer(request);
    EXPECT_TRUE(response.failure == TransportFailure::kInvalidUrl ||
                response.failure == TransportFailure::kInvalidHeader)
        << request.url;
  }
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(TransferTest, ReturnsTheResponseAsItCame) {
  // The 12-byte body contains a NUL. The returned headerLines is the raw block after the status
  // line, including the Content-Length the test server adds, with X-Odd's inner and trailing
  // spaces kept. The 404 comes back as a status, not as a failure.
  const std::string body("{\"a\":1}\0tail", 12);
  server().SetHandler([&](const ReceivedRequest&) -> Reply {
    return HttpResponse("404 Not Found", body, {"Set-Cookie: a=1; Path=/", "X-Odd:  spaced "});
  });
  const auto response = Transfer({.url = server().Url("/missing")});
  EXPECT_EQ(response.failure, TransportFailure::kNone);
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(response.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(response.headerLines,
            "Set-Cookie: a=1; Path=/\r\nX-Odd:  spaced \r\nContent-Length: 12\r\n");
  EXPECT_EQ(response.body, body);
}

TEST_F(TransferTest, ABodyLongerThanTheCapEndsTheTransfer) {
  const std::string body(5000, 'x');
  server().SetHandler(
      [&](const ReceivedRequest&) -> Reply { return HttpResponse("200 OK", body); });
  // The cap is tried at the body length (5000, accepted whole), one byte short (4999) and zero.
  // Each time it is exceeded, the failure is kBodyRead with a detail naming the cap, and the kept
  // body never exceeds the cap.
  for (const std::size_t cap : {std::size_t{5000}, std::size_t{4999}, std::size_t{0}}) {
    SCOPED_TRACE(cap);
    const auto response = Transfer({.url = server().Url("/big"), .maxBodyBytes = cap});
    if (cap >= body.size()) {
      EXPECT_EQ(response.failure, TransportFailure::kNone);
      EXPECT_EQ(response.body, body);
      continue;
    }
    EXPECT_EQ(response.failure, TransportFailure::kBodyRead);
    EXPECT_EQ(response.failureDetail,
              "the response body is longer than " + std::to_string(cap) + " bytes");
    EXPECT_LE(response.body.size(), cap);
  }
}

TEST_F(TransferTest, AGivenUpTransferStops) {
  std::atomic<bool> cancelled{true};
  {
    // The flag is already true when Transfer starts, so nothing reaches the server and the failure
    // is kSend.
    const TransferCancelScope scope(&cancelled);
    const auto response = Transfer({.url = server().Url("/never")});
    EXPECT_EQ(response.failure, TransportFailure::kSend);
    EXPECT_EQ(response.failureDetail, "given up before it was sent");
    EXPECT_TRUE(server().Requests().empty());
  }
  // Given up while the server holds the answer back.
  cancelled = false;
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return HttpResponse("200 OK", "late");
  });
  // The flag is raised 200 ms into a request whose answer the server holds back for 4 s. The
  // transfer must end as kNoResponse with an empty body, without waiting for the late answer or
  // the 20 s timeout.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancelled = true;
  });
  const TransferCancelScope scope(&cancelled);
  const auto response = Transfer({.url = server().Url("/slow"), .totalTimeout = 20s});
  canceller.join();
  EXPECT_EQ(response.failure, TransportFailure::kNoResponse);
  EXPECT_EQ(response.body, "");
}

TEST_F(TransferTest, RedirectsAreFollowedOrReturned) {
  server().SetHandler([](const ReceivedRequest& request) -> Reply {
    if (request.Target() == "/start") {
      return HttpResponse("303 See Other", "moved", {"Location: /end", "X-Hop: 1"});
    }
    return HttpResponse("200 OK", "final", {"X-Hop: 2"});
  });
  // The 303 answer to a POST is followed as a GET to /end without the body. Only the final
  // response's headers and body are returned.
  const auto followed = Transfer({.method = "POST", .url = server().Url("/start"), .body = "a=1"});
  EXPECT_EQ(followed.statusCode, 200);
  EXPECT_EQ(followed.headerLines, "X-Hop: 2\r\nContent-Length: 5\r\n");
  EXPECT_EQ(followed.body, "final");
  const auto requests = server().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].RequestLine(), "GET /end HTTP/1.1");
  EXPECT_EQ(requests[1].body, "");

  // With followRedirects false, the 303 itself is returned, with its Location line and its body.
  const auto kept = Transfer({.url = server().Url("/start"), .followRedirects = false});
  EXPECT_EQ(kept.statusCode, 303);
  EXPECT_EQ(kept.headerLines, "Location: /end\r\nX-Hop: 1\r\nContent-Length: 5\r\n");
  EXPECT_EQ(kept.body, "moved");
}

TEST_F(TransferTest, AuthorizationStaysWithItsHost) {
  testing::HttpTestServer other;
  // The redirect points to a second server on another port. The caller's Authorization line and
  // the server credentials must not follow it there, while the ordinary X-A line does.
  server().SetHandler([&](const ReceivedRequest&) -> Reply {
    return HttpResponse("302 Found", "", {"Location: " + other.Url("/elsewhere")});
  });
  const auto response = Transfer({.url = server().Url("/"),
                                  .headerLines = {"Authorization: Bot 1.secret", "X-A: 1"},
                                  .serverUser = "u",
                                  .serverPassword = "p"});
  EXPECT_EQ(response.statusCode, 200);
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), std::nullopt);
  EXPECT_EQ(other.Requests()[0].Header("X-A"), "1");
}

TEST_F(TransferTest, EndlessRedirectsEnd) {
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    return HttpResponse("302 Found", "", {"Location: /again"});
  });
  // Every answer redirects to the same path. The expected 11 arrivals are the first request plus
  // ten followed redirects, after which Transfer reports kNoResponse.
  const auto response = Transfer({.url = server().Url("/again")});
  EXPECT_EQ(response.failure, TransportFailure::kNoResponse);
  EXPECT_EQ(server().Requests().size(), 11u);
}

TEST_F(TransferTest, ServerCredentialsGoOutAsBasic) {
  ASSERT_EQ(Transfer({.url = server().Url(), .serverUser = "user", .serverPassword = "pw"}).failure,
            TransportFailure::kNone);
  // The user and password pair goes out as a single Basic Authorization header.
  EXPECT_EQ(OnlyRequest().Header("Authorization"), "Basic dXNlcjpwdw==");
}

TEST_F(TransferTest, ProxyGetsTheRequestAndItsCredentials) {
  testing::HttpTestServer proxy;
  // With a proxy set, only the proxy receives the request. Its target is the absolute URL, it
  // carries Proxy-Authorization built from proxyUser and proxyPassword, and it keeps the caller's
  // lines.
  const auto response = Transfer({.url = server().Url("/via"),
                                  .headerLines = {"X-A: 1"},
                                  .proxy = "127.0.0.1:" + std::to_string(proxy.Port()),
                                  .proxyUser = "pu",
                                  .proxyPassword = "pp"});
  EXPECT_EQ(response.failure, TransportFailure::kNone);
  EXPECT_TRUE(server().Requests().empty());
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const ReceivedRequest seen = proxy.Requests()[0];
  EXPECT_EQ(seen.Target(), server().Url("/via"));
  EXPECT_EQ(seen.Header("Proxy-Authorization"), "Basic cHU6cHA=");
  EXPECT_EQ(seen.Header("X-A"), "1");
}

TEST_F(TransferTest, ProxyEnvironmentIsIgnored) {
  // Both variables point to port 9. If Transfer honoured them, the test server would record no
  // request.
  ScopedEnvironment http("http_proxy", "http://127.0.0.1:9");
  ScopedEnvironment all("ALL_PROXY", "http://127.0.0.1:9");
  EXPECT_EQ(Transfer({.url = server().Url()}).failure, TransportFailure::kNone);
  EXPECT_EQ(server().Requests().size(), 1u);
}

TEST_F(TransferTest, FailuresSayHowFarTheyGot) {
  // A port that was just free: nothing listens there.
  std::string deadUrl;
  {
    // The server is destroyed at the end of this block, so nothing listens on deadUrl's port when
    // it is used; a refused connection gives kSend with status 0.
    testing::HttpTestServer gone;
    deadUrl = gone.Url("/");
  }
  const auto refused = Transfer({.url = deadUrl});
  EXPECT_EQ(refused.failure, TransportFailure::kSend);
  EXPECT_EQ(refused.statusCode, 0);

  // A nullopt reply leaves /silent unanswered, so the 700 ms total timeout must end that transfer
  // well within 5 s. Any other target gets a response that promises 10 bytes, sends 3 and closes,
  // which yields kBodyRead yet keeps status 200 and the 3 bytes received.
  server().SetHandler([](const ReceivedRequest& request) -> Reply {
    if (request.Target() == "/silent") return std::nullopt;
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc");
  });
  const auto start = std::chrono::steady_clock::now();
  const auto silent = Transfer({.url = server().Url("/silent"), .totalTimeout = 700ms});
  EXPECT_EQ(silent.failure, TransportFailure::kNoResponse);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  const auto cut = Transfer({.url = server().Url("/cut")});
  EXPECT_EQ(cut.failure, TransportFailure::kBodyRead);
  EXPECT_EQ(cut.statusCode, 200);
  EXPECT_EQ(cut.body, "abc");
}

}  // namespace
}  // namespace guild
