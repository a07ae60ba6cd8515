#include "guild/webhook_intake.h"

#include <charconv>

#include "core/clock.h"
#include "core/console.h"
#include "guild/message_dispatch.h"
#include "util/unicode.h"

namespace guild {
namespace {

constexpr std::string_view kTimestampHeader = "X-Signature-Timestamp";
constexpr std::string_view kSignatureHeader = "X-Signature-Ed25519";

std::string_view PathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

ServerAnswer Acknowledgement() {
  return {.status = 200, .body = R"({"op":12,"d":0})"};
}

}  // namespace

WebhookIntake::WebhookIntake(WebhookIntakeConfig config, WebhookIntakeHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)), signature_(config_.secret) {
  if (!hooks_.unixNow) hooks_.unixNow = [] { return UnixNow(); };
}

WebhookServerHooks WebhookIntake::ServerHooks() {
  return {.admit = [this](const RequestHead& head) { return Admit(head); },
          .handle = [this](const RequestHead& head,
                           const std::string& body) { return Handle(head, body); },
          .refused = [](const std::string& reason) { LogLine("webhook: refused " + reason); }};
}

ServerAnswer WebhookIntake::Refuse(int status, const std::string& reason,
                                   const RequestHead& head) const {
  LogLine("webhook: refused a request from " + head.peer + " (" + std::to_string(status) +
          "): " + reason);
  return {.status = status};
}

std::optional<ServerAnswer> WebhookIntake::Admit(const RequestHead& head) {
  if (head.method != "POST") {
    return Refuse(405, "method " + head.method.substr(0, 16) + ", not POST", head);
  }
  if (PathOf(head.target) != config_.path) {
    return Refuse(404,
                  "path \"" + std::string(PathOf(head.target).substr(0, 200)) + "\", not \"" +
                      config_.path + "\"",
                  head);
  }
  if (head.contentLength && *head.contentLength > config_.bodyBytes) {
    return Refuse(413,
                  "body of " + std::to_string(*head.contentLength) + " bytes, over " +
                      std::to_string(config_.bodyBytes),
                  head);
  }
  for (const std::string_view name : {kTimestampHeader, kSignatureHeader}) {
    if (!head.Field(name)) return Refuse(401, "no " + std::string(name) + " header", head);
  }
  if (std::optional<std::string> stale = StaleTimestamp(*head.Field(kTimestampHeader))) {
    return Refuse(401, *stale, head);
  }
  return std::nullopt;
}

std::optional<std::string> WebhookIntake::StaleTimestamp(std::string_view timestamp) const {
  std::int64_t seconds = 0;
  const char* end = timestamp.data() + timestamp.size();
  const auto [stop, error] = std::from_chars(timestamp.data(), end, seconds);
  if (error != std::errc() || stop != end) return "a timestamp that is not a number";
  const std::int64_t off = hooks_.unixNow() - seconds;
  if (off > config_.timestampSkew.count() || -off > config_.timestampSkew.count()) {
    return "a timestamp " + std::to_string(off < 0 ? -off : off) + " s " +
           (off < 0 ? "ahead of" : "behind") + " the clock";
  }
  return std::nullopt;
}

ServerAnswer WebhookIntake::Handle(const RequestHead& head, const std::string& body) {
  const std::string_view timestamp = head.Field(kTimestampHeader).value_or("");
  if (!signature_.Verify(timestamp, body, head.Field(kSignatureHeader).value_or(""))) {
    return Refuse(401, "the signature does not verify", head);
  }
  if (Utf8BytesToLocal(body) != body) return Refuse(400, "the body is not valid UTF-8", head);
  JsonDocument payload;
  if (!payload.Parse(body) || payload.TypeOf() != JsonKind::kObject) {
    return Refuse(400, "the body is not a JSON object", head);
  }
  const std::string op = payload.ToText("op");
  if (op == "13") return Validate(payload);
  if (op == "0") return Dispatch(payload);
  return Acknowledgement();  // nothing else is sent to callbacks; answered so it is not sent again
}

ServerAnswer WebhookIntake::Validate(const JsonDocument& payload) const {
  const std::string plainToken = payload.GetText("d.plain_token");
  const std::string eventTs = payload.GetText("d.event_ts");
  JsonDocument answer;
  answer.Parse();
  answer.SetText("plain_token", plainToken);
  answer.SetText("signature", signature_.SignHex(eventTs, plainToken));
  LogLine("webhook: address validation answered");
  return {.status = 200, .body = answer.ToText()};
}

ServerAnswer WebhookIntake::Dispatch(const JsonDocument& payload) {
  if (!hooks_.ready()) {
    std::lock_guard lock(mutex_);
    if (!notReadyLogged_) {
      LogLine("webhook: dispatches are answered 503 until the bot's own account is known");
    }
    notReadyLogged_ = true;
    return {.status = 503};
  }
  const std::string type = payload.GetText("t");
  if (SeenBefore(payload.GetText("id"))) return Acknowledgement();
  if (IsMessageDispatch(type)) hooks_.onMessage(payload);
  return Acknowledgement();
}

bool WebhookIntake::SeenBefore(const std::string& id) {
  if (id.empty()) return false;
  std::lock_guard lock(mutex_);
  return recentIds_.SeenBefore(id);
}

}  // namespace guild
