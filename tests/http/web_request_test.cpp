/*
 * Drives WebRequest against a local test server and checks two things: the exact request head it
 * writes, and every field of the WebRequestResult it returns. Parameterised cases pair a
 * WebRequestOptions with the request line and header lines the server must see. The expected head
 * is built through the fixture's Head helper, so the Host line carries the live port. Other tests
 * install a reply handler on the server and then compare status text, code, body text, raw bytes,
 * cookies, redirect location and failure texts. The server records each request it receives, so
 * the tests read what was sent through Requests after the call returns.
 */
#include "http/web_request.h"

#include <gtest/gtest.h>

#include <chrono>

#include "local_server.h"

namespace guild {
namespace {

using namespace std::chrono_literals;
using testing::HttpResponse;
using testing::LocalServerTest;
using testing::ReceivedRequest;
using testing::Reply;

// These are the expected default header lines, each ending in CR LF. The cases concatenate them in
// the order WebRequest appends them. For a POST without a content type, the form type sits between
// the language and cache lines.
const std::string kUserAgent =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n";
const std::string kAccept = "Accept: text/html, application/xhtml+xml, */*\r\n";
const std::string kEncoding = "Accept-Encoding: gbk, GB2312\r\n";
const std::string kLanguage = "Accept-Language: zh-cn\r\n";
const std::string kFormType = "Content-Type: application/x-www-form-urlencoded\r\n";
const std::string kCache = "Cache-Control: no-cache\r\n";

class WebRequestTest : public LocalServerTest {
 protected:
  // The request line and Host, then these header lines (each with CR LF), then the end.
  std::string Head(const std::string& requestLine, const std::string& lines) const {
    // Host follows the request line directly, before the caller's lines. The final bare CR LF
    // closes the head, so the result must equal the whole recorded head byte for byte.
    return requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(server().Port()) + "\r\n" + lines +
           "\r\n";
  }
  // A count other than one is recorded as a failure without aborting. With no request, an empty
  // ReceivedRequest is returned, so the caller's comparison fails instead of reading from an empty
  // vector.
  ReceivedRequest OnlyRequest() const {
    const auto requests = server().Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? ReceivedRequest{} : requests.front();
  }
};

// This is one table row: name becomes the gtest case suffix, and lines is the header text expected
// between Host and the closing blank line.
struct HeaderCase {
  std::string name;
  WebRequestOptions options;  // url is filled in by the test
  std::string requestLine;
  std::string lines;
};

class WebRequestSends : public WebRequestTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(WebRequestSends, TheCompletedHeaderBlock) {
  WebRequestOptions options = GetParam().options;
  // The url is set here because the server's port is only known once the fixture is running.
  options.url = server().Url("/p");
  const WebRequestResult result = WebRequest(options);
  // ASSERT ends the case on a failed request, so the head comparison never runs against an empty
  // record.
  ASSERT_EQ(result.statusText, "200 OK");
  EXPECT_EQ(OnlyRequest().head, Head(GetParam().requestLine, GetParam().lines));
}

// Caller lines come first, then the defaults whose names the caller did not give. Content-Length
// follows them and counts the body: 16 for the JSON body and 3 for a=1. With completeHeaders false
// no defaults are added, and method indices outside the table, such as 9 or -1, fall back to GET.
// A bare cookie string is prefixed with "Cookie: ", a ready Cookie line is sent as is, and a
// cookie line in extraHeaders wins. A binary body replaces body, giving length 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebRequestSends,
    ::testing::Values(
        HeaderCase{"UrlAloneGetsEveryDefault",
                   {},
                   "GET /p HTTP/1.1",
                   kUserAgent + kAccept + kEncoding + kLanguage + kCache},
        HeaderCase{
            "GuildPostKeepsItsContentType",
            {.method = MethodFromIndex(1),
             .body = R"({"content":"hi"})",
             .extraHeaders = "Authorization: Bot 102003.tok\r\nContent-Type:application/json"},
            "POST /p HTTP/1.1",
            "Authorization: Bot 102003.tok\r\nContent-Type:application/json\r\n" + kUserAgent +
                kAccept + kEncoding + kLanguage + kCache + "Content-Length: 16\r\n"},
        HeaderCase{"PostWithoutContentTypeGetsTheFormType",
                   {.method = MethodFromIndex(1), .body = "a=1"},
                   "POST /p HTTP/1.1",
                   kUserAgent + kAccept + kEncoding + kLanguage + kFormType + kCache +
                       "Content-Length: 3\r\n"},
        HeaderCase{"ProbesIgnoreCaseAndNamesAreCapitalised",
                   {.extraHeaders = "user-agent: x\r\naccept-language: en"},
                   "GET /p HTTP/1.1",
                   "User-Agent: x\r\nAccept-Language: en\r\n" + kAccept + kEncoding + kCache},
        // The probe "User-Agent: " ends with a blank, so a tight line does not suppress it.
        HeaderCase{"TightLineDoesNotSuppressItsDefault",
                   {.extraHeaders = "User-Agent:x"},
                   "GET /p HTTP/1.1",
                   "User-Agent:x\r\n" + kUserAgent + kAccept + kEncoding + kLanguage + kCache},
        HeaderCase{"LineWithoutColonIsDroppedWhenNormalising",
                   {.extraHeaders = "no colon\r\nX-A: 1", .completeHeaders = false},
                   "GET /p HTTP/1.1",
                   "X-A: 1\r\n"},
        HeaderCase{"KeepAliveLineIsRemoved",
                   {.extraHeaders = "Connection: keep-alive\r\nX-A: 1", .completeHeaders = false},
                   "GET /p HTTP/1.1",
                   "X-A: 1\r\n"},
        HeaderCase{"CookiesBecomeACookieLine",
                   {.cookies = "a=1; b=2", .completeHeaders = false},
                   "GET /p HTTP/1.1",
                   "Cookie: a=1; b=2\r\n"},
        HeaderCase{"CookieLineIsSentAsGiven",
                   {.cookies = "Cookie: a=1", .completeHeaders = false},
                   "GET /p HTTP/1.1",
                   "Cookie: a=1\r\n"},
        HeaderCase{"CallersCookieLineWins",
                   {.cookies = "a=1", .extraHeaders = "cookie: z=9", .completeHeaders = false},
                   "GET /p HTTP/1.1",
                   "Cookie: z=9\r\n"},
        HeaderCase{"MethodOutsideTheTableIsGet",
                   {.method = MethodFromIndex(9), .completeHeaders = false},
                   "GET /p HTTP/1.1",
                   ""},
        HeaderCase{"NegativeMethodIsGet",
                   {.method = MethodFromIndex(-1), .completeHeaders = false},
                   "GET /p HTTP/1.1",
                   ""},
        HeaderCase{"DeleteCarriesItsBody",
                   {.method = MethodFromIndex(5), .body = "x", .completeHeaders = false},
                   "DELETE /p HTTP/1.1",
                   "Content-Length: 1\r\n"},
        HeaderCase{"BinaryBodyWinsOverBody",
                   {.method = MethodFromIndex(3),
                    .body = "text",
                    .completeHeaders = false,
                    .binaryBody = "bin!!"},
                   "PUT /p HTTP/1.1",
                   "Content-Length: 5\r\n"}),
    [](const auto& info) { return info.param.name; });

// The calls run one after another and the server records requests in arrival order. So position i
// of the recorded list must hold the method that MethodFromIndex gives for index i.
TEST_F(WebRequestTest, EveryMethodOfTheTableIsSent) {
  const std::vector<std::string> methods = {"GET",     "POST",   "HEAD",  "PUT",
                                            "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  for (int index = 0; index < 8; ++index) {
    EXPECT_EQ(WebRequest({.url = server().Url(), .method = MethodFromIndex(index)}).statusText,
              "200 OK")
        << index;
  }
  const auto requests = server().Requests();
  ASSERT_EQ(requests.size(), methods.size());
  for (std::size_t i = 0; i < methods.size(); ++i) EXPECT_EQ(requests[i].Method(), methods[i]);
}

// With name normalisation off, a header line without a colon makes WebRequest fail before anything
// is sent. Compare the normalised case in the table, where such a line is simply dropped.
TEST_F(WebRequestTest, LineWithoutColonIsRefusedUnnormalised) {
  const WebRequestResult result = WebRequest({.url = server().Url(),
                                              .extraHeaders = "no colon",
                                              .completeHeaders = false,
                                              .normalizeHeaderNames = false});
  EXPECT_EQ(result.statusText, "710 设置协议头失败!");
  EXPECT_EQ(result.text, "");
  EXPECT_TRUE(server().Requests().empty());
}

// The reply carries two Set-Cookie lines and a lower-case location header. This checks that
// location is found regardless of case. It also checks that responseHeaders keeps the status line
// and every header as received, ending with the Content-Length line that follows the handler's own
// lines.
TEST_F(WebRequestTest, ResponseFillsEveryOutput) {
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    return HttpResponse("404 Not Found", "gone",
                        {"Set-Cookie: a=1; Path=/", "Set-Cookie: b=2", "location: /elsewhere"});
  });
  const WebRequestResult result = WebRequest({.url = server().Url(), .returnedCookies = "x=0"});
  EXPECT_EQ(result.statusText, "404 Not Found");
  EXPECT_EQ(result.statusCode, 404);
  EXPECT_EQ(result.text, "gone");
  EXPECT_EQ(result.responseBytes, "gone");
  EXPECT_EQ(result.location, "/elsewhere");
  EXPECT_EQ(result.responseHeaders,
            "HTTP/1.1 404 Not Found\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n"
            "location: /elsewhere\r\nContent-Length: 4\r\n");
  // The caller's text keeps a separator before the new cookies.
  EXPECT_EQ(result.returnedCookies, "x=0; a=1; b=2");
  // No cookies were sent, so the cookies output stays empty even though cookies came back.
  EXPECT_EQ(result.cookies, "");
}

// Merging puts the returned pairs first and appends sent pairs whose names were not returned. Here
// b=3 replaces b=2, c=4 is new, and a=1 is kept at the end; attributes such as HttpOnly are
// dropped. With mergeCookies false, cookies stays as sent and returnedCookies holds only the new
// pairs.
TEST_F(WebRequestTest, SentCookiesAreMergedUnlessSwitchedOff) {
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    return HttpResponse("200 OK", "", {"Set-Cookie: b=3; HttpOnly", "Set-Cookie: c=4"});
  });
  const WebRequestResult merged = WebRequest({.url = server().Url(), .cookies = "a=1; b=2"});
  EXPECT_EQ(merged.returnedCookies, "b=3; c=4; a=1");
  EXPECT_EQ(merged.cookies, "b=3; c=4; a=1");

  const WebRequestResult kept =
      WebRequest({.url = server().Url(), .cookies = "a=1; b=2", .mergeCookies = false});
  EXPECT_EQ(kept.returnedCookies, "b=3; c=4");
  EXPECT_EQ(kept.cookies, "a=1; b=2");
}

// The handler redirects only /old. A followed request therefore ends on /new with its body and an
// empty location. With noRedirect set, the 302 itself is returned and its target is reported in
// location.
TEST_F(WebRequestTest, RedirectsAreFollowedUnlessSwitchedOff) {
  server().SetHandler([](const ReceivedRequest& request) -> Reply {
    if (request.Target() == "/old") return HttpResponse("302 Found", "", {"Location: /new"});
    return HttpResponse("200 OK", "arrived");
  });
  const WebRequestResult followed = WebRequest({.url = server().Url("/old")});
  EXPECT_EQ(followed.statusText, "200 OK");
  EXPECT_EQ(followed.text, "arrived");
  EXPECT_EQ(followed.location, "");

  const WebRequestResult stopped = WebRequest({.url = server().Url("/old"), .noRedirect = true});
  EXPECT_EQ(stopped.statusText, "302 Found");
  EXPECT_EQ(stopped.location, "/new");
  EXPECT_EQ(stopped.text, "");
}

TEST_F(WebRequestTest, ZeroByteEndsTheTextButNotTheBytes) {
  // The explicit length 15 keeps the zero byte and the seven bytes after it; the literal alone
  // would stop at the zero.
  const std::string body("{\"a\":1}\0garbage", 15);
  server().SetHandler(
      [&](const ReceivedRequest&) -> Reply { return HttpResponse("200 OK", body); });
  const WebRequestResult result = WebRequest({.url = server().Url()});
  // The text stops at the zero byte, while responseBytes keeps all 15 bytes.
  EXPECT_EQ(result.text, "{\"a\":1}");
  EXPECT_EQ(result.responseBytes, body);
}

struct CharsetCase {
  std::string name;
  std::string body;
  std::string text;
};

class WebRequestDecodes : public WebRequestTest,
                          public ::testing::WithParamInterface<CharsetCase> {};

// Each case gives the bytes served and the text expected. Checking responseBytes shows that
// charset decoding only changes the text output.
TEST_P(WebRequestDecodes, ByTheMetaTag) {
  const std::string body = GetParam().body;
  server().SetHandler(
      [&](const ReceivedRequest&) -> Reply { return HttpResponse("200 OK", body); });
  const WebRequestResult result = WebRequest({.url = server().Url()});
  EXPECT_EQ(result.text, GetParam().text);
  EXPECT_EQ(result.responseBytes, body);
}

// These pages name their encoding in a meta charset tag, and their non-ASCII bytes are in that
// encoding. They must come out as the UTF-8 text in the expected column.
const std::string kGbkPage = "<meta charset=gbk><p>\xD6\xD0\xCE\xC4</p>";
const std::string kLatinPage = "<meta charset=\"iso-8859-1\">caf\xE9";
// The 1100 spaces push the meta tag past the first 1024 bytes, which are the only bytes searched
// for it, so this page comes back unchanged.
const std::string kLatePage = std::string(1100, ' ') + "<meta charset=\"iso-8859-1\">caf\xE9";
// An unrecognised charset name leaves the text equal to the raw bytes.
const std::string kUnknownPage = "<meta charset=x-unheard-of>caf\xE9";

INSTANTIATE_TEST_SUITE_P(
    Cases, WebRequestDecodes,
    ::testing::Values(CharsetCase{"GbkPageBecomesUtf8", kGbkPage, "<meta charset=gbk><p>中文</p>"},
                      CharsetCase{"LatinPageBecomesUtf8", kLatinPage,
                                  "<meta charset=\"iso-8859-1\">café"},
                      CharsetCase{"TagAfterTheFirst1024BytesIsIgnored", kLatePage, kLatePage},
                      CharsetCase{"UnknownCharsetLeavesTheBytes", kUnknownPage, kUnknownPage},
                      CharsetCase{"JsonStaysAsItCame", "{\"名\":\"值\"}", "{\"名\":\"值\"}"}),
    [](const auto& info) { return info.param.name; });

TEST_F(WebRequestTest, FailuresWriteOnlyTheStatusText) {
  std::string deadUrl;
  {
    // This server is destroyed at the closing brace, leaving a URL on its old port that the loop
    // below expects to fail at sending.
    testing::HttpTestServer gone;
    deadUrl = gone.Url("/");
  }
  // Both cookie inputs are set so the test can show that a failed call hands them back unchanged.
  const WebRequestOptions base{.cookies = "a=1", .returnedCookies = "b=2"};
  struct Failure {
    std::string url;
    std::string statusText;
  };
  // A non-HTTP scheme and text that is no URL both fail while the URL is parsed; the dead port
  // fails at sending.
  for (const Failure& failure :
       {Failure{"ftp://127.0.0.1/", "701 解析URL地址失败!"},
        Failure{"not a url", "701 解析URL地址失败!"}, Failure{deadUrl, "711 发送请求失败!"}}) {
    WebRequestOptions options = base;
    options.url = failure.url;
    const WebRequestResult result = WebRequest(options);
    EXPECT_EQ(result.statusText, failure.statusText) << failure.url;
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.responseHeaders, "");
    EXPECT_EQ(result.cookies, "a=1");
    EXPECT_EQ(result.returnedCookies, "b=2");
  }
}

TEST_F(WebRequestTest, SilentServerTimesOutAsNoResponse) {
  // A handler returning nullopt sends no reply, so the one-second timeout must fire. The bounds
  // allow between 900 ms and 5 s of wall time.
  server().SetHandler([](const ReceivedRequest&) -> Reply { return std::nullopt; });
  const auto start = std::chrono::steady_clock::now();
  const WebRequestResult result = WebRequest({.url = server().Url(), .timeoutSeconds = 1});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.statusText, "712 服务器未响应!");
  EXPECT_EQ(result.text, "");
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
}

// Content-Length promises 100 bytes, but the server closes after 11, so reading fails. The status
// code, the partial body and the cookie from the head are still reported alongside the failure
// text.
TEST_F(WebRequestTest, BrokenOffBodyKeepsItsFailureText) {
  server().SetHandler([](const ReceivedRequest&) -> Reply {
    return std::string(
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nSet-Cookie: a=1\r\nConnection: close\r\n\r\n"
        "{\"partial\":");
  });
  const WebRequestResult result = WebRequest({.url = server().Url()});
  EXPECT_EQ(result.statusText, "713 读取数据失败!");
  EXPECT_EQ(result.statusCode, 200);
  EXPECT_EQ(result.text, "{\"partial\":");
  EXPECT_EQ(result.returnedCookies, "a=1");
}

}  // namespace
}  // namespace guild
