/*
 * Tests for WebRequestObject against a local test server. Like WebRequestInet it completes the
 * caller's header text, but here the fixed agent line becomes part of the written-back text.
 * Header names have their case normalised unless the caller turns this off, names and values are
 * trimmed, and a keep-alive Connection line is not sent. The tests check the completed text, the
 * exact head received, cookies passed with a "Cookie:" prefix, the difference between an HTTP
 * error status and a failed transfer, and which proxy auth scheme sends credentials.
 */
#include "http/web_request_object.h"

#include <gtest/gtest.h>

#include "local_server.h"

namespace guild {
namespace {

using testing::HttpResponse;
using testing::LocalServerTest;
using testing::ReceivedRequest;
using testing::Reply;

// In this wrapper, the agent line ends the written-back text as well as the sent lines.
const std::string kAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

class WebRequestObjectTest : public LocalServerTest {
 protected:
  std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(server().Port()); }
};

// The caller's lowercase content-type is written back as Content-Type and stays first, followed by
// Accept, Referer, Accept-Language and the agent. The 20 in responseHeaders is the length of the
// JSON body, and Content-Length: 9 counts "image=abc".
TEST_F(WebRequestObjectTest, ModerationPostCompletesNormalisesAndReportsStatus) {
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    return HttpResponse("200 OK", R"({"conclusionType":1})", {"Content-Type: application/json"});
  });
  const std::string url = server().Url("/rest/2.0/img?access_token=t");
  const WebRequestObjectResult result = WebRequestObject({
      .url = url,
      .method = MethodFromIndex(1),
      .body = "image=abc",
      .extraHeaders = "content-type: application/x-www-form-urlencoded",
  });
  const std::string completed =
      "Content-Type: application/x-www-form-urlencoded\r\nAccept: */*\r\n"
      "Referer: " +
      url + "\r\nAccept-Language: zh-cn\r\n" + kAgentLine;
  EXPECT_EQ(result.extraHeaders, completed);
  EXPECT_EQ(result.statusCode, 200);
  EXPECT_EQ(result.bytes, R"({"conclusionType":1})");
  EXPECT_EQ(result.responseHeaders, "Content-Type: application/json\r\nContent-Length: 20\r\n");
  ASSERT_EQ(server().Requests().size(), 1u);
  EXPECT_EQ(server().Requests()[0].head, "POST /rest/2.0/img?access_token=t HTTP/1.1\r\n" +
                                             HostLine() + "\r\n" + completed +
                                             "\r\nContent-Length: 9\r\n\r\n");
}

TEST_F(WebRequestObjectTest, EmptyHeaderTextGetsTheDefaultsWithoutAnEmptyLine) {
  // Unlike the cookie case in WebRequestInet, the empty text gains no leading empty line before
  // the defaults.
  const WebRequestObjectResult result = WebRequestObject({.url = server().Url()});
  EXPECT_EQ(result.extraHeaders, "Accept: */*\r\nReferer: " + server().Url() +
                                     "\r\nAccept-Language: zh-cn\r\n" + kAgentLine);
}

TEST_F(WebRequestObjectTest, HeaderLinesAreTrimmedAndKeepAliveSkipped) {
  // "X-A :  1 " and the later "x-a: 3" name the same header, so the later one replaces the value
  // and the casing while keeping the first line's position, ahead of X-B. The keep-alive line is
  // not sent, and with normalizeHeaderNames false, "x-a" stays lowercase.
  WebRequestObject({.url = server().Url(),
                    .extraHeaders = "X-A :  1 \r\nConnection: keep-alive\r\nX-B: 2\r\nx-a: 3",
                    .completeHeaders = false,
                    .normalizeHeaderNames = false});
  ASSERT_EQ(server().Requests().size(), 1u);
  // Setting a name again replaces its value, as the request object does.
  EXPECT_EQ(server().Requests()[0].HeaderLines(), HostLine() + "\r\nx-a: 3\r\nX-B: 2\r\n");
}

TEST_F(WebRequestObjectTest, CookieWordIsRemovedAndTheRestSentFirst) {
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    return HttpResponse("200 OK", "", {"Set-Cookie: b=2; Path=/"});
  });
  // The "Cookie:" word is stripped case-insensitively, leaving " a=1" with its space. When sent,
  // this gives "Cookie:  a=1" ahead of the caller's X-A line.
  const WebRequestObjectResult unmerged = WebRequestObject({.url = server().Url(),
                                                            .cookies = "Cookie: a=1",
                                                            .extraHeaders = "X-A: 1",
                                                            .mergeCookies = false,
                                                            .completeHeaders = false});
  EXPECT_EQ(unmerged.cookies, " a=1");
  EXPECT_EQ(unmerged.returnedCookies, "b=2");
  // Merging puts the server's b=2 before the given a=1. With empty cookies given, no Cookie header
  // is sent and only the server's cookie is returned.
  const WebRequestObjectResult merged =
      WebRequestObject({.url = server().Url(), .cookies = "cookie: a=1", .completeHeaders = false});
  EXPECT_EQ(merged.cookies, "b=2; a=1");
  EXPECT_EQ(merged.returnedCookies, "b=2; a=1");
  const WebRequestObjectResult empty =
      WebRequestObject({.url = server().Url(), .cookies = "", .completeHeaders = false});
  EXPECT_EQ(empty.returnedCookies, "b=2");

  const auto requests = server().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].HeaderLines(), HostLine() + "\r\nCookie:  a=1\r\nX-A: 1\r\n");
  EXPECT_EQ(requests[2].Header("Cookie"), std::nullopt);
}

TEST_F(WebRequestObjectTest, HttpErrorIsAStatusAndFailureIsZero) {
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    return HttpResponse("403 Forbidden", "no", {"Set-Cookie: a=1"});
  });
  // A 403 is reported as a status together with its body, not as a failure.
  const WebRequestObjectResult refused = WebRequestObject({.url = server().Url()});
  EXPECT_EQ(refused.statusCode, 403);
  EXPECT_EQ(refused.bytes, "no");

  // This response promises 9 body bytes, sends 3 and closes. That counts as a failure: status 0,
  // no bytes and no headers, with the given cookies echoed back.
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\ncut");
  });
  const WebRequestObjectResult broken = WebRequestObject({.url = server().Url(), .cookies = "c=1"});
  EXPECT_EQ(broken.statusCode, 0);
  EXPECT_EQ(broken.bytes, "");
  EXPECT_EQ(broken.responseHeaders, "");
  EXPECT_EQ(broken.returnedCookies, "c=1");
}

TEST_F(WebRequestObjectTest, ProxyCredentialsOnlyWithBasicScheme) {
  testing::HttpTestServer proxy;
  const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
  // Called without proxyAuthScheme, the credentials go out as Basic Proxy-Authorization. With
  // scheme 2, none are sent. In both cases the request reaches only the proxy.
  WebRequestObject(
      {.url = server().Url(), .proxy = address, .proxyUser = "u", .proxyPassword = "p"});
  WebRequestObject({.url = server().Url(),
                    .proxy = address,
                    .proxyUser = "u",
                    .proxyPassword = "p",
                    .proxyAuthScheme = 2});
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic dTpw");
  EXPECT_EQ(requests[1].Header("Proxy-Authorization"), std::nullopt);
  EXPECT_TRUE(server().Requests().empty());
}

}  // namespace
}  // namespace guild
