#include "guild/guild_rest.h"

#include "http/web_request.h"
#include "http/web_request_xml_http.h"
#include "json/json_document.h"
#include "util/unicode.h"

namespace guild {
namespace {

std::string Headers(const RunConfig& config, std::string_view contentTypeLine) {
  return AuthorizationLine(config) + "\r\n" + std::string(contentTypeLine);
}

// Fills accepted and reason from the status and the body already in `reply`.
void Judge(GuildReply& reply, std::string_view transportFailure) {
  reply.accepted = reply.statusCode >= 200 && reply.statusCode < 300 && transportFailure.empty();
  if (reply.accepted) return;
  if (reply.statusCode >= 300 && reply.statusCode < 400) {
    reply.reason = "guild answered " + std::to_string(reply.statusCode) +
                   " (a redirect, not followed for a change)";
    return;
  }
  if (reply.statusCode == 0 || !transportFailure.empty()) {
    reply.reason = transportFailure.empty()
                       ? "guild request failed: no answer"
                       : "guild request failed: " + std::string(transportFailure);
    return;
  }
  JsonDocument error;
  error.Parse(reply.text, /*decodeUnicode=*/true);
  const std::string message = error.GetText("message");
  // The code is what the platform's documentation lists its errors by.
  const std::string code = error.GetLiteral("code");
  reply.reason = "guild answered " + std::to_string(reply.statusCode) +
                 (message.empty() || code.empty() ? "" : " (code " + code + ")") + ": " +
                 (message.empty() ? reply.text : message);
}

// Through the request routine; the body's text made valid UTF-8 and the answer judged.
GuildReply Send(const RunConfig& config, const std::string& url, HttpMethod method,
                const std::string& body = {},
                std::string_view contentTypeLine = "Content-Type: application/json") {
  // A change is made once, where it was sent: a redirect would repeat it at another host.
  const WebRequestResult result = WebRequest({.url = url,
                                              .method = method,
                                              .body = body,
                                              .extraHeaders = Headers(config, contentTypeLine),
                                              .noRedirect = method != HttpMethod::kGet,
                                              .tls = config.environment.tls});
  GuildReply reply{.statusCode = result.statusCode, .text = Utf8BytesToLocal(result.responseBytes)};
  std::string failure;
  if (result.statusCode == 0 || result.bodyBrokenOff) {
    failure = result.statusText;
    if (!result.failureDetail.empty()) failure += " (" + result.failureDetail + ")";
  }
  Judge(reply, failure);
  return reply;
}

}  // namespace

std::string AuthorizationLine(const RunConfig& config) {
  return "Authorization: " + config.CurrentAuthorization();
}

std::string PathSegment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string segment;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (plain) {
      segment += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      segment.append(1, '%').append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    }
  }
  return segment;
}

std::string GuildUrl(const RunConfig& config, std::string_view path) {
  return config.restBase + std::string(path);
}

GuildReply GuildPost(const RunConfig& config, const std::string& url, const std::string& body,
                     std::string_view contentTypeLine) {
  return Send(config, url, HttpMethod::kPost, body, contentTypeLine);
}

GuildReply GuildGet(const RunConfig& config, const std::string& url) {
  return Send(config, url, HttpMethod::kGet);
}

GuildReply GuildDelete(const RunConfig& config, const std::string& url) {
  return Send(config, url, HttpMethod::kDelete);
}

JsonDocument GuildAnswer(const GuildReply& reply, JsonKind kind) {
  JsonDocument answer;
  if (!reply.accepted) return answer;
  if (!answer.Parse(reply.text, /*decodeUnicode=*/true) || answer.TypeOf() != kind) answer.Clear();
  return answer;
}

GuildReply GuildPatch(const RunConfig& config, const std::string& url, const std::string& body) {
  const WebRequestXmlHttpResult result =
      WebRequestXmlHttp({.url = url,
                         .method = HttpMethod::kPatch,
                         .body = body,
                         .extraHeaders = Headers(config, "Content-Type: application/json"),
                         .noRedirect = true,
                         .tls = config.environment.tls});
  GuildReply reply{.statusCode = result.statusCode, .text = Utf8BytesToLocal(result.bytes)};
  Judge(reply, "");
  return reply;
}

std::string PostedMessageId(const GuildReply& reply) {
  JsonDocument answer;
  answer.Parse(reply.text, /*decodeUnicode=*/true);
  return answer.GetText("id");
}

}  // namespace guild
