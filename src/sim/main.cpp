// guild-sim: the QQ guild platform on 127.0.0.1, to try guild-onebot with any OneBot
// application without a QQ account. Each line typed becomes a message from a user, in a
// guild channel unless a prefix names another scene; what the bot posts is printed. With --webhook
// the messages reach the bot as the platform's signed HTTP callbacks instead of through the
// gateway.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/console.h"
#include "sim/guild_simulator.h"

namespace {

constexpr std::string_view kUsage =
    "usage: guild-sim [--port N] [--appid ID] [--token TOKEN] [--tls-cert FILE --tls-key FILE]\n"
    "                 [--heartbeat-ms N] [--webhook URL] [--secret SECRET]\n"
    "Serves the guild REST API and gateway on 127.0.0.1 (port 0: a free one); the hello asks\n"
    "for a heartbeat every N ms (41250 unless given). Each line on standard input is posted as\n"
    "a guild message from a simulated user; each message the bot posts, in any scene, is\n"
    "printed. A line starting \"dm: \" is a guild DM instead, \"group: \" a QQ group message\n"
    "that mentions the bot, \"c2c: \" a one-to-one message; the rest of the line is the text.\n"
    "Ends at end of input, SIGINT or SIGTERM.\n"
    "With --webhook, messages are POSTed to URL as signed callbacks instead of going through\n"
    "the gateway: the address is validated first (printing whether it passed), and each\n"
    "message the bot does not acknowledge is printed. The secret signs the callbacks and\n"
    "issues access tokens; \"sim-secret\" in webhook mode unless given.\n";

// Tries of the address validation at start, a second apart, for a bot that starts later.
constexpr int kValidationTries = 5;
constexpr int kValidationPauseMs = 1000;

int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  [[maybe_unused]] const auto written = ::write(stopPipe[1], "x", 1);
  errno = saved;
}

// The whole of `text` as a number from `low` to `high`.
std::optional<unsigned> Number(const std::string& text, unsigned low, unsigned high) {
  unsigned number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < low || number > high) {
    return std::nullopt;
  }
  return number;
}

std::optional<guild::sim::SimulatorConfig> ParseArguments(int argc, char** argv) {
  guild::sim::SimulatorConfig config;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (option == "--port") {
      const auto port = Number(value, 0, 65535);
      if (!port) return std::nullopt;
      config.port = static_cast<std::uint16_t>(*port);
    } else if (option == "--heartbeat-ms") {
      const auto interval = Number(value, 1, 24 * 3600 * 1000);
      if (!interval) return std::nullopt;
      config.heartbeatInterval = static_cast<int>(*interval);
    } else if (option == "--appid") {
      config.appId = value;
    } else if (option == "--token") {
      config.token = value;
    } else if (option == "--tls-cert") {
      config.tlsCertificateFile = value;
    } else if (option == "--tls-key") {
      config.tlsKeyFile = value;
    } else if (option == "--webhook") {
      config.webhookUrl = value;
    } else if (option == "--secret") {
      config.appSecret = value;
    } else {
      return std::nullopt;
    }
  }
  if (config.tlsCertificateFile.empty() != config.tlsKeyFile.empty()) return std::nullopt;
  return config;
}

// Line prefixes that send a message in another scene than the guild channel.
constexpr std::pair<std::string_view, std::string_view> kScenePrefixes[] = {
    {"dm: ", "DIRECT_MESSAGE_CREATE"},
    {"group: ", "GROUP_AT_MESSAGE_CREATE"},
    {"c2c: ", "C2C_MESSAGE_CREATE"},
};

// True when the line was not empty and went out as a message.
bool InjectLine(guild::sim::GuildSimulator& simulator, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return false;
  guild::sim::InjectedMessage message;
  for (const auto& [prefix, eventType] : kScenePrefixes) {
    if (line.starts_with(prefix)) {
      message.eventType = eventType;
      line.erase(0, prefix.size());
      break;
    }
  }
  message.content = std::move(line);
  simulator.InjectMessage(message);
  return true;
}

// True when a stop signal arrives within `milliseconds`.
bool StopRequested(int milliseconds) {
  pollfd watched{stopPipe[0], POLLIN, 0};
  return ::poll(&watched, 1, milliseconds) > 0;
}

// Validates the webhook address until it passes or the tries run out; false on a stop
// signal.
bool ValidateAtStart(guild::sim::GuildSimulator& simulator) {
  const auto& config = simulator.Config();
  guild::sim::WebhookValidation validation;
  for (int i = 0; i < kValidationTries; ++i) {
    if (i > 0 && StopRequested(kValidationPauseMs)) return false;
    validation = simulator.ValidateWebhook(config.webhookTimeout);
    if (validation.passed) break;
  }
  std::string line = "webhook " + config.webhookUrl;
  if (validation.passed) {
    line += " passed validation";
  } else {
    line += " failed validation: ";
    line += validation.status == 0 ? "no answer"
                                   : std::to_string(validation.status) + " " + validation.body;
  }
  guild::LogLine(line);
  return true;
}

// Input piped in ends before its messages are POSTed; they are still made (each ends within
// its tries), unless a stop signal comes first.
void FinishDeliveries(const guild::sim::GuildSimulator& simulator, std::size_t count) {
  using namespace std::chrono_literals;
  while (!simulator.WaitForWebhookDeliveries(count, 100ms)) {
    if (StopRequested(0)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto config = ParseArguments(argc, argv);
  if (!config) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  config->log = [](std::string_view line) { guild::LogLine(line); };
  guild::sim::GuildSimulator simulator(std::move(*config));
  if (!simulator.Start()) {
    std::fprintf(stderr, "guild-sim: cannot listen on port %u or read the TLS files\n",
                 static_cast<unsigned>(simulator.Config().port));
    return 1;
  }

  if (::pipe2(stopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  const auto& settings = simulator.Config();
  const auto& guild = settings.guilds.front();
  guild::LogLine("guild-sim listening on " + simulator.BaseUrl());
  guild::LogLine("gateway " + simulator.GatewayUrl() + ", app id " + settings.appId + ", token " +
                 settings.token + ", bot " + settings.botId + " (" + settings.botName + ")");
  if (!settings.webhookUrl.empty()) {
    guild::LogLine("webhook " + settings.webhookUrl + ", secret " + settings.appSecret);
  }
  guild::LogLine("each line you type is sent by " + guild.members.front().username +
                 " in channel " + guild.channels.front().id + " of guild " + guild.id);
  if (!settings.groups.empty() && !settings.c2cOpenids.empty()) {
    guild::LogLine("\"dm: text\" is a DM from them, \"group: text\" a message in group " +
                   settings.groups.front().openid + ", \"c2c: text\" one from user " +
                   settings.c2cOpenids.front());
  }
  if (!settings.webhookUrl.empty() && !ValidateAtStart(simulator)) {
    simulator.Stop();
    return 0;
  }

  std::string pending;
  std::size_t injected = 0;
  bool endOfInput = false;
  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    if (watched[0].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      injected += InjectLine(simulator, std::move(pending));  // a last line without line feed
      endOfInput = true;
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      injected += InjectLine(simulator, pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (endOfInput && !settings.webhookUrl.empty()) FinishDeliveries(simulator, injected);
  simulator.Stop();
  return 0;
}
