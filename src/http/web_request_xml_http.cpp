/*
 * Sends one request with the caller's header lines as they are, logging each one, and reports the
 * response only when the transport saw no failure. The proxy option is first split into an address
 * and Basic credentials. The address alone is handed back when both a colon and a bar were
 * present. Methods outside the six listed return before anything is built or logged, leaving only
 * the proxy field set. Set-Cookie values are collected but never merged.
 */
#include "http/web_request_xml_http.h"

#include <chrono>

#include "core/console.h"
#include "core/secret_mask.h"
#include "http/curl_transport.h"
#include "http/header_text.h"
#include "http/request_method.h"

namespace guild {
namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30000};

struct ProxySetting {
  std::string address;
  std::string user;
  std::string password;
};

// "address|user|password"; the password is everything after the second "|".
ProxySetting SplitProxy(const std::string& text) {
  // Without a colon every field stays empty, so no proxy is used. "h:1|u|p|q" gives address "h:1",
  // user "u" and password "p|q". "h:1|u" gives user "u" and an empty password; "h:1" sets only the
  // address.
  ProxySetting setting;
  if (text.find(':') == std::string::npos) return setting;
  const std::size_t first = text.find('|');
  setting.address = text.substr(0, first);
  if (first == std::string::npos) return setting;
  const std::size_t second = text.find('|', first + 1);
  setting.user =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (second != std::string::npos) setting.password = text.substr(second + 1);
  return setting;
}

// The methods this routine has ever offered.
bool SendsXmlHttp(HttpMethod method) {
  return method == HttpMethod::kGet || method == HttpMethod::kPost || method == HttpMethod::kPut ||
         method == HttpMethod::kOptions || method == HttpMethod::kDelete ||
         method == HttpMethod::kPatch;
}

}  // namespace

WebRequestXmlHttpResult WebRequestXmlHttp(const WebRequestXmlHttpOptions& options) {
  WebRequestXmlHttpResult result;
  result.proxy = options.proxy;
  const ProxySetting proxy = SplitProxy(options.proxy);
  // A bar without a colon leaves the returned text as passed, although SplitProxy gave an empty
  // address and no proxy is used.
  if (options.proxy.find(':') != std::string::npos &&
      options.proxy.find('|') != std::string::npos) {
    result.proxy = proxy.address;
  }
  if (!SendsXmlHttp(options.method)) return result;

  std::vector<std::string> lines;
  // Lines are split at their first ": ", colon then space. "Name:value" without the space is
  // skipped, and a value keeps any later ": ".
  if (options.extraHeaders.find(": ") != std::string::npos) {
    for (const std::string& line : SplitLines(options.extraHeaders)) {
      const std::size_t separator = line.find(": ");
      if (separator == std::string::npos) continue;
      const std::string name = line.substr(0, separator);
      const std::string value = line.substr(separator + 2);
      // Only the logged value goes through MaskHeaderValue; the line sent keeps the value as
      // given.
      LogLine("SetRequestHeader[" + name + ": " + MaskHeaderValue(name, value) + "]");
      lines.push_back(name + ": " + value);
    }
  }
  // The Cookie line goes last and is added even when a caller line already named Cookie.
  if (!options.cookies.empty()) lines.push_back("Cookie: " + options.cookies);

  // A positive value counts as milliseconds. Zero or a negative value gives 30000 ms, for
  // connecting and for the whole exchange.
  const std::chrono::milliseconds timeout =
      options.timeoutMilliseconds > 0 ? std::chrono::milliseconds(options.timeoutMilliseconds)
                                      : kDefaultTimeout;
  const TransportResponse response = Transfer({
      .method = std::string(MethodName(options.method)),
      .url = options.url,
      .headerLines = std::move(lines),
      .body = options.binaryBody.empty() ? options.body : options.binaryBody,
      .followRedirects = !options.noRedirect,
      .connectTimeout = timeout,
      .totalTimeout = timeout,
      .proxy = proxy.address,
      .proxyUser = proxy.user,
      .proxyPassword = proxy.password,
      .tls = options.tls,
  });

  const bool answered = response.failure == TransportFailure::kNone;
  // Logged before the early return, so a failed request still writes the line, with nothing after
  // the comma.
  LogLine("MSXML2.ServerXMLHTTP.6.0,HttpStatusCode," +
          (answered ? std::to_string(response.statusCode) : std::string()));
  if (!answered) return result;
  result.bytes = response.body;
  result.statusCode = response.statusCode;
  result.responseHeaders = response.headerLines;
  // Collected with kContaining, where the other request variants use kNamed.
  result.returnedCookies = CollectSetCookies(response.headerLines, SetCookieLines::kContaining);
  return result;
}

}  // namespace guild
