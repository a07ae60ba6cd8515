#include "app/startup.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "app/process_control.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/constants.h"
#include "core/run_config.h"
#include "guild/access_token.h"
#include "guild/gateway_lookup.h"
#include "guild/gateway_session.h"
#include "guild/own_account.h"
#include "guild/reconnect_backoff.h"
#include "guild/relay.h"
#include "guild/webhook_intake.h"
#include "onebot/actions/action_handler.h"
#include "onebot/event_buffer.h"
#include "onebot/message_events.h"
#include "onebot/onebot_link.h"
#include "state/chat_scenes.h"
#include "state/guild_messages.h"
#include "state/session_state.h"
#include "state/store.h"
#include "util/text.h"
#include "webhook/webhook_server.h"
#include "ws/websocket_client.h"

namespace guild {
namespace {

LinkLimits LimitsOf(const EnvironmentSettings& settings, std::string name,
                    std::int64_t frameBytes) {
  const auto bytes = static_cast<std::size_t>(settings.linkBytes);
  return {.name = std::move(name),
          .readFrameBytes = static_cast<std::size_t>(frameBytes),
          .outgoingBytes = bytes,
          .heldBytes = bytes,
          .stalledWrite = std::chrono::seconds(settings.stalledSeconds)};
}

// A host as it stands in a URL: an IPv6 address in brackets.
std::string HostForUrl(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

// Everything the running program is made of. Members are destroyed in reverse order: the
// gateway client first, so no gateway callback runs while the objects it uses go away.
class Bridge {
 public:
  explicit Bridge(const RunConfig& config)
      : config_(config),
        onebotUrl_(config.onebotUrl),
        onebotClient_(config.environment.tls, LimitsOf(config.environment, "application link",
                                                       config.environment.applicationFrameBytes)),
        gatewaySession_(
            config_, state_, gatewayClient_,
            {.lookup =
                 [this](const std::string& url, std::string& headers) {
                   return LookUpGateway(config_.environment.tls, url, headers);
                 },
             .onMessage = [this](const JsonDocument& payload) { messageEvents_.Send(payload); },
             .renewToken = [this] { return accessToken_ && accessToken_->FetchNow(); },
             .onFatal =
                 [this] {
                   exitCode_ = kGatewayRefusedExitCode;
                   RequestShutdown();
                 }}),
        onebotLink_(
            onebotClient_, [this] { return ApplicationSelfId(); }, config_.numericIdMode,
            config_.environment.linkPeriodMs),
        linkLoop_([this] { return PlatformStatus(); }, onebotClient_,
                  {.sendHeartbeatMeta = [this] { onebotLink_.SendHeartbeatMeta(); },
                   .selfId = [this] { return ApplicationSelfId(); },
                   .onebotUrl = [this] { return onebotUrl_; },
                   .onebotStarted = [this] { return onebotStarted_.load(); },
                   .onebotAccessToken = config.environment.onebotAccessToken}),
        gatewayClient_(config.environment.tls, LimitsOf(config.environment, "gateway",
                                                        config.environment.gatewayFrameBytes)) {
    onebotClient_.Init(
        {.onMessage =
             [this](const WebSocketMessage& message) { actionHandler_.HandleAction(message); },
         .onConnected =
             [this] {
               onebotLink_.OnOneBotConnected();
               eventBuffer_.OnConnected();  // after the lifecycle event, before new events
             },
         .onConnectFailed =
             [this](const std::string& reason) { onebotLink_.OnOneBotConnectFailed(reason); },
         .onDisconnected =
             [this](const LinkClosed& closed) {
               eventBuffer_.OnDisconnected();
               onebotLink_.OnOneBotDisconnected(closed);
             }});
    gatewayClient_.Init(gatewaySession_.Callbacks());
  }

  ~Bridge() {
    RequestShutdown();
    if (readyThread_.joinable()) readyThread_.join();
    if (linkThread_.joinable()) linkThread_.join();  // it asks the server whether it listens
    webhookServer_.reset();                          // its thread hands messages on
    gatewaySession_.Stop();  // its thread uses the gateway client and the token keeper
    actionPool_.Stop();      // its work answers on the OneBot client
    accessToken_.reset();
    onebotClient_.Close();
    gatewayClient_.Close();
  }

  // Returns the exit code.
  int Run() {
    StartAccessToken();
    if (config_.environment.webhook) {
      if (!StartWebhook()) return kBadSettingsExitCode;
    } else {
      gatewaySession_.OpenGateway();
      // A failed lookup or a refused token is retried like any later outage instead of
      // stalling startup.
      gatewaySession_.Start();
    }
    linkThread_ = std::thread([this] { linkLoop_.Run(config_.environment.linkPeriodMs); });
    // The OneBot link waits for READY on a thread of its own, so that a line on standard
    // input or a signal stops the program at any time.
    readyThread_ = std::thread([this] {
      if (AwaitReady()) StartOneBotLink();
    });
    WaitForStop(/*endOfInputStops=*/false);
    return exitCode_;
  }

 private:
  // With an app secret the bot signs in with an access token, fetched before the gateway
  // lookup; a failed fetch is retried on the keeper's thread like any later refresh.
  void StartAccessToken() {
    if (!config_.liveAuthorization) return;
    accessToken_ = std::make_unique<AccessTokenKeeper>(
        config_.appId, config_.environment.appSecret, config_.environment.tokenUrl,
        config_.environment.tls, config_.liveAuthorization);
    accessToken_->Start(accessToken_->FetchNow());
  }

  // One identity on every link and in every event: in numeric-id mode the store's number.
  std::string ApplicationSelfId() {
    if (!config_.numericIdMode) return state_.SelfId();
    return std::to_string(store_.NumberFor(IdKind::kUser, state_.SelfId()));
  }

  // Callbacks are checked and answered from the start (the platform's console validates the
  // address at once); dispatches are handed on once the bot's own account is known.
  bool StartWebhook() {
    const WebhookSettings& settings = *config_.environment.webhook;
    webhookIntake_ = std::make_unique<WebhookIntake>(
        WebhookIntakeConfig{.path = settings.path, .secret = config_.environment.appSecret},
        WebhookIntakeHooks{
            .onMessage = [this](const JsonDocument& payload) { messageEvents_.Send(payload); },
            .ready = [this] { return state_.WaitReady(std::chrono::milliseconds(0)); }});
    webhookServer_ = std::make_unique<WebhookServer>(
        WebhookServerConfig{.host = settings.host,
                            .port = settings.port,
                            .certificateFile = settings.certificateFile,
                            .keyFile = settings.keyFile},
        webhookIntake_->ServerHooks());
    if (const std::string problem = webhookServer_->Start(); !problem.empty()) {
      LogLine("webhook: " + problem + "; the program stops");
      return false;
    }
    LogLine("webhook: receiving callbacks at " +
            std::string(settings.certificateFile.empty() ? "http://" : "https://") +
            HostForUrl(settings.host) + ":" + std::to_string(webhookServer_->Port()) +
            settings.path);
    return true;
  }

  // What READY tells a gateway session, read from the REST API; tried again, paced, until
  // it works or the program stops.
  bool LearnOwnAccount() {
    ReconnectBackoff backoff;
    for (;;) {
      auto account = FetchOwnAccount(config_);
      if (const OwnAccount* own = std::get_if<OwnAccount>(&account)) {
        LogLine("webhook: the bot is " + own->name + " (" + own->id + ")");
        state_.SetSelfId(own->id);
        state_.SetSelfName(own->name);
        state_.RaiseReady();
        return true;
      }
      const auto wait = backoff.Next();
      LogLine("webhook: cannot read the bot's own account (GET /users/@me): " +
              std::get<std::string>(account) + "; next try in " + std::to_string(wait.count()) +
              " ms");
      if (!WaitPumping(static_cast<int>(wait.count())) || IsShuttingDown()) return false;
    }
  }

  ConnectStatus PlatformStatus() const {
    if (!config_.environment.webhook) return gatewayClient_.GetConnectStatus();
    return webhookServer_ && webhookServer_->Listening() ? kConnected : kNotConnected;
  }

  bool AwaitReady() {
    if (config_.environment.webhook && !LearnOwnAccount()) return false;
    while (!state_.WaitReady(std::chrono::milliseconds(200))) {
      if (IsShuttingDown()) return false;
    }
    return true;
  }

  void StartOneBotLink() {
    const ClientProfile profile =
        ChooseClientProfile(config_.profilePort, config_.numericIdMode, ApplicationSelfId());
    // Written before onebotStarted_ is set: the link thread reads it only after that.
    onebotUrl_ += profile.urlSuffix;
    for (const std::string& line : profile.hintLines) LogLine(line);
    LogLine("[交流群]" + std::string(constants::kDeveloperChatGroup) +
            ",开发者解答与上述机器人相关的任何问题");
    LogLine(std::string(constants::kVersionLine));
    const HeaderMap headers = ProfileHeaders(profile, config_.environment.onebotAccessToken);
    onebotClient_.SetRequestHeaders(headers);
    LogLine(headers.ToString());
    onebotClient_.Connect(onebotUrl_);
    onebotStarted_ = true;  // from here on the link thread keeps this link up
  }

  const RunConfig& config_;
  std::string onebotUrl_;  // the URL with the first profile's suffix
  SessionState state_;
  Store store_{{.path = config_.environment.storePath, .keepDays = config_.environment.keepDays}};
  GuildMessages messages_;
  ChatScenes chats_;
  ActionPool actionPool_{{.workers = config_.environment.actionWorkers,
                          .deadline = std::chrono::seconds(config_.environment.actionSeconds)}};
  ActionHandler actionHandler_{{config_, state_, messages_, chats_, store_, onebotClient_},
                               &actionPool_};
  OneBotClient onebotClient_;
  EventBuffer eventBuffer_{onebotClient_,
                           {.bytes = config_.environment.bufferBytes,
                            .age = std::chrono::seconds(config_.environment.bufferSeconds)}};
  MessageEventSender messageEvents_{config_, state_, messages_, chats_, store_, eventBuffer_};
  GatewaySession gatewaySession_;
  OneBotLink onebotLink_;
  LinkLoop linkLoop_;
  std::atomic<bool> onebotStarted_{false};
  std::atomic<int> exitCode_{0};
  std::thread linkThread_;
  std::thread readyThread_;
  std::unique_ptr<AccessTokenKeeper> accessToken_;
  GuildGatewayClient gatewayClient_;
  std::unique_ptr<WebhookIntake> webhookIntake_;
  std::unique_ptr<WebhookServer> webhookServer_;  // made before the threads that read it
};

// The teardown waits for peers (close frames, a transfer ending); none may hold the stop
// back for longer than this.
constexpr auto kStopTimeLimit = std::chrono::seconds(5);

void EndWithin(std::chrono::seconds limit, int exitCode) {
  std::thread([limit, exitCode] {
    std::this_thread::sleep_for(limit);
    LogLine("stopping took longer than " + std::to_string(limit.count()) + " s; ending now");
    std::_Exit(exitCode);
  }).detach();
}

}  // namespace

int RunMain(const std::vector<std::string>& arguments, std::string_view programName,
            const EnvironmentLookup& environment) {
  RunConfig config;
  if (!ReadCommandLine(arguments, programName, config)) {
    WaitForStop(/*endOfInputStops=*/true);
    return 0;
  }
  std::optional<EnvironmentSettings> settings = ReadEnvironmentSettings(environment);
  if (!settings) return kBadSettingsExitCode;
  config.environment = std::move(*settings);
  DetectModes(config);
  config.relayAddress = ResolveRelayAddress(config.environment.profileBase, config.environment.tls);
  if (!config.relayAddress.empty()) {
    ReplaceAll(config.onebotUrl, constants::kRelayHostName, config.relayAddress);
  }
  LogLine("连接到..." + config.onebotUrl);
  ApplyCredentials(config);
  Bridge bridge(config);
  const int exitCode = bridge.Run();
  EndWithin(kStopTimeLimit, exitCode);
  return exitCode;  // the bridge's teardown closes both links first
}

}  // namespace guild
