/*
 * Reads the program's environment variables into EnvironmentSettings through a lookup function, so
 * tests can supply their own values. Reader treats an empty value as unset and records fatal
 * problems. Problems come in two kinds: Fail prints a line and makes ReadEnvironmentSettings
 * return nullopt, while Complain only prints a line and keeps the default. The group readers run
 * in a fixed order, and ReadWebhook depends on appSecret having been read first.
 */
#include "core/settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/console.h"

namespace guild {
namespace {

constexpr int kLongestLinkPeriodMs = 3600 * 1000;
constexpr int kLongestKeepDays = 36500;
// 1 << 30 is 1073741824 bytes, the ceiling for every byte limit below.
constexpr std::int64_t kLargestBufferBytes = std::int64_t{1} << 30;
constexpr int kLongestBufferSeconds = 86400;

// Prints only. Unlike Reader::Fail, it does not stop the program.
void Complain(const char* name, std::string_view expected) {
  LogLine(std::string(name) + ": " + std::string(expected));
}

// Reads the variables one by one; remembers whether one of them must stop the program.
class Reader {
 public:
  explicit Reader(const EnvironmentLookup& lookup) : lookup_(lookup) {}

  std::optional<std::string> Text(const char* name) const {
    std::optional<std::string> value = lookup_(name);
    // "NAME=" therefore behaves exactly like an unset variable, and every caller gets its default.
    if (value && value->empty()) return std::nullopt;
    return value;
  }

  // An http or https address; a trailing "/" dropped from an origin.
  std::string Address(const char* name, std::string_view fallback, bool origin) {
    const std::optional<std::string> value = Text(name);
    if (!value) return std::string(fallback);
    if (!value->starts_with("http://") && !value->starts_with("https://")) {
      Fail(name, "expected an http:// or https:// address");
      return std::string(fallback);
    }
    std::string address = *value;
    while (origin && address.back() == '/') address.pop_back();
    return address;
  }

  template <typename Number>
  struct Decimal {
    // given tells an unset variable apart from an invalid one, which ReadBounded treats
    // differently.
    bool given = false;
    bool valid = false;  // a plain decimal number from low to high
    Number value{};
  };

  template <typename Number>
  Decimal<Number> ReadDecimal(const char* name, Number low, Number high) const {
    const std::optional<std::string> text = Text(name);
    if (!text) return {};
    Number number{};
    const char* end = text->data() + text->size();
    // from_chars accepts no leading spaces, no '+' and no trailing text, so "12 " is invalid. A
    // value too large for Number is also invalid.
    const auto [stop, error] = std::from_chars(text->data(), end, number);
    const bool valid = error == std::errc() && stop == end && number >= low && number <= high;
    return {.given = true, .valid = valid, .value = number};
  }

  void Fail(const char* name, std::string_view expected) {
    Complain(name, std::string(expected) + "; the program stops");
    // Reading goes on after a failure, so every bad variable gets its own line before the program
    // stops.
    failed_ = true;
  }
  bool Failed() const { return failed_; }

 private:
  // Held by reference, so the lookup must outlive the Reader. ReadEnvironmentSettings keeps both
  // on one stack frame.
  const EnvironmentLookup& lookup_;
  bool failed_ = false;
};

// The intents by the names the platform's documentation gives their bits.
constexpr std::pair<std::string_view, int> kIntentBits[] = {
    {"guilds", 0},
    {"guild_members", 1},
    {"guild_messages", 9},
    {"guild_message_reactions", 10},
    {"direct_message", 12},
    {"group_and_c2c", 25},
    {"interaction", 26},
    {"message_audit", 27},
    {"forums", 28},
    {"audio_action", 29},
    {"public_guild_messages", 30},
};

// A decimal number, or names and numbers joined by commas ("guild_messages,direct_message").
std::optional<std::int64_t> IntentsOf(std::string_view text) {
  // Each part is trimmed of spaces and then matched as a name or a plain number, and the results
  // are ORed together. "guild_messages,direct_message" gives 512 | 4096 = 4608, and 1073741824 is
  // bit 30 on its own. An empty part, as in "guilds,", a negative number or an unknown word gives
  // nullopt.
  std::int64_t intents = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    std::int64_t value = -1;
    for (const auto& [name, bit] : kIntentBits) {
      if (part == name) value = std::int64_t{1} << bit;
    }
    if (value < 0) {
      const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
      if (part.empty() || error != std::errc() || stop != part.data() + part.size() || value < 0) {
        return std::nullopt;
      }
    }
    intents |= value;
    if (comma == std::string_view::npos) return intents;
    text.remove_prefix(comma + 1);
  }
}

void ReadIntents(Reader& reader, EnvironmentSettings& settings) {
  constexpr const char* kName = "GUILD_ONEBOT_INTENTS";
  const std::optional<std::string> text = reader.Text(kName);
  // An unset variable leaves the default intents; an unreadable one is fatal.
  if (!text) return;
  const std::optional<std::int64_t> intents = IntentsOf(*text);
  if (!intents) {
    return reader.Fail(kName,
                       "expected the intents as a decimal number (for example 1073741824) or "
                       "names joined by commas (for example guild_messages,direct_message)");
  }
  settings.intents = *intents;
}

// A number from `low` to `high` in `target`; anything else gets a line and leaves the default.
template <typename Number>
void ReadBounded(Reader& reader, const char* name, Number low, Number high, const char* unit,
                 Number& target) {
  // An unset variable keeps the default. An out-of-range or malformed value also keeps it, but
  // prints a line naming the value used: GUILD_ONEBOT_ACTION_WORKERS=100 prints "expected workers
  // from 1 to 64; <default> is used".
  const auto value = reader.ReadDecimal<Number>(name, low, high);
  if (!value.given) return;
  if (value.valid) {
    target = value.value;
    return;
  }
  Complain(name, "expected " + std::string(unit) + " from " + std::to_string(low) + " to " +
                     std::to_string(high) + "; " + std::to_string(target) + " is used");
}

void ReadLinkPeriod(Reader& reader, EnvironmentSettings& settings) {
  ReadBounded(reader, "GUILD_ONEBOT_LINK_PERIOD_MS", 1, kLongestLinkPeriodMs, "milliseconds",
              settings.linkPeriodMs);
}

void ReadImageUpload(Reader& reader, EnvironmentSettings& settings) {
  constexpr const char* kName = "GUILD_ONEBOT_IMAGE_UPLOAD";
  const std::optional<std::string> mode = reader.Text(kName);
  // An unknown mode only prints a line and leaves directImageUpload as it was.
  if (!mode || *mode == "relay") return;
  if (*mode == "direct") {
    settings.directImageUpload = true;
    return;
  }
  Complain(kName, "expected \"direct\" or \"relay\"; images go through the relay");
}

// Why the file cannot serve as extra certificate authorities; nullopt when it can. Checked
// here because the TLS layers would skip an unusable file silently and verify without it.
std::optional<std::string> CaFileProblem(const std::string& path) {
  // Reads the file in 64 KiB chunks looking for "CERTIFICATE-----", the tail of a PEM header line.
  // Between chunks it keeps the last 16 bytes (the marker's length), so a marker split across two
  // chunks is still found.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::strerror(errno);
  constexpr std::string_view kCertificate = "CERTIFICATE-----";
  std::string text;
  std::array<char, 64 * 1024> chunk;
  // The last read fails when it returns a partial chunk, but gcount() is non-zero then, so the
  // final piece is still examined.
  while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    if (text.find(kCertificate) != std::string::npos) return std::nullopt;
    text.erase(0, text.size() - std::min(text.size(), kCertificate.size()));
  }
  // bad() tells a read error apart from simply reaching the end without a certificate.
  if (file.bad()) return std::strerror(errno);
  return std::string("it holds no PEM certificate");
}

void ReadTls(Reader& reader, EnvironmentSettings& settings) {
  constexpr const char* kInsecure = "GUILD_ONEBOT_INSECURE_TLS";
  if (const std::optional<std::string> insecure = reader.Text(kInsecure)) {
    // Only exactly "1" turns verification off. Any other text leaves it on, and anything but "0"
    // also prints a line.
    settings.tls.insecure = *insecure == "1";
    if (*insecure != "1" && *insecure != "0") {
      Complain(kInsecure,
               "expected 1 (do not verify certificates) or 0; certificates are verified");
    }
  }
  constexpr const char* kCaFile = "GUILD_ONEBOT_CA_FILE";
  if (const std::optional<std::string> caFile = reader.Text(kCaFile)) {
    if (const std::optional<std::string> problem = CaFileProblem(*caFile)) {
      return reader.Fail(
          kCaFile, "expected a readable PEM file, cannot read \"" + *caFile + "\": " + *problem);
    }
    settings.tls.caFile = *caFile;
  }
}

void ReadStore(Reader& reader, EnvironmentSettings& settings) {
  // An unset or empty GUILD_ONEBOT_DB keeps the default store path.
  settings.storePath = reader.Text("GUILD_ONEBOT_DB").value_or(settings.storePath);
  ReadBounded(reader, "GUILD_ONEBOT_KEEP_DAYS", 1, kLongestKeepDays, "days", settings.keepDays);
}

void ReadLimits(Reader& reader, EnvironmentSettings& settings) {
  constexpr std::int64_t kMiB = 1 << 20;
  // The explicit std::int64_t is needed because the literal bounds are int while the target is
  // std::int64_t, and deduction would otherwise conflict. The buffer may be 0 bytes; the link
  // limit starts at 1 MiB (1048576) and the frame limits at 65536.
  ReadBounded<std::int64_t>(reader, "GUILD_ONEBOT_BUFFER_BYTES", 0, kLargestBufferBytes, "bytes",
                            settings.bufferBytes);
  ReadBounded(reader, "GUILD_ONEBOT_BUFFER_SECONDS", 1, kLongestBufferSeconds, "seconds",
              settings.bufferSeconds);
  ReadBounded<std::int64_t>(reader, "GUILD_ONEBOT_LINK_BYTES", kMiB, kLargestBufferBytes, "bytes",
                            settings.linkBytes);
  ReadBounded<std::int64_t>(reader, "GUILD_ONEBOT_GATEWAY_FRAME_BYTES", 64 * 1024,
                            kLargestBufferBytes, "bytes", settings.gatewayFrameBytes);
  ReadBounded<std::int64_t>(reader, "GUILD_ONEBOT_APP_FRAME_BYTES", 64 * 1024, kLargestBufferBytes,
                            "bytes", settings.applicationFrameBytes);
  ReadBounded(reader, "GUILD_ONEBOT_STALLED_SECONDS", 1, 3600, "seconds", settings.stalledSeconds);
  ReadBounded(reader, "GUILD_ONEBOT_ACTION_WORKERS", 1, 64, "workers", settings.actionWorkers);
  ReadBounded(reader, "GUILD_ONEBOT_ACTION_SECONDS", 1, 600, "seconds", settings.actionSeconds);
}

// "HOST:PORT", the host possibly an IPv6 address in brackets.
std::optional<WebhookSettings> ListenAddress(std::string_view text) {
  // The split is at the last colon, so "[::1]:8080" gives host "::1" and port 8080. ":8080" has no
  // host and "h:" has no port, so both are rejected. Port 0 passes.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[') {
    // At least one character must sit between the brackets, so "[]:80" is rejected.
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  const std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  const char* end = portText.data() + portText.size();
  const auto [stop, error] = std::from_chars(portText.data(), end, port);
  // The range check comes before the narrowing cast, so 70000 is rejected instead of wrapping
  // around.
  if (portText.empty() || error != std::errc() || stop != end || port > 65535) return std::nullopt;
  WebhookSettings webhook;
  webhook.host = std::string(host);
  webhook.port = static_cast<std::uint16_t>(port);
  return webhook;
}

void ReadWebhook(Reader& reader, EnvironmentSettings& settings) {
  constexpr const char* kName = "GUILD_ONEBOT_WEBHOOK";
  const std::optional<std::string> address = reader.Text(kName);
  if (!address) return;
  // An unparsable address is fatal and returns at once, because the later steps need a webhook to
  // fill.
  settings.webhook = ListenAddress(*address);
  if (!settings.webhook) {
    return reader.Fail(kName,
                       "expected HOST:PORT to receive callbacks at (for example 127.0.0.1:8080)");
  }
  // A missing secret is fatal but does not return, so problems with the path and certificate are
  // still reported.
  if (settings.appSecret.empty()) {
    reader.Fail(kName,
                "needs GUILD_ONEBOT_APP_SECRET: the callbacks are signed with a key made from it");
  }
  constexpr const char* kPath = "GUILD_ONEBOT_WEBHOOK_PATH";
  settings.webhook->path = reader.Text(kPath).value_or(settings.webhook->path);
  // The path default comes from WebhookSettings. An empty variable counts as unset, so it never
  // yields an empty path here.
  if (settings.webhook->path.front() != '/') reader.Fail(kPath, "expected a path beginning with /");
  settings.webhook->certificateFile = reader.Text("GUILD_ONEBOT_WEBHOOK_CERT").value_or("");
  settings.webhook->keyFile = reader.Text("GUILD_ONEBOT_WEBHOOK_KEY").value_or("");
  // A certificate and key must be given together or not at all; one without the other is fatal.
  if (settings.webhook->certificateFile.empty() != settings.webhook->keyFile.empty()) {
    reader.Fail("GUILD_ONEBOT_WEBHOOK_CERT",
                "expected together with GUILD_ONEBOT_WEBHOOK_KEY (a PEM certificate and its key)");
  }
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    // The value is copied at the moment of lookup, so later changes to the environment do not
    // affect a string already returned.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<EnvironmentSettings> ReadEnvironmentSettings(const EnvironmentLookup& lookup) {
  EnvironmentSettings settings;
  Reader reader(lookup);
  settings.apiBase = reader.Address("GUILD_ONEBOT_API_BASE", settings.apiBase, true);
  settings.profileBase = reader.Address("GUILD_ONEBOT_PROFILE_BASE", settings.profileBase, true);
  settings.moderationBase =
      reader.Address("GUILD_ONEBOT_MODERATION_BASE", settings.moderationBase, true);
  settings.tokenUrl = reader.Address("GUILD_ONEBOT_TOKEN_URL", settings.tokenUrl, false);
  // appSecret must be read here, before ReadWebhook, which fails when it is empty.
  settings.appSecret = reader.Text("GUILD_ONEBOT_APP_SECRET").value_or("");
  settings.onebotAccessToken = reader.Text("GUILD_ONEBOT_ACCESS_TOKEN").value_or("");
  ReadIntents(reader, settings);
  ReadLinkPeriod(reader, settings);
  ReadImageUpload(reader, settings);
  ReadTls(reader, settings);
  ReadStore(reader, settings);
  ReadLimits(reader, settings);
  ReadWebhook(reader, settings);
  // Every group is read first, so all problems are printed before nullopt tells the caller to
  // stop.
  if (reader.Failed()) return std::nullopt;
  return settings;
}

}  // namespace guild
