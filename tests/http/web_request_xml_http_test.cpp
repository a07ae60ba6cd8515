/*
 * Exercises WebRequestXmlHttp against a local test server while a LogCapture collects the lines
 * the call logs. Tests compare the head and body the server records, the result fields, and the
 * captured log. The log holds one entry per header the call sets, then a final status line.
 * Parameterised proxy cases run a second test server as the proxy and check that only it receives
 * the request and any proxy credentials.
 */
#include "http/web_request_xml_http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "local_server.h"
#include "support/log_capture.h"

namespace guild {
namespace {

using namespace std::chrono_literals;
using testing::HttpResponse;
using testing::LocalServerTest;
using testing::LogCapture;
using testing::ReceivedRequest;
using testing::Reply;

class WebRequestXmlHttpTest : public LocalServerTest {
 protected:
  std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(server().Port()); }
  // The capture lives as long as each test, so every line logged during the test is collected in
  // order.
  LogCapture log_;
};

// The caller's lines are sent exactly as given after Host, followed by Content-Length 21 for the
// body. The request carries the full Authorization value. The logged copy replaces the dot and
// everything after it with ***.
TEST_F(WebRequestXmlHttpTest, MutePatchSendsTheCallersLinesAndMasksTheToken) {
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    return HttpResponse("204 No Content", "", {"X-Trace: 1"});
  });
  const std::string body = R"({"mute_seconds":"60"})";
  const WebRequestXmlHttpResult result = WebRequestXmlHttp({
      .url = server().Url("/guilds/1/members/2/mute"),
      .method = HttpMethod::kPatch,
      .body = body,
      .extraHeaders = "Authorization: Bot 102003.SECRETTOKEN\r\nContent-Type: application/json",
  });
  EXPECT_EQ(result.statusCode, 204);
  // Unlike the status line WebRequest keeps, no status line appears here. The text ends with the
  // Content-Length line after the handler's header.
  EXPECT_EQ(result.responseHeaders, "X-Trace: 1\r\nContent-Length: 0\r\n");
  ASSERT_EQ(server().Requests().size(), 1u);
  EXPECT_EQ(server().Requests()[0].head,
            "PATCH /guilds/1/members/2/mute HTTP/1.1\r\n" + HostLine() +
                "\r\nAuthorization: Bot 102003.SECRETTOKEN\r\nContent-Type: application/json\r\n"
                "Content-Length: 21\r\n\r\n");
  EXPECT_EQ(server().Requests()[0].body, body);
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                              "SetRequestHeader[Authorization: Bot 102003***]",
                              "SetRequestHeader[Content-Type: application/json]",
                              "MSXML2.ServerXMLHTTP.6.0,HttpStatusCode,204",
                          }));
}

// X-Tight:1 lacks a colon followed by a blank, and plain has no colon at all, so both are skipped,
// as is the empty line. X-Note keeps everything after its first colon and blank. The cookies
// become a Cookie line after the caller's lines.
TEST_F(WebRequestXmlHttpTest, LinesWithoutColonBlankAreSkippedAndValuesStayWhole) {
  WebRequestXmlHttp({.url = server().Url(),
                     .cookies = "a=1",
                     .extraHeaders = "X-Tight:1\r\nX-Note: a: b\r\n\r\nplain"});
  ASSERT_EQ(server().Requests().size(), 1u);
  EXPECT_EQ(server().Requests()[0].HeaderLines(),
            HostLine() + "\r\nX-Note: a: b\r\nCookie: a=1\r\n");
  EXPECT_EQ(log_.Lines().front(), "SetRequestHeader[X-Note: a: b]");
}

// Indices 0 through 5 yield the six listed methods, so value() holds a method for each. TRACE lies
// outside this table, so that call sends nothing, logs nothing, and returns empty bytes.
TEST_F(WebRequestXmlHttpTest, MethodTableHasPatchAndNothingPastIt) {
  const std::vector<std::string> methods = {"GET", "POST", "PUT", "OPTIONS", "DELETE", "PATCH"};
  for (int index = 0; index < 6; ++index)
    WebRequestXmlHttp({.url = server().Url(), .method = XmlHttpMethodFromIndex(index).value()});
  const auto requests = server().Requests();
  ASSERT_EQ(requests.size(), methods.size());
  for (std::size_t i = 0; i < methods.size(); ++i) EXPECT_EQ(requests[i].Method(), methods[i]);

  server().ClearRequests();
  const std::size_t linesBefore = log_.Lines().size();
  const WebRequestXmlHttpResult result = WebRequestXmlHttp(
      {.url = server().Url(), .method = HttpMethod::kTrace, .extraHeaders = "X-A: 1"});
  EXPECT_EQ(result.bytes, "");
  EXPECT_TRUE(server().Requests().empty());
  EXPECT_EQ(log_.Lines().size(), linesBefore);
}

TEST_F(WebRequestXmlHttpTest, CookiesAreCollectedFromLinesContainingSetCookie) {
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    // One line has a blank after the colon and one does not. Both are collected, and their pairs
    // are joined with "; " without attributes such as Path.
    return HttpResponse("200 OK", "ok", {"Set-Cookie:a=1; Path=/", "Set-Cookie: b=2"});
  });
  const WebRequestXmlHttpResult result =
      WebRequestXmlHttp({.url = server().Url(), .cookies = "z=9"});
  EXPECT_EQ(result.bytes, "ok");
  EXPECT_EQ(result.returnedCookies, "a=1; b=2");  // never merged with z=9
}

struct ProxyCase {
  std::string name;
  std::string suffix;  // after "127.0.0.1:port"
  std::optional<std::string> proxyAuthorization;
};

class WebRequestXmlHttpProxy : public WebRequestXmlHttpTest,
                               public ::testing::WithParamInterface<ProxyCase> {};

// The proxy text is an address, optionally followed by |user|password. Everything after the second
// bar is the password, bars included, and a missing password counts as empty. An empty user means
// no Proxy-Authorization is sent. result.proxy reports the address alone, and the proxy receives
// the absolute URL.
TEST_P(WebRequestXmlHttpProxy, CredentialsGoToTheProxyOnly) {
  testing::HttpTestServer proxy;
  const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
  const WebRequestXmlHttpResult result =
      WebRequestXmlHttp({.url = server().Url("/api"), .proxy = address + GetParam().suffix});
  EXPECT_EQ(result.proxy, address);
  EXPECT_EQ(result.statusCode, 200);
  EXPECT_TRUE(server().Requests().empty());
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].Target(), server().Url("/api"));
  EXPECT_EQ(proxy.Requests()[0].Header("Proxy-Authorization"), GetParam().proxyAuthorization);
  EXPECT_EQ(proxy.Requests()[0].Header("Authorization"), std::nullopt);
}

// Each expected value is the Basic scheme applied to the user and password pieces of its suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebRequestXmlHttpProxy,
    ::testing::Values(ProxyCase{"AddressAlone", "", std::nullopt},
                      ProxyCase{"AllThreePieces", "|user|pw", "Basic dXNlcjpwdw=="},
                      ProxyCase{"PasswordMayHoldBars", "|user|p|w", "Basic dXNlcjpwfHc="},
                      ProxyCase{"MissingPasswordIsEmpty", "|user", "Basic dXNlcjo="},
                      ProxyCase{"NoUserNoCredentials", "||pw", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A proxy text without a colon is not taken as an address. The request goes straight to the
// server, and result.proxy echoes the input unchanged.
TEST_F(WebRequestXmlHttpTest, ProxyWithoutColonIsNotUsed) {
  const WebRequestXmlHttpResult result =
      WebRequestXmlHttp({.url = server().Url(), .proxy = "nonsense|u|p"});
  EXPECT_EQ(result.statusCode, 200);
  EXPECT_EQ(result.proxy, "nonsense|u|p");
  EXPECT_EQ(server().Requests().size(), 1u);
}

// With no reply within 300 ms, every output is empty, and the status log line ends with an empty
// field where the code would go.
TEST_F(WebRequestXmlHttpTest, NoResponseLogsAnEmptyStatus) {
  server().SetHandler([](const ReceivedRequest&) -> Reply { return std::nullopt; });
  const auto start = std::chrono::steady_clock::now();
  const WebRequestXmlHttpResult result =
      WebRequestXmlHttp({.url = server().Url(), .timeoutMilliseconds = 300});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(result.bytes, "");
  EXPECT_EQ(result.statusCode, 0);
  EXPECT_EQ(result.responseHeaders, "");
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"MSXML2.ServerXMLHTTP.6.0,HttpStatusCode,"});
}

// A timeout of zero does not fail the call at once; the request completes with 200.
TEST_F(WebRequestXmlHttpTest, ZeroTimeoutIsNotAnInstantFailure) {
  const WebRequestXmlHttpResult result =
      WebRequestXmlHttp({.url = server().Url(), .timeoutMilliseconds = 0});
  EXPECT_EQ(result.statusCode, 200);
}

}  // namespace
}  // namespace guild
