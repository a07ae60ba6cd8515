#pragma once
// The bot's session with the guild gateway: the gateway address lookup, identify or resume
// on hello, heartbeats at the hello's interval, READY and RESUMED, the hand-over of guild
// message dispatches (each once, however often the gateway replays it), and what to do when
// the link ends: resume, identify anew after a paced wait, or stop the program.
//
// Threads: the gateway client's callbacks run on its callback thread; a keeper thread of
// this session (Start) sends heartbeats, watches for acks and reconnects. Either may send.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/run_config.h"
#include "guild/reconnect_backoff.h"
#include "json/json_document.h"
#include "state/session_state.h"
#include "state/stored_message.h"
#include "ws/websocket_link.h"

namespace guild {

// Fetches the gateway address document: GET `url` with the header text `headers`, which it
// may complete (written back); returns the response body ("" on failure).
using GatewayLookup = std::function<std::string(const std::string& url, std::string& headers)>;

// Receives each message dispatch of any scene (the whole payload, \u escapes kept in strings).
using DispatchHandler = std::function<void(const JsonDocument& payload)>;

struct GatewayHooks {
  GatewayLookup lookup;
  DispatchHandler onMessage;
  // Fetches a fresh access token now; false when none is used or the fetch failed.
  std::function<bool()> renewToken = [] { return false; };
  // The gateway ended the session for good; called once, after the line that says why.
  std::function<void()> onFatal = [] {};
  // The clock of heartbeats, acks and tries (tests drive their own).
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

class GatewaySession {
 public:
  using Clock = std::chrono::steady_clock;

  GatewaySession(const RunConfig& config, SessionState& session, WebSocketLink& gateway,
                 GatewayHooks hooks, ReconnectBackoff backoff = ReconnectBackoff());
  ~GatewaySession();  // Stop()
  GatewaySession(const GatewaySession&) = delete;
  GatewaySession& operator=(const GatewaySession&) = delete;

  // Looks up the gateway address, logs the answer and starts connecting.
  void OpenGateway();
  // Starts the keeper thread; Stop ends it (before the gateway client goes away).
  void Start();
  void Stop();

  void SendIdentify();
  void SendResume();
  void SendGatewayHeartbeat();

  void OnGatewayMessage(const WebSocketMessage& message);
  void OnGatewayConnected();
  void OnGatewayConnectFailed(const std::string& reason);
  void OnGatewayDisconnected(const LinkClosed& closed);

  // The callbacks of the gateway client, bound to this session.
  WebSocketCallbacks Callbacks();

  // The keeper's work that is due at `now`: a reconnection try, a heartbeat, a link found
  // dead. Returns when work is next due. The keeper thread calls it; tests may instead.
  Clock::time_point RunDueWork(Clock::time_point now);

  static constexpr int kRecentDispatchIds = 4096;
  static constexpr std::chrono::seconds kHelloTimeLimit{30};

 private:
  enum class Link { kDown, kConnecting, kOpen, kEnded };

  void OnHello(const JsonDocument& payload);
  void OnDispatch(const JsonDocument& payload);
  void OnReady(const JsonDocument& payload);
  void OnResumed(const JsonDocument& payload);
  void OnInvalidSession(const JsonDocument& payload);
  void OnReconnectRequest();
  // True when the dispatch was handled before (a replay) and must not be handled again.
  bool SeenBefore(std::int32_t seq, const JsonDocument& payload);
  // Caller holds mutex_.
  void ScheduleTry(Clock::time_point now);
  void GiveUpLink(const std::string& why, bool resumable);
  // The token was refused (by the lookup or with 4004): one fresh access token, or the end.
  void OnTokenRefused(const std::string& what);
  void EndForGood(const std::string& what);
  bool CanResume() const;
  void SessionRunning();
  void TryAgain(bool renewToken);
  void RunKeeper();

  const RunConfig& config_;
  SessionState& session_;
  WebSocketLink& gateway_;
  GatewayHooks hooks_;
  std::mutex lookupMutex_;  // OpenGateway may run on the main and the keeper thread

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  Link link_ = Link::kDown;
  bool tryPending_ = false;
  Clock::time_point tryAt_{};
  bool resumable_ = false;        // the next hello resumes the session
  bool renewTokenFirst_ = false;  // the next try fetches an access token first
  bool renewedForRefusal_ = false;
  bool helloSeen_ = false;
  std::chrono::milliseconds interval_{0};
  Clock::time_point connectedAt_{};
  Clock::time_point nextHeartbeat_{};
  Clock::time_point lastAck_{};
  std::string url_;  // the last address the lookup gave
  ReconnectBackoff backoff_;
  RecentMessages recentIds_{kRecentDispatchIds};
  std::uint64_t pokes_ = 0;  // counts changes the keeper must look at
  bool stopping_ = false;
  std::thread keeper_;
};

}  // namespace guild
