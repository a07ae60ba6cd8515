#pragma once
// The link to the OneBot application: identifying upgrade headers, the heartbeat and
// lifecycle meta events, and the link thread that keeps both WebSocket links up.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ws/header_map.h"
#include "ws/websocket_link.h"

namespace guild {

struct ClientProfile {
  std::string userAgent;
  std::string selfIdHeader;
  std::string urlSuffix;  // appended to the OneBot URL before the first connect
  std::vector<std::string> hintLines;
};

// Every `selfId` here is the bot's id as the application knows it: in numeric-id mode the
// store's number for it (as decimal text), else the platform's id.

// The profile for the first connection, chosen by the URL's port and the id mode.
ClientProfile ChooseClientProfile(int profilePort, bool numericIdMode, const std::string& selfId);
// The profile of every later connection.
ClientProfile ReconnectionProfile(const std::string& selfId);
// User-Agent, X-Client-Role, X-Self-ID; with the application's access token also
// "Authorization: Bearer <token>".
HeaderMap ProfileHeaders(const ClientProfile& profile, const std::string& accessToken);

// In numeric-id mode self_id is a JSON integer.
std::string HeartbeatMeta(const std::string& selfId, bool numericIdMode, std::int64_t now,
                          int intervalMs);
std::string LifecycleConnect(const std::string& selfId, std::int64_t now);

class OneBotLink {
 public:
  OneBotLink(WebSocketLink& onebot, std::function<std::string()> selfId, bool numericIdMode,
             int periodMs);

  // A new connection: a line, then the heartbeat, then the lifecycle event.
  void OnOneBotConnected();
  // A line that says how the link ended; the link thread reconnects it.
  void OnOneBotDisconnected(const LinkClosed& closed);
  // A line with the reason when it differs from the last failure's, so an application that
  // stays away for hours costs one line, not one per try.
  void OnOneBotConnectFailed(const std::string& reason);
  void SendHeartbeatMeta();
  void SendLifecycleConnect();

 private:
  WebSocketLink& onebot_;
  std::function<std::string()> selfId_;
  bool numericIdMode_;
  int periodMs_;
  std::mutex mutex_;
  std::string lastFailure_;  // "" once a connection succeeded
};

// The link thread's work, one pass at a time: say so while the platform's side is down (the
// gateway session reconnects it), reconnect the OneBot link while it is up, and send the
// heartbeat meta event. The platform's side is the gateway link, or the callback server.
class LinkLoop {
 public:
  struct Hooks {
    std::function<void()> sendHeartbeatMeta;
    std::function<std::string()> selfId;
    std::function<std::string()> onebotUrl;
    // False until startup made the first OneBot connection with its own profile.
    std::function<bool()> onebotStarted = [] { return true; };
    std::string onebotAccessToken{};  // sent on every reconnection; "" for none
  };

  LinkLoop(std::function<ConnectStatus()> platformStatus, WebSocketLink& onebot, Hooks hooks);

  void RunPass();
  // Passes every `periodMs` until the process is asked to stop.
  void Run(int periodMs);

 private:
  std::function<ConnectStatus()> platformStatus_;
  WebSocketLink& onebot_;
  Hooks hooks_;
};

}  // namespace guild
