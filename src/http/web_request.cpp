/*
 * Runs one HTTP exchange for a caller's options and reports it the way the request routines
 * expect. HeaderText builds the request header text from the caller's lines, the defaults and the
 * cookies, and Transfer sends it. The response is then reduced to a status text, header block,
 * redirect target, cookie strings and body text. Transport failures other than a broken-off body
 * stop early with a numbered message, and the cookie fields keep the caller's values.
 */
#include "http/web_request.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "http/charset.h"
#include "http/cookies.h"
#include "http/curl_transport.h"
#include "http/header_text.h"
#include "http/request_method.h"
#include "util/text.h"

namespace guild {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

struct DefaultLine {
  std::string_view probe;
  std::string_view line;
  bool postOnly = false;
};

// The probes are literal: most end with a blank, "Content-Type:" does not.
constexpr DefaultLine kDefaults[] = {
    {"User-Agent: ",
     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)"},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*"},
    {"Accept-Encoding: ", "Accept-Encoding: gbk, GB2312"},
    {"Accept-Language: ", "Accept-Language: zh-cn"},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded", true},
    {"Cache-Control: ", "Cache-Control: no-cache"},
};

void RemoveAll(std::string& text, std::string_view piece) {
  for (std::size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
}

std::string HeaderText(const WebRequestOptions& options) {
  std::string text;
  // Each added line ends with CR LF so the next default or cookie line starts on its own line.
  if (!options.extraHeaders.empty()) text.append(options.extraHeaders).append(kLineEnd);
  if (options.completeHeaders) {
    for (const DefaultLine& entry : kDefaults) {
      // Only POST gets the default Content-Type. PUT and PATCH bodies go without one unless the
      // caller supplies it.
      if (entry.postOnly && options.method != HttpMethod::kPost) continue;
      if (FindText(text, entry.probe, 1, true) == 0) text.append(entry.line).append(kLineEnd);
    }
  }
  // This also drops colon-less lines and the final CR LF.
  if (options.normalizeHeaderNames) text = NormalizeHeaderNames(text);
  if (text.find("Connection") != std::string::npos) {
    for (const std::string& line : SplitLines(text)) {
      if (!line.starts_with("Connection")) continue;
      // Only the first line starting with "Connection" (letter case significant) is examined. Only
      // copies of "Connection: keep-alive" that are followed by CR LF are removed.
      if (TextAfterLast(line, ": ") == "keep-alive") RemoveAll(text, "Connection: keep-alive\r\n");
      break;
    }
  }
  // The probe ignores letter case and also matches "Set-Cookie:", so any such line in the headers
  // stops the caller's cookies being added.
  if (!options.cookies.empty() && FindText(text, "Cookie:", 1, true) == 0) {
    text.append(kLineEnd);
    // A cookie text that already carries its own "Cookie:" name is appended as it is.
    if (FindText(options.cookies, "Cookie:", 1, true) == 0) text.append("Cookie: ");
    text.append(options.cookies).append(kLineEnd);
  }
  return text;
}

// The caller's cookie text followed by the new cookies, "; " between them.
std::string AppendCookies(std::string_view text, std::string_view added) {
  // One trailing "; " is dropped first, so "a=1; " plus "b=2" gives "a=1; b=2", not a doubled
  // separator.
  if (text.ends_with("; ")) text.remove_suffix(2);
  std::string joined(text);
  if (!joined.empty() && !added.empty()) joined.append("; ");
  joined.append(added);
  return joined;
}

std::string FailureText(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::kInvalidUrl:
      return "701 解析URL地址失败!";
    case TransportFailure::kSetup:
      return "702 创建WinHttp会话失败!";
    case TransportFailure::kInvalidHeader:
      return "710 设置协议头失败!";
    case TransportFailure::kSend:
      return "711 发送请求失败!";
    case TransportFailure::kNoResponse:
      return "712 服务器未响应!";
    case TransportFailure::kBodyRead:
      return "713 读取数据失败!";
    // Success has no failure text.
    case TransportFailure::kNone:
      break;
  }
  return "";
}

}  // namespace

WebRequestResult WebRequest(const WebRequestOptions& options) {
  WebRequestResult result;
  result.cookies = options.cookies;
  result.returnedCookies = options.returnedCookies;

  // A timeout below one second falls back to 30 seconds. The same limit applies to connecting and
  // to the whole exchange.
  const std::chrono::seconds timeout(options.timeoutSeconds >= 1 ? options.timeoutSeconds : 30);
  // Proxy credentials are passed only in pairs. Server credentials are passed as given, and
  // Transfer uses them only when both are set.
  const bool proxyCredentials = !options.proxyUser.empty() && !options.proxyPassword.empty();
  const TransportResponse response = Transfer({
      .method = std::string(MethodName(options.method)),
      .url = options.url,
      .headerLines = HeaderLinesOf(HeaderText(options)),
      .body = options.binaryBody.empty() ? options.body : options.binaryBody,
      .followRedirects = !options.noRedirect,
      .connectTimeout = timeout,
      .totalTimeout = timeout,
      .proxy = options.proxy,
      .proxyUser = proxyCredentials ? options.proxyUser : "",
      .proxyPassword = proxyCredentials ? options.proxyPassword : "",
      .serverUser = options.serverUser,
      .serverPassword = options.serverPassword,
      .tls = options.tls,
  });
  result.failureDetail = response.failureDetail;
  if (response.failure != TransportFailure::kNone &&
      response.failure != TransportFailure::kBodyRead) {
    result.statusText = FailureText(response.failure);
    return result;
  }

  // A body that broke off keeps its failure text: the status line would report success.
  result.bodyBrokenOff = response.failure == TransportFailure::kBodyRead;
  result.statusText =
      result.bodyBrokenOff
          ? FailureText(response.failure)
          : response.statusLine.substr(std::min<std::size_t>(9, response.statusLine.size()));
  result.statusCode = response.statusCode;
  result.responseHeaders = response.statusLine + std::string(kLineEnd) + response.headerLines;
  for (const std::string& line : SplitLines(response.headerLines)) {
    // The name is matched with letter case ignored, but exactly one space must follow the colon.
    // With several Location lines, the last one wins.
    if (EqualsIgnoreCase(std::string_view(line).substr(0, 10), "Location: ")) {
      result.location = line.substr(10);
    }
  }
  result.returnedCookies = AppendCookies(
      options.returnedCookies, CollectSetCookies(response.headerLines, SetCookieLines::kNamed));
  // With merging, both cookie fields end up as whatever result.cookies holds after MergeCookies.
  // Without it, the caller's cookies come back untouched.
  if (options.mergeCookies && !options.cookies.empty()) {
    MergeCookies(result.cookies, result.returnedCookies);
    result.returnedCookies = result.cookies;
  }

  result.responseBytes = response.body;
  // The text stops at the first NUL byte, while responseBytes keeps every byte.
  std::string text = response.body.substr(0, response.body.find('\0'));
  const std::string charset = MetaCharset(text);
  if (!charset.empty()) {
    // If no charset is found or decoding gives no value, the undecoded bytes are kept as the text.
    if (auto decoded = DecodeToUtf8(text, charset)) text = std::move(*decoded);
  }
  result.text = std::move(text);
  return result;
}

}  // namespace guild
