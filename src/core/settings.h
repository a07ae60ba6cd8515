#pragma once
// The GUILD_ONEBOT_* environment, read once at startup into one value that is handed down
// to whatever needs a part of it. Nothing else in the program reads the environment.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/constants.h"
#include "core/tls_settings.h"

namespace guild {

// Where the platform's HTTP callbacks are received, instead of a gateway session.
struct WebhookSettings {
  std::string host;        // as written, without the brackets of an IPv6 address
  std::uint16_t port = 0;  // 0: a free one, named on the console
  std::string path = "/qqbot";
  std::string certificateFile{};  // both given: HTTPS
  std::string keyFile{};
};

// Each default is what an unset variable means: the real services, verified TLS.
struct EnvironmentSettings {
  // GUILD_ONEBOT_API_BASE, GUILD_ONEBOT_PROFILE_BASE and GUILD_ONEBOT_MODERATION_BASE are
  // origins, kept without a trailing "/".
  std::string apiBase{constants::kDefaultRestBase};
  std::string profileBase{constants::kDefaultProfileBase};
  std::string moderationBase{constants::kDefaultModerationBase};
  std::string tokenUrl{constants::kDefaultTokenUrl};  // GUILD_ONEBOT_TOKEN_URL
  std::string appSecret;           // GUILD_ONEBOT_APP_SECRET; "": the fixed token signs in
  std::string onebotAccessToken;   // GUILD_ONEBOT_ACCESS_TOKEN; "": none sent
  std::int64_t intents = 515;      // GUILD_ONEBOT_INTENTS: guilds, members, guild messages
  int linkPeriodMs = 5000;         // GUILD_ONEBOT_LINK_PERIOD_MS
  bool directImageUpload = false;  // GUILD_ONEBOT_IMAGE_UPLOAD=direct
  TlsSettings tls;                 // GUILD_ONEBOT_CA_FILE, GUILD_ONEBOT_INSECURE_TLS
  std::string storePath{constants::kDefaultStorePath};  // GUILD_ONEBOT_DB; ":memory:" for none
  int keepDays = 7;                                     // GUILD_ONEBOT_KEEP_DAYS
  // Events kept while the application is away: GUILD_ONEBOT_BUFFER_BYTES (0 keeps none) and
  // GUILD_ONEBOT_BUFFER_SECONDS.
  std::int64_t bufferBytes = 8 * 1024 * 1024;
  int bufferSeconds = 300;
  // Bounds of each WebSocket link: GUILD_ONEBOT_LINK_BYTES (frames queued to send, and frames
  // received and not yet handled), GUILD_ONEBOT_GATEWAY_FRAME_BYTES and
  // GUILD_ONEBOT_APP_FRAME_BYTES (the largest frame read), GUILD_ONEBOT_STALLED_SECONDS (a
  // peer that reads nothing this long is cut off).
  std::int64_t linkBytes = 32 * 1024 * 1024;
  std::int64_t gatewayFrameBytes = 16 * 1024 * 1024;
  std::int64_t applicationFrameBytes = 32 * 1024 * 1024;
  int stalledSeconds = 60;
  // Actions: GUILD_ONEBOT_ACTION_WORKERS run side by side, each answered "timeout" after
  // GUILD_ONEBOT_ACTION_SECONDS.
  int actionWorkers = 4;
  int actionSeconds = 30;
  // GUILD_ONEBOT_WEBHOOK=HOST:PORT, GUILD_ONEBOT_WEBHOOK_PATH, GUILD_ONEBOT_WEBHOOK_CERT and
  // GUILD_ONEBOT_WEBHOOK_KEY; nullopt: events come from the gateway.
  std::optional<WebhookSettings> webhook;
};

// The value of one variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
EnvironmentLookup ProcessEnvironment();

// Reads every variable through `lookup`. A malformed value gets one console line naming the
// variable and what was expected (never a secret's value); where a wrong value would leave
// the bot unable to work (an address, the intents, an unreadable CA file) the result is
// nullopt and the program stops, elsewhere the default is used. An empty value counts as
// unset.
std::optional<EnvironmentSettings> ReadEnvironmentSettings(const EnvironmentLookup& lookup);

}  // namespace guild
