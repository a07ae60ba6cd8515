#pragma once
// The platform's HTTP callbacks, checked and answered. A request is looked at in the order
// that costs least: method, path, declared size and signature headers on its header alone,
// then the Ed25519 signature over the raw body, and only then its JSON. Address validation
// (op 13) is answered with its signature; a guild message dispatch (op 0) is handed on once,
// however often the platform delivers it, and acknowledged with op 12. Every refusal writes
// one console line with its reason; nothing refused reaches the handler.
//
// Threads: the web server's I/O thread calls Admit and Handle; they are also safe to call
// from several threads at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "json/json_document.h"
#include "state/stored_message.h"
#include "webhook/callback_signature.h"
#include "webhook/webhook_server.h"

namespace guild {

struct WebhookIntakeConfig {
  std::string path = "/qqbot";
  std::string secret;  // the bot's app secret, which the signing key is derived from
  std::size_t bodyBytes = std::size_t{1} << 20;
  // A signature whose timestamp is further than this from the clock is taken for a replay.
  std::chrono::seconds timestampSkew{300};
};

struct WebhookIntakeHooks {
  // Receives each message dispatch of any scene (the whole payload, \u escapes kept).
  std::function<void(const JsonDocument& payload)> onMessage;
  // Dispatches are turned away (503, so the platform sends them again) until this is true.
  std::function<bool()> ready = [] { return true; };
  std::function<std::int64_t()> unixNow{};  // empty: the system clock
};

class WebhookIntake {
 public:
  WebhookIntake(WebhookIntakeConfig config, WebhookIntakeHooks hooks);

  // nullopt admits the request to have its body read; otherwise the refusal to send.
  std::optional<ServerAnswer> Admit(const RequestHead& head);
  ServerAnswer Handle(const RequestHead& head, const std::string& body);

  // The hooks of a WebhookServer bound to this intake; the intake must outlive the server.
  WebhookServerHooks ServerHooks();

  static constexpr std::size_t kRecentDispatchIds = 4096;

 private:
  ServerAnswer Refuse(int status, const std::string& reason, const RequestHead& head) const;
  std::optional<std::string> StaleTimestamp(std::string_view timestamp) const;
  ServerAnswer Validate(const JsonDocument& payload) const;
  ServerAnswer Dispatch(const JsonDocument& payload);
  bool SeenBefore(const std::string& id);

  const WebhookIntakeConfig config_;
  WebhookIntakeHooks hooks_;
  const CallbackSignature signature_;
  std::mutex mutex_;  // guards recentIds_ and notReadyLogged_
  RecentMessages recentIds_{kRecentDispatchIds};
  bool notReadyLogged_ = false;
};

}  // namespace guild
