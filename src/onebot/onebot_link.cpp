/*
 * Builds what the OneBot link sends: upgrade headers from a client profile, the heartbeat and
 * lifecycle meta events, and the two classes that send them. OneBotLink reacts to the OneBot
 * link's connect, close and failure callbacks and writes the meta events through the WebSocketLink
 * it was given. LinkLoop is the periodic pass that reconnects that link with the reconnection
 * profile while the platform side is connected, and calls a heartbeat hook whenever the OneBot
 * link is up. Both read the bot's id through callbacks, so each event carries the id current at
 * send time.
 */
#include "onebot/onebot_link.h"

#include <charconv>

#include "core/clock.h"
#include "core/console.h"
#include "core/text_to_int.h"
#include "json/json_document.h"

namespace guild {

// Four fixed ports each pick a fixed profile, and only the last of them adds a URL suffix; any
// other port falls back on the id mode, where numeric mode takes a profile with no hint lines.
ClientProfile ChooseClientProfile(int profilePort, bool numericIdMode, const std::string& selfId) {
  switch (profilePort) {
    case 25369:
      return {"Ashgrove", selfId, "", {"[提示]Ashgrove的帮助指令/help,help,菜单,功能"}};
    case 25370:
      return {"Brindle", selfId, "", {"[提示]Brindle的帮助指令/help,help,菜单"}};
    case 25371:
      return {"Corvane", selfId, "", {"[提示]Corvane的帮助指令/help,help,帮助"}};
    case 25372:
      return {"quorin-velt", selfId, "/onebot/v11/ws", {}};
    default:
      break;
  }
  if (numericIdMode) return {"quorin-velt", selfId, "", {}};
  return {"私域Morvel",
          selfId,
          "",
          {"[提示]Morvel的帮助指令/help,help,目录",
           "[提示]Morvel需要先在子频道里发,Morvelon,打开后才能使用,可能需要间隔5秒,发两次Morvelon,"
           "来打开它"}};
}

ClientProfile ReconnectionProfile(const std::string& selfId) {
  return {"私域机器人", selfId, "", {}};
}

HeaderMap ProfileHeaders(const ClientProfile& profile, const std::string& accessToken) {
  std::vector<HeaderMap::Pair> pairs = {{"User-Agent", profile.userAgent},
                                        {"X-Client-Role", "Universal"},
                                        {"X-Self-ID", profile.selfIdHeader}};
  // An empty token adds no Authorization header at all, rather than a bare "Bearer ".
  if (!accessToken.empty()) pairs.emplace_back("Authorization", "Bearer " + accessToken);
  HeaderMap headers;
  headers.CreateByDatas(std::move(pairs));
  return headers;
}

std::string HeartbeatMeta(const std::string& selfId, bool numericIdMode, std::int64_t now,
                          int intervalMs) {
  JsonDocument event;
  event.Parse();
  event.SetInt("interval", intervalMs);
  event.SetText("meta_event_type", "heartbeat");
  event.SetText("post_type", "meta_event");
  if (numericIdMode) {
    std::int64_t number = 0;
    // from_chars leaves `number` untouched when selfId cannot be read as a decimal number, so such
    // an id goes out as 0; digits followed by other characters give just the leading number.
    std::from_chars(selfId.data(), selfId.data() + selfId.size(), number);
    event.SetLong("self_id", number);
  } else {
    event.SetText("self_id", selfId);
  }
  event.SetLong("time", now);
  return event.ToText();
}

// self_id is a JSON string here in either id mode, unlike in HeartbeatMeta.
std::string LifecycleConnect(const std::string& selfId, std::int64_t now) {
  // Written by hand, with a blank after each colon, as applications have always seen it.
  return "{\"meta_event_type\": \"lifecycle\",\"post_type\": \"meta_event\",\"self_id\": \"" +
         selfId + "\",\"sub_type\": \"connect\",\"time\": " + std::to_string(now) + "}";
}

OneBotLink::OneBotLink(WebSocketLink& onebot, std::function<std::string()> selfId,
                       bool numericIdMode, int periodMs)
    : onebot_(onebot),
      selfId_(std::move(selfId)),
      numericIdMode_(numericIdMode),
      periodMs_(periodMs) {}

void OneBotLink::OnOneBotConnected() {
  {
    std::lock_guard lock(mutex_);
    // Cleared so that a failure after this connection is logged even when its reason repeats the
    // one before.
    lastFailure_.clear();
  }
  LogLine("私域机器人连接成功,开始心跳,间隔" + std::to_string(periodMs_) + "ms");
  SendHeartbeatMeta();
  SendLifecycleConnect();
}

void OneBotLink::OnOneBotDisconnected(const LinkClosed& closed) {
  // A code of 0 means no close frame arrived; the error text, when there is one, then says why.
  if (closed.code != 0) {
    return LogLine("application link closed: " + std::to_string(closed.code));
  }
  LogLine("application link lost: " + (closed.error.empty() ? "no close code" : closed.error));
}

void OneBotLink::OnOneBotConnectFailed(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    // The comparison and the update share the lock, so two failures racing with the same reason
    // log once.
    if (reason == lastFailure_) return;
    lastFailure_ = reason;
  }
  LogLine("application link: could not connect: " + reason);
}

void OneBotLink::SendHeartbeatMeta() {
  onebot_.SendTextTo(HeartbeatMeta(selfId_(), numericIdMode_, UnixNow(), periodMs_));
}

void OneBotLink::SendLifecycleConnect() {
  onebot_.SendTextTo(LifecycleConnect(selfId_(), UnixNow()));
}

LinkLoop::LinkLoop(std::function<ConnectStatus()> platformStatus, WebSocketLink& onebot,
                   Hooks hooks)
    : platformStatus_(std::move(platformStatus)), onebot_(onebot), hooks_(std::move(hooks)) {}

void LinkLoop::RunPass() {
  // Both statuses are sampled once per pass, so a Connect started below does not count as
  // connected until the next pass, and the heartbeat at the end follows the sampled OneBot status
  // even while the platform side is down.
  const ConnectStatus gatewayStatus = platformStatus_();
  const ConnectStatus onebotStatus = onebot_.GetConnectStatus();
  if (gatewayStatus == kNotConnected) {
    LogLine("正在与腾讯断线重连中ing");
  } else if (onebotStatus == kNotConnected && hooks_.onebotStarted()) {
    // Only a fully connected platform side allows a reconnect; any other status besides
    // kNotConnected just logs.
    if (gatewayStatus == kConnected) {
      // Every reconnection uses ReconnectionProfile and the stored access token, never the
      // first-connection profile from ChooseClientProfile.
      onebot_.SetRequestHeaders(
          ProfileHeaders(ReconnectionProfile(hooks_.selfId()), hooks_.onebotAccessToken));
      onebot_.Connect(hooks_.onebotUrl());
    } else {
      LogLine("想要连接到Morvel服务器，但是到腾讯的连接没有成功");
    }
  }
  if (onebotStatus == kConnected) hooks_.sendHeartbeatMeta();
}

void LinkLoop::Run(int periodMs) {
  // The first pass runs at once, before any wait; the loop ends when WaitPumping returns false.
  do {
    RunPass();
  } while (WaitPumping(periodMs));
}

}  // namespace guild
