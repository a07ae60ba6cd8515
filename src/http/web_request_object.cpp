/*
 * Turns the options into one Transfer call and copies the response back only when the transport
 * reports no failure. The header text is completed with defaults, its own User-Agent among them,
 * before it is normalised; that is the reverse of WebRequestInet's order. The resulting text is
 * handed back in extraHeaders. A RequestHeaders list then receives the Cookie header first and
 * each header line after it, so a later line with the same name replaces an earlier one in place.
 * Returned cookies come from the response header lines and, when asked, are merged into the
 * cleaned cookie text.
 */
#include "http/web_request_object.h"

#include <algorithm>
#include <chrono>

#include "http/cookies.h"
#include "http/curl_transport.h"
#include "http/header_text.h"
#include "http/request_method.h"
#include "util/text.h"

namespace guild {
namespace {

// Any value from 1 up is taken as seconds and -1 gives 60. Zero and every other negative value
// give 15, so -5 gives 15 seconds.
std::chrono::milliseconds Timeout(int seconds) {
  if (seconds >= 1) return std::chrono::seconds(seconds);
  if (seconds == -1) return std::chrono::seconds(60);
  return std::chrono::seconds(15);
}

// FindText's result is treated as a 1-based position, with 0 for none, hence the erase at at - 1.
// Each pass removes one occurrence and searches again, so "Cookie: a=1" becomes " a=1" and only
// the word and its colon go.
std::string WithoutCookieWords(std::string text) {
  static constexpr std::string_view kWord = "Cookie:";
  for (std::size_t at; (at = FindText(text, kWord, 1, true)) != 0;)
    text.erase(at - 1, kWord.size());
  return text;
}

// Request headers set by name: setting a name again replaces its earlier value in place.
class RequestHeaders {
 public:
  // Names match, ignoring case, against the text before each line's first colon. A replaced line
  // keeps its position but takes the new name's spelling.
  void Set(const std::string& name, const std::string& value) {
    const auto same = std::find_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return EqualsIgnoreCase(std::string_view(line).substr(0, line.find(':')), name);
    });
    std::string line = name + ": " + value;
    if (same == lines_.end()) {
      lines_.push_back(std::move(line));
    } else {
      *same = std::move(line);
    }
  }
  // Moves the lines out, leaving this object with a moved-from vector; it is not used again here.
  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

void SetFromLine(RequestHeaders& headers, std::string_view line) {
  const std::size_t colon = line.find(':');
  // Name and value are trimmed of blanks. A line without a colon gets an empty name and is dropped
  // below.
  const std::string name = colon == std::string_view::npos ? "" : TrimBlanks(line.substr(0, colon));
  const std::string value =
      colon == std::string_view::npos ? "" : TrimBlanks(line.substr(colon + 1));
  // A header needs a name; a nameless line is not sent.
  if (name.empty()) return;
  // Only the exact-case pair "Connection" and "keep-alive" is dropped; other spellings are sent.
  if (name == "Connection" && value == "keep-alive") return;
  headers.Set(name, value);
}

}  // namespace

WebRequestObjectResult WebRequestObject(const WebRequestObjectOptions& options) {
  WebRequestObjectResult result;
  const bool post = options.method == HttpMethod::kPost;

  std::string headers = options.extraHeaders;
  if (options.completeHeaders) {
    std::vector<DefaultHeaderLine> defaults = {
        {"Accept:", "Accept: */*"},
        {"Referer:", "Referer: " + options.url},
        {"Accept-Language:", "Accept-Language: zh-cn"},
        {"User-Agent:", "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"},
    };
    if (post)
      defaults.push_back({"Content-Type:", "Content-Type: application/x-www-form-urlencoded"});
    headers = CompleteHeaders(std::move(headers), defaults);
  }
  if (options.normalizeHeaderNames) headers = NormalizeHeaderNames(headers);
  result.extraHeaders = headers;

  RequestHeaders request;
  result.cookies = options.cookies;
  // The stripped text becomes result.cookies even when no merge follows.
  if (options.cookies) {
    result.cookies = WithoutCookieWords(*options.cookies);
    // An empty Cookie header says nothing; it is left out.
    if (!result.cookies->empty()) request.Set("Cookie", *result.cookies);
  }
  // Caller lines come after the Cookie header, so a Cookie line among them replaces the one set
  // from options.cookies.
  for (const std::string& line : HeaderLinesOf(headers)) SetFromLine(request, line);

  const std::chrono::milliseconds timeout = Timeout(options.timeoutSeconds);
  // Credentials need a proxy, a non-empty user and scheme 1; the password may be empty.
  const bool proxyCredentials =
      !options.proxy.empty() && !options.proxyUser.empty() && options.proxyAuthScheme == 1;
  // Unlike WebRequestInet, the body is passed for every method, GET included.
  const TransportResponse response = Transfer({
      .method = std::string(MethodName(options.method)),
      .url = options.url,
      .headerLines = request.Take(),
      .body = options.binaryBody.empty() ? options.body : options.binaryBody,
      .followRedirects = !options.noRedirect,
      .connectTimeout = timeout,
      .totalTimeout = timeout,
      .proxy = options.proxy,
      .proxyUser = proxyCredentials ? options.proxyUser : "",
      .proxyPassword = proxyCredentials ? options.proxyPassword : "",
      .tls = options.tls,
  });

  // After any transport failure, bytes, status and headers stay empty. returnedCookies below then
  // collects nothing, and a merge works on the cookie text alone.
  if (response.failure == TransportFailure::kNone) {
    result.bytes = response.body;
    result.statusCode = response.statusCode;
    result.responseHeaders = response.headerLines;
  }
  result.returnedCookies = CollectSetCookies(result.responseHeaders, SetCookieLines::kNamed);
  // The merge writes into result.cookies in place, and returnedCookies then mirrors it.
  if (options.mergeCookies && result.cookies) {
    MergeCookies(*result.cookies, result.returnedCookies);
    result.returnedCookies = *result.cookies;
  }
  return result;
}

}  // namespace guild
