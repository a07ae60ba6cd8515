/*
 * Drives the gateway connection: it looks up the address, connects through the WebSocketLink,
 * answers hello with identify or resume, and passes message dispatches on while tracking their
 * sequence. The link's callbacks from Callbacks report events, while the keeper thread from Start
 * wakes on pokes_ or the earliest due time to send heartbeats, catch a missing hello or ack, and
 * make scheduled tries. mutex_ guards the link state, timers and flags both sides share. A close
 * or refusal either schedules a try with backoff or ends the session for good and calls onFatal.
 */
#include "guild/gateway_session.h"

#include <algorithm>
#include <cstdio>

#include "core/console.h"
#include "core/constants.h"
#include "guild/close_codes.h"
#include "guild/message_dispatch.h"
#include "util/text.h"

namespace guild {

namespace {

using namespace std::chrono_literals;

// The codes with which the platform refuses a bot's token, from "token missing" to "fixed
// token no longer allowed".
constexpr std::int32_t kFirstTokenRefusal = 11241;
constexpr std::int32_t kLastTokenRefusal = 11245;
constexpr std::string_view kFatalVerdict = "reconnecting cannot mend this; the program stops";

// Used when a hello names no interval; the platform's own are 41-45 s.
constexpr std::chrono::milliseconds kDefaultHeartbeatInterval = 30s;

// The "url" member as plain text, whatever escaping the writer used.
std::string GatewayUrl(const JsonDocument& answer) {
  // ToText gives the member as JSON text, so the quotes are stripped and "\/" is turned back into
  // "/". Other escapes stay as they are.
  std::string url = answer.ToText("url");
  ReplaceAll(url, "\"", "");
  ReplaceAll(url, "\\/", "/");
  return url;
}

std::string InSeconds(std::chrono::milliseconds wait) {
  char text[32];
  // One decimal place: 1500 ms gives "1.5".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(wait.count()) / 1000.0);
  return text;
}

// For example "4009 (connection expired)". Without a code, the link's own error is shown if there
// is one, otherwise the classified meaning.
std::string CloseText(const LinkClosed& closed, const CloseCodeMeaning& meaning) {
  if (closed.code != 0)
    return std::to_string(closed.code) + " (" + std::string(meaning.meaning) + ")";
  return "no close code (" + (closed.error.empty() ? std::string(meaning.meaning) : closed.error) +
         ")";
}

}  // namespace

GatewaySession::GatewaySession(const RunConfig& config, SessionState& session,
                               WebSocketLink& gateway, GatewayHooks hooks, ReconnectBackoff backoff)
    : config_(config),
      session_(session),
      gateway_(gateway),
      hooks_(std::move(hooks)),
      backoff_(std::move(backoff)) {}

GatewaySession::~GatewaySession() {
  Stop();
}

// lookupMutex_ lets only one lookup run at a time. It is separate from mutex_, so the slow request
// never holds up the callbacks or the keeper.
void GatewaySession::OpenGateway() {
  std::string body;
  {
    std::lock_guard lock(lookupMutex_);
    // Built anew each time: an access token changes while the program runs.
    std::string headers = "Authorization: " + config_.CurrentAuthorization();
    body = hooks_.lookup(config_.gatewayInfoUrl, headers);
  }
  JsonDocument answer;
  answer.Parse(body);
  LogLine("[result]" + answer.ToText());
  const std::int32_t code = answer.GetInt("code");
  // A token refusal here goes to OnTokenRefused before any connect is tried.
  if (code >= kFirstTokenRefusal && code <= kLastTokenRefusal) {
    return OnTokenRefused("gateway lookup refused: code " + std::to_string(code) + " (" +
                          answer.GetText("message") + ")");
  }
  std::string url = GatewayUrl(answer);
  {
    std::lock_guard lock(mutex_);
    // A session that ended while the lookup ran does not connect.
    if (link_ == Link::kEnded) return;
    // A lookup that fails now still leaves the address it gave before.
    if (url.empty()) url = url_;
    url_ = url;
    link_ = Link::kConnecting;
  }
  // Connect is called outside the lock. Its outcome comes back through OnGatewayConnected or
  // OnGatewayConnectFailed.
  gateway_.Connect(url);
}

void GatewaySession::Start() {
  keeper_ = std::thread([this] { RunKeeper(); });
}

// The flag is set under mutex_ so the keeper's wait condition cannot miss it. A second call finds
// the thread already joined.
void GatewaySession::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (keeper_.joinable()) keeper_.join();
}

void GatewaySession::SendIdentify() {
  JsonDocument identify;
  identify.Parse();
  identify.SetInt("op", 2);
  // The authorization is read at send time, so a renewed access token is the one sent.
  identify.SetText("d.token", config_.CurrentAuthorization());
  identify.SetLong("d.intents", config_.environment.intents);
  identify.SetText("d.properties.$os", "windows");
  identify.SetText("d.properties.$browser", "my_library1");
  identify.SetText("d.properties.$device", "my_library2");
  gateway_.SendDataTo(identify.ToText());
}

void GatewaySession::SendResume() {
  JsonDocument resume;
  resume.Parse();
  resume.SetInt("op", 6);
  resume.SetText("d.token", config_.CurrentAuthorization());
  resume.SetText("d.session_id", session_.SessionId());
  // The gateway replays only what follows this seq, so it must be the last dispatch actually
  // handled.
  resume.SetInt("d.seq", session_.LastSeq());
  LogLine("gateway: resuming the session after seq " + std::to_string(session_.LastSeq()));
  gateway_.SendDataTo(resume.ToText());
}

void GatewaySession::SendGatewayHeartbeat() {
  JsonDocument heartbeat;
  heartbeat.Parse();
  heartbeat.SetInt("op", 1);
  heartbeat.SetInt("d", session_.LastSeq());
  gateway_.SendDataTo(heartbeat.ToText());
}

void GatewaySession::OnGatewayMessage(const WebSocketMessage& message) {
  // Non-text frames and unknown ops are ignored.
  if (message.kind != MessageKind::Text) return;
  JsonDocument payload;
  payload.Parse(message.payload);
  const std::string op = payload.ToText("op");
  if (op == "0") return OnDispatch(payload);
  if (op == "10") return OnHello(payload);
  if (op == "11") {
    std::lock_guard lock(mutex_);
    // An ack moves the deadline of two intervals that RunDueWork checks.
    lastAck_ = hooks_.now();
    return;
  }
  if (op == "7") return OnReconnectRequest();
  if (op == "9") return OnInvalidSession(payload);
}

void GatewaySession::OnHello(const JsonDocument& payload) {
  const std::int32_t announced = payload.GetInt("d.heartbeat_interval");
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    if (link_ == Link::kEnded) return;
    // For example 41250 ms from the gateway. A missing or zero interval falls back to 30 s.
    interval_ = announced > 0 ? std::chrono::milliseconds(announced) : kDefaultHeartbeatInterval;
    helloSeen_ = true;
    link_ = Link::kOpen;
    lastAck_ = hooks_.now();
    // The first heartbeat is due one interval after hello, and the ack deadline is two intervals
    // after it.
    nextHeartbeat_ = lastAck_ + interval_;
    resume = CanResume();
    // The pokes_ bump wakes the keeper, which then computes its wait from the new timers.
    ++pokes_;
  }
  changed_.notify_all();
  if (resume) return SendResume();
  SendIdentify();
}

void GatewaySession::OnDispatch(const JsonDocument& payload) {
  const std::string type = payload.GetText("t");
  // READY is handled before the duplicate check, because it starts a new numbering.
  if (type == "READY") return OnReady(payload);
  const std::int32_t seq = payload.GetInt("s");
  // A repeat is dropped without touching the last seq.
  if (SeenBefore(seq, payload)) return;
  if (type == "RESUMED") {
    OnResumed(payload);
  } else if (IsMessageDispatch(type)) {
    hooks_.onMessage(payload);
  }
  // Only now: a resume asks for what came after the last dispatch actually handled.
  session_.RaiseLastSeq(seq);
}

bool GatewaySession::SeenBefore(std::int32_t seq, const JsonDocument& payload) {
  // A seq of 0 (absent) is not judged by number and falls through to the id check.
  if (seq > 0 && seq <= session_.LastSeq()) return true;
  const std::string id = payload.GetText("id");
  if (id.empty()) return false;
  std::lock_guard lock(mutex_);
  return recentIds_.SeenBefore(id);
}

void GatewaySession::OnReady(const JsonDocument& payload) {
  LogLine("启动成功！心跳已开启");
  session_.SetSessionId(payload.GetText("d.session_id"));
  LogLine("session_id_sy" + session_.SessionId());
  // A new session numbers its dispatches from its READY.
  session_.SetLastSeq(payload.GetInt("s"));
  SessionRunning();
  SendGatewayHeartbeat();
  session_.SetSelfId(payload.GetText("d.user.id"));
  session_.SetSelfName(payload.GetText("d.user.username"));
  session_.RaiseReady();
}

void GatewaySession::OnResumed(const JsonDocument&) {
  LogLine("gateway: session resumed");
  SessionRunning();
}

// The backoff is reset so the next drop starts from its first delay. renewedForRefusal_ is cleared
// so a later refusal may again try one fresh token.
void GatewaySession::SessionRunning() {
  std::lock_guard lock(mutex_);
  resumable_ = true;
  renewedForRefusal_ = false;
  backoff_.Reset();
}

void GatewaySession::OnInvalidSession(const JsonDocument& payload) {
  // A "d" of true keeps the session resumable. Otherwise the next try renews the token and
  // identifies.
  const bool resumable = payload.ToText("d") == "true";
  std::lock_guard lock(mutex_);
  if (link_ == Link::kEnded) return;
  if (!resumable) renewTokenFirst_ = true;
  GiveUpLink("the gateway refused the session (op 9)", resumable);
}

void GatewaySession::OnReconnectRequest() {
  std::lock_guard lock(mutex_);
  if (link_ == Link::kEnded) return;
  GiveUpLink("the gateway asked for a new connection (op 7)", true);
}

// Callers hold mutex_. A true `resumable` leaves resumable_ as it was and never sets it.
void GatewaySession::GiveUpLink(const std::string& why, bool resumable) {
  if (!resumable) resumable_ = false;
  LogLine("gateway: " + why + "; " + (CanResume() ? "resuming" : "identifying anew"));
  gateway_.Drop();
  ScheduleTry(hooks_.now());
}

// Callers hold mutex_. Marking the link down and clearing helloSeen_ stops RunDueWork's hello and
// ack checks until the next connect.
void GatewaySession::ScheduleTry(Clock::time_point now) {
  const std::chrono::milliseconds wait = backoff_.Next();
  link_ = Link::kDown;
  helloSeen_ = false;
  tryPending_ = true;
  tryAt_ = now + wait;
  LogLine("gateway: next try in " + InSeconds(wait) + " s");
  ++pokes_;
  changed_.notify_all();
}

void GatewaySession::OnGatewayConnected() {
  LogLine("腾讯_私域_服务器连接成功");
  LogLine("欢迎使用Quillmere开发的频道适配器v4");
  LogLine("按下ctrl按钮同时点击链接,加入QQ频道【机器人测试交流频道】更新在这里");
  LogLine(std::string(constants::kTestGuildInvitation));
  LogLine("按下ctrl按钮同时点击链接,加入QQ频道【Morvel频道】愉快玩耍");
  LogLine(std::string(constants::kMorvelGuildInvitation));
  LogLine("交流群：");
  LogLine("一群，" + std::string(constants::kFirstChatGroup));
  LogLine("二群，" + std::string(constants::kSecondChatGroup));
  {
    std::lock_guard lock(mutex_);
    // connectedAt_ starts the hello deadline that RunDueWork enforces.
    if (link_ == Link::kEnded) return;
    link_ = Link::kOpen;
    helloSeen_ = false;
    connectedAt_ = hooks_.now();
    ++pokes_;
  }
  changed_.notify_all();
}

void GatewaySession::OnGatewayConnectFailed(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (link_ == Link::kEnded) return;
  LogLine("gateway: could not connect to \"" + url_ + "\": " + reason);
  ScheduleTry(hooks_.now());
}

void GatewaySession::OnGatewayDisconnected(const LinkClosed& closed) {
  // The reconnect count is logged only once a session exists.
  if (!session_.SessionId().empty()) {
    LogLine("腾讯_私域_服务器重连次数:" + std::to_string(session_.CountReconnect()));
  }
  const CloseCodeMeaning meaning = ClassifyClose(closed.code);
  const std::string what = "gateway closed: " + CloseText(closed, meaning);
  // Code 4004 takes the refusal path rather than the fatal table entry, so an access token can get
  // one renewal first.
  if (closed.code == 4004) return OnTokenRefused(what);
  {
    std::lock_guard lock(mutex_);
    if (link_ == Link::kEnded) return;
    // Identify codes such as 4006 give up the session and renew the token before the next try.
    if (meaning.after == AfterClose::kIdentify) {
      resumable_ = false;
      renewTokenFirst_ = true;
    }
    if (meaning.after != AfterClose::kFatal) {
      LogLine(what + "; " + (CanResume() ? "resuming" : "identifying anew"));
      return ScheduleTry(hooks_.now());
    }
    // The session is ended under the lock, but onFatal is called only after the lock is released.
    EndForGood(what);
  }
  hooks_.onFatal();
}

void GatewaySession::OnTokenRefused(const std::string& what) {
  {
    std::lock_guard lock(mutex_);
    if (link_ == Link::kEnded) return;
    // A refused access token may only have run out: one fresh token is worth a try.
    if (config_.liveAuthorization && !renewedForRefusal_) {
      renewedForRefusal_ = true;
      resumable_ = false;
      renewTokenFirst_ = true;
      LogLine(what + "; trying a fresh access token once");
      return ScheduleTry(hooks_.now());
    }
    EndForGood(what);
  }
  hooks_.onFatal();
}

void GatewaySession::EndForGood(const std::string& what) {
  // kEnded makes RunDueWork return straight away, and clearing tryPending_ cancels any scheduled
  // try.
  link_ = Link::kEnded;
  tryPending_ = false;
  LogLine(what + "; " + std::string(kFatalVerdict));
  ++pokes_;
  changed_.notify_all();
}

bool GatewaySession::CanResume() const {
  // Before the first READY there is no session id, so a new session always identifies.
  return resumable_ && !session_.SessionId().empty();
}

// Returns the earliest time it must run again, at most an hour ahead.
GatewaySession::Clock::time_point GatewaySession::RunDueWork(Clock::time_point now) {
  Clock::time_point next = now + 1h;
  bool tryNow = false;
  bool renewToken = false;
  bool heartbeat = false;
  {
    std::lock_guard lock(mutex_);
    if (link_ == Link::kEnded || stopping_) return next;
    if (tryPending_ && now >= tryAt_) {
      tryPending_ = false;
      tryNow = true;
      // The renewal flag is consumed, so each scheduled try renews at most once.
      renewToken = std::exchange(renewTokenFirst_, false);
      // Setting the link to connecting before the lock is released stops the checks below, and any
      // second pass, from acting on this link.
      link_ = Link::kConnecting;
    } else if (tryPending_) {
      next = tryAt_;
    }
    if (link_ == Link::kOpen && !helloSeen_) {
      const Clock::time_point helloDeadline = connectedAt_ + kHelloTimeLimit;
      if (now >= helloDeadline) {
        GiveUpLink("no hello within " + std::to_string(kHelloTimeLimit.count()) + " s", true);
        // GiveUpLink has just set tryAt_ to the new try time.
        next = std::min(next, tryAt_);
      } else {
        next = std::min(next, helloDeadline);
      }
    } else if (link_ == Link::kOpen) {
      const Clock::time_point ackDeadline = lastAck_ + 2 * interval_;
      if (now >= ackDeadline) {
        // With a 41250 ms interval, the link is cut after 82500 ms without an ack.
        GiveUpLink("no heartbeat ack for " + std::to_string(2 * interval_.count()) + " ms", true);
        next = std::min(next, tryAt_);
      } else {
        if (now >= nextHeartbeat_) {
          heartbeat = true;
          nextHeartbeat_ = now + interval_;
        }
        next = std::min({next, nextHeartbeat_, ackDeadline});
      }
    }
  }
  // Both run after the lock is released, because OpenGateway takes mutex_ itself and makes a slow
  // request.
  if (heartbeat) SendGatewayHeartbeat();
  if (tryNow) TryAgain(renewToken);
  return next;
}

void GatewaySession::TryAgain(bool renewToken) {
  // The token is renewed before the lookup, so both the lookup and the identify carry the new
  // authorization.
  if (renewToken) hooks_.renewToken();
  LogLine("与腾讯连接断开，正在尝试重连");
  OpenGateway();
}

void GatewaySession::RunKeeper() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // pokes_ is read before RunDueWork runs, so a change made meanwhile ends the wait at once
    // instead of being missed.
    const std::uint64_t seen = pokes_;
    lock.unlock();
    const Clock::time_point next = RunDueWork(hooks_.now());
    lock.lock();
    changed_.wait_until(lock, next, [&] { return stopping_ || pokes_ != seen; });
  }
}

// The callbacks capture this, so the link must not call them after the session is destroyed.
WebSocketCallbacks GatewaySession::Callbacks() {
  return {
      .onMessage = [this](const WebSocketMessage& message) { OnGatewayMessage(message); },
      .onConnected = [this] { OnGatewayConnected(); },
      .onConnectFailed = [this](const std::string& reason) { OnGatewayConnectFailed(reason); },
      .onDisconnected = [this](const LinkClosed& closed) { OnGatewayDisconnected(closed); },
  };
}

}  // namespace guild
