/*
 * Builds one request's header text, sends it through Transfer and copies what comes back into the
 * result. The caller's header lines are normalised when asked, then completed with defaults, then
 * followed by the Cookie line. That exact text is handed back in extraHeaders before a User-Agent
 * line is added, so the returned text never holds the agent line added here. Cookies from the
 * response are collected and, when asked and cookies were given, merged into the sent cookie text,
 * which then fills both cookie fields.
 */
#include "http/web_request_inet.h"

#include <algorithm>
#include <chrono>

#include "http/cookies.h"
#include "http/curl_transport.h"
#include "http/header_text.h"
#include "http/request_method.h"
#include "util/text.h"

namespace guild {
namespace {

constexpr std::chrono::seconds kTimeout{30};
constexpr std::string_view kAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// substr clamps to the text's length, so a text shorter than the prefix is compared whole instead
// of throwing.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// An empty header text starts as the Accept line, so CompleteHeaders already finds that default
// present; Content-Type is offered only for POST.
std::string CompletedHeaders(std::string text, const std::string& url, bool post) {
  if (text.empty()) text = "Accept: */*";
  std::vector<DefaultHeaderLine> defaults = {
      {"Accept:", "Accept: */*"},
      {"Referer:", "Referer: " + url},
      {"Accept-Language:", "Accept-Language: zh-cn"},
  };
  if (post)
    defaults.push_back({"Content-Type:", "Content-Type: application/x-www-form-urlencoded"});
  return CompleteHeaders(std::move(text), defaults);
}

}  // namespace

WebRequestInetResult WebRequestInet(const WebRequestInetOptions& options) {
  WebRequestInetResult result;
  result.cookies = options.cookies;
  std::string headers = options.normalizeHeaderNames ? NormalizeHeaderNames(options.extraHeaders)
                                                     : options.extraHeaders;
  const std::string_view method = MethodName(options.method);
  const std::string url =
      StartsWithIgnoreCase(options.url, "http://") || StartsWithIgnoreCase(options.url, "https://")
          ? options.url
          : "http://" + options.url;

  if (options.completeHeaders) {
    headers =
        CompletedHeaders(std::move(headers), options.url, options.method == HttpMethod::kPost);
  }
  // An empty cookie text adds nothing. A text already holding "Cookie:" is appended as its own
  // line; otherwise "Cookie: " is put in front. The line comes after completion, so completion
  // never sees it.
  if (options.cookies && !options.cookies->empty()) {
    headers.append("\r\n");
    if (options.cookies->find("Cookie:") == std::string::npos) headers.append("Cookie: ");
    headers.append(*options.cookies);
  }
  // Recorded before the agent line is added, so a caller that passes this text back next time does
  // not get that line twice.
  result.extraHeaders = headers;

  std::vector<std::string> lines = HeaderLinesOf(headers);
  // A line counts as User-Agent when the text before its first colon matches the name, ignoring
  // case; a line without a colon is compared whole.
  const bool hasAgent = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return EqualsIgnoreCase(std::string_view(line).substr(0, line.find(':')), "User-Agent");
  });
  if (!hasAgent) lines.push_back("User-Agent: " + std::string(kAgent));

  // GET sends no body; every other method sends binaryBody when non-empty, else body. Connecting
  // and the whole exchange share the 30-second bound.
  const TransportResponse response = Transfer({
      .method = std::string(method),
      .url = url,
      .headerLines = std::move(lines),
      .body =
          method == "GET" ? "" : (options.binaryBody.empty() ? options.body : options.binaryBody),
      .followRedirects = !options.noRedirect,
      .connectTimeout = kTimeout,
      .totalTimeout = kTimeout,
      .proxy = options.proxy,
      .tls = options.tls,
  });
  // A URL that cannot be parsed opens no request: nothing is written but the header text.
  if (response.failure == TransportFailure::kInvalidUrl) return result;

  // Every failure other than an unparsable URL still copies whatever the transport returned.
  result.bytes = response.body;
  result.statusCode = response.statusCode;
  // Without a status line responseHeaders stays empty, even if header lines arrived.
  if (!response.statusLine.empty()) {
    result.responseHeaders = response.statusLine + "\r\n" + response.headerLines;
  }
  result.returnedCookies = CollectSetCookies(response.headerLines, SetCookieLines::kNamed);
  // Only given cookies are merged: both fields then take the merged text. Otherwise
  // returnedCookies keeps the collected cookies alone and cookies stays as passed.
  if (options.mergeCookies && options.cookies) {
    std::string sent = *options.cookies;
    MergeCookies(sent, result.returnedCookies);
    result.returnedCookies = sent;
    result.cookies = sent;
  }
  return result;
}

}  // namespace guild
