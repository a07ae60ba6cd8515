/*
 * Holds the simulated platform's state behind one mutex: configured guilds, recorded requests and
 * bot actions, queued REST faults, gateway connections and sessions. HTTP requests enter through
 * HandleRest. It records each request, applies any matching fault, serves the token endpoint,
 * checks authorization, and then routes by path segments to handlers that answer and append a
 * record; DM and v2 scene paths go to a SceneBook. Gateway frames enter through OnGatewayFrame,
 * which identifies or resumes sessions, and Deliver fans prepared events out to sessions whose
 * intents cover them. Each session keeps its own sequence number and a bounded replay buffer. The
 * request and frame handlers collect log lines under the lock, then notify changed_ so the WaitFor
 * methods check again, and log only after unlocking.
 */
#include "sim/platform_state.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "json/json_document.h"
#include "sim/platform_errors.h"
#include "sim/platform_json.h"
#include "sim/post_body.h"

namespace guild::sim {
namespace {

using namespace errors;

// Gateway close codes: a refused identify or resume, a session the simulator invalidated or
// whose numbers it no longer accepts, and a session another connection resumed.
constexpr std::uint16_t kAuthenticationFailed = 4004;
constexpr std::uint16_t kSessionInvalid = 4006;
constexpr std::uint16_t kSeqInvalid = 4007;
constexpr std::uint16_t kSessionTakenOver = 4009;
// The largest page of members the platform hands out.
constexpr std::size_t kMaxMembersPage = 400;

// The intents a session needs to be sent a dispatch type: guild messages (1 << 9) for
// private-domain bots, mentions of the bot (1 << 30) for public-domain ones, DMs (1 << 12),
// and groups and one-to-one (1 << 25).
std::int64_t RequiredIntent(std::string_view type) {
  if (type == "MESSAGE_CREATE") return 1 << 9;
  if (type == "AT_MESSAGE_CREATE") return 1LL << 30;
  if (type == "DIRECT_MESSAGE_CREATE") return 1 << 12;
  if (type == "GROUP_AT_MESSAGE_CREATE" || type == "GROUP_MESSAGE_CREATE" ||
      type == "C2C_MESSAGE_CREATE") {
    return 1 << 25;
  }
  // Any other type needs no intent. The mask is 0, so Deliver's (intents & 0) == 0 test passes for
  // every session.
  return 0;
}

// Drops one leading slash, then splits on every slash and keeps empty segments. "/guilds/7/" gives
// "guilds", "7", "", so it matches no two-segment pattern; "" gives a single empty segment.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// True when `segments` has the shape of `pattern`, "*" standing for any one segment; the
// segments in those places are appended to `captured`.
bool Matches(const std::vector<std::string_view>& segments,
             std::initializer_list<std::string_view> pattern,
             std::vector<std::string_view>& captured) {
  if (segments.size() != pattern.size()) return false;
  // Captures go to a local list and replace captured only on success, so a failed try leaves ids
  // from an earlier match untouched. ids[0] is the segment under the first "*".
  std::vector<std::string_view> wild;
  std::size_t i = 0;
  for (std::string_view part : pattern) {
    if (part == "*") {
      wild.push_back(segments[i]);
    } else if (part != segments[i]) {
      return false;
    }
    ++i;
  }
  captured = std::move(wild);
  return true;
}

// Returns the value of the first pair with that name, without decoding it; "limit=5&after=12" with
// "after" gives "12". A name with no "=" and a missing name both give an empty string.
std::string QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return equals == std::string_view::npos ? "" : std::string(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// Linear scan; the first member with that id wins.
const SimMember* FindMember(const SimGuild& guild, std::string_view userId) {
  const auto found = std::find_if(guild.members.begin(), guild.members.end(),
                                  [&](const SimMember& member) { return member.id == userId; });
  return found == guild.members.end() ? nullptr : &*found;
}

}  // namespace

// guilds_ and scenes_ are built from config_ after config_ has been moved in, so they depend on
// config_ being initialized before them. guilds_ holds its own copy of the configured guilds.
PlatformState::PlatformState(SimulatorConfig config)
    : config_(std::move(config)), guilds_(config_.guilds), scenes_(config_, ids_, guilds_) {}

// Accepts two forms. The first is "QQBot " plus an access token from IssueAccessToken that has not
// expired on the steady clock. The second is decided by the config's authorize callback when one
// is set; otherwise the value must equal "Bot " + appId + "." + token, e.g. "Bot 1.abc" for appId
// "1" and token "abc".
bool PlatformState::Authorized(std::string_view authorization) const {
  constexpr std::string_view kAccessScheme = "QQBot ";
  if (authorization.starts_with(kAccessScheme)) {
    const auto found = accessTokens_.find(std::string(authorization.substr(kAccessScheme.size())));
    // Expired tokens stay in the map; they just stop passing this test.
    if (found != accessTokens_.end() && found->second > std::chrono::steady_clock::now()) {
      return true;
    }
  }
  if (config_.authorize) return config_.authorize(authorization);
  return authorization == "Bot " + config_.appId + "." + config_.token;
}

// Runs under the mutex, called from HandleRest. An empty configured secret refuses every request;
// otherwise the body's appId and clientSecret must both match the configuration.
HttpReply PlatformState::IssueAccessToken(const RecordedRequest& request,
                                          std::vector<std::string>& logLines) {
  JsonDocument body;
  body.Parse(request.body);
  const bool known = !config_.appSecret.empty() && body.GetText("appId") == config_.appId &&
                     body.GetText("clientSecret") == config_.appSecret;
  if (!known) {
    logLines.push_back("refused an access token: wrong app id or secret");
    return {.status = 401, .body = ErrorBody(kWrongSecret, "invalid appid or secret")};
  }
  // Tokens are numbered from 1 by a counter that is never reset here, so each issued token is
  // distinct.
  const std::string token = "sim-access-" + std::to_string(++issuedTokens_);
  // The expiry is the issue time plus the configured lifetime; Authorized compares it with the
  // current steady time.
  accessTokens_[token] =
      std::chrono::steady_clock::now() + std::chrono::seconds(config_.accessTokenLifetimeSeconds);
  logLines.push_back("issued access token " + std::to_string(issuedTokens_) + " for " +
                     std::to_string(config_.accessTokenLifetimeSeconds) + " s");
  JsonObjectWriter answer;
  // The platform writes the lifetime as a string.
  answer.String("access_token", token)
      .String("expires_in", std::to_string(config_.accessTokenLifetimeSeconds));
  return {.body = answer.Finish()};
}

void PlatformState::SetGatewayUrl(std::string url) {
  std::lock_guard lock(mutex_);
  gatewayUrl_ = std::move(url);
}

// ---- REST -----------------------------------------------------------------------------------

HttpReply PlatformState::HandleRest(RecordedRequest request) {
  std::vector<std::string> logLines;
  HttpReply reply;
  {
    std::lock_guard lock(mutex_);
    // Every request is recorded first, so tests also see refused and faulted requests.
    requests_.push_back(request);
    // Faults are checked before the token endpoint and before authorization, so a fault can hit
    // any path, the token endpoint included.
    std::optional<HttpReply> fault = TakeFault(request, false, logLines);
    if (fault && !fault->asUsual) {
      reply = std::move(*fault);
    } else if (request.method == "POST" && request.target == "/app/getAppAccessToken") {
      reply = IssueAccessToken(request, logLines);
    } else if (!Authorized(request.Header("Authorization").value_or(""))) {
      reply = {.status = 401, .body = ErrorBody(kWrongToken, "wrong token")};
      logLines.push_back("refused " + request.method + " " + request.target + ": wrong token");
    } else {
      reply = Route(request, logLines);
    }
    // An asUsual fault lets the request be handled normally and only adds its delay to the answer.
    if (fault && fault->asUsual) reply.delay = fault->delay;
  }
  // Notifying and logging come after the lock is released, so the log callback runs with the state
  // unlocked.
  changed_.notify_all();
  Log(logLines);
  return reply;
}

// For an upgrade request only faults are checked. An empty result lets the upgrade go ahead; a
// returned reply carries the stall, hang-up, delay or status the fault asked for.
std::optional<HttpReply> PlatformState::AdmitUpgrade(RecordedRequest request) {
  std::vector<std::string> logLines;
  std::optional<HttpReply> reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    reply = TakeFault(request, true, logLines);
  }
  changed_.notify_all();
  Log(logLines);
  return reply;
}

std::optional<HttpReply> PlatformState::TakeFault(const RecordedRequest& request, bool upgrade,
                                                  std::vector<std::string>& logLines) {
  // Faults match on the path alone, so a query string never stops a prefix from matching.
  const std::string_view path =
      std::string_view(request.target).substr(0, request.target.find('?'));
  // The first matching fault in insertion order wins. An empty method matches any method. An empty
  // prefix matches every REST path but is skipped for upgrades.
  const auto fault = std::find_if(faults_.begin(), faults_.end(), [&](const RestFault& f) {
    return (f.method.empty() || f.method == request.method) && path.starts_with(f.pathPrefix) &&
           !(upgrade && f.pathPrefix.empty());
  });
  if (fault == faults_.end()) return std::nullopt;
  HttpReply reply;
  const std::string what = request.method + " " + request.target;
  // The kinds are exclusive and are tried in this order: stall, hang-up, asUsual, then a plain
  // status and body.
  if (fault->stall) {
    reply.stall = true;
    logLines.push_back("fault: holding " + what);
  } else if (fault->hangUp) {
    reply.hangUp = true;
    logLines.push_back("fault: hanging up on " + what);
  } else if (fault->asUsual) {
    reply.asUsual = true;
    logLines.push_back("fault: delaying " + what);
  } else {
    reply = {.status = fault->status, .body = fault->body};
    logLines.push_back("fault: " + what + " answered " + std::to_string(fault->status));
  }
  // Every kind carries the fault's delay.
  reply.delay = fault->delay;
  // Each use spends one of count. A fault added with count 3 affects the next three matching
  // requests and is then removed.
  if (--fault->count <= 0) faults_.erase(fault);
  return reply;
}

void PlatformState::AddFault(RestFault fault) {
  std::lock_guard lock(mutex_);
  // A fault with count zero or less is dropped at once, so faults_ only holds faults that have
  // uses left.
  if (fault.count > 0) faults_.push_back(std::move(fault));
}

void PlatformState::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

HttpReply PlatformState::Route(const RecordedRequest& request, std::vector<std::string>& logLines) {
  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  // Segments are taken from the path without the query. The query is kept apart for ListMembers
  // and DeleteMessage.
  const auto segments = Segments(target.substr(0, question));
  const std::string& method = request.method;
  std::vector<std::string_view> ids;
  // Each successful is() call overwrites ids with that pattern's wildcard segments.
  const auto is = [&](std::initializer_list<std::string_view> pattern) {
    return Matches(segments, pattern, ids);
  };
  const auto wrongMethod = [] {
    return HttpReply{.status = 405, .body = ErrorBody(kMethodNotAllowed, "method not allowed")};
  };

  // Each branch matches the path first and only then checks the method. A known path with the
  // wrong method therefore gets 405, not 404, and is not routed further.
  if (is({"gateway"}) || is({"gateway", "bot"})) {
    if (method != "GET") return wrongMethod();
    JsonObjectWriter answer;
    answer.String("url", gatewayUrl_);
    // Only /gateway/bot adds shards and the session start limit; plain /gateway answers with the
    // url alone.
    if (segments.size() == 2) {
      answer.Integer("shards", 1)
          .Raw("session_start_limit",
               R"({"total":1000,"remaining":1000,"reset_after":86400000,"max_concurrency":1})");
    }
    return {.body = answer.Finish()};
  }
  if (is({"users", "@me"})) {
    if (method != "GET") return wrongMethod();
    return {.body = BotUserJson(config_.botId, config_.botName)};
  }
  if (is({"users", "@me", "guilds"})) {
    if (method != "GET") return wrongMethod();
    std::vector<std::string> guilds;
    for (const auto& guild : guilds_) guilds.push_back(GuildJson(guild));
    return {.body = JsonArray(guilds)};
  }
  // The four shapes are told apart by length: 2 segments is the guild, 4 is one member, and 3 is
  // either the member list or the channel list.
  if (is({"guilds", "*"}) || is({"guilds", "*", "channels"}) || is({"guilds", "*", "members"}) ||
      is({"guilds", "*", "members", "*"})) {
    if (method != "GET") return wrongMethod();
    // An unknown guild is refused before members or channels are looked at, and ListMembers relies
    // on this check.
    const SimGuild* guild = FindGuild(ids[0]);
    if (guild == nullptr) return {.status = 404, .body = ErrorBody(kUnknownGuild, "unknown guild")};
    if (segments.size() == 2) return {.body = GuildJson(*guild)};
    if (segments.size() == 4) {
      const SimMember* member = FindMember(*guild, ids[1]);
      if (member == nullptr) {
        return {.status = 404, .body = ErrorBody(kUnknownMember, "unknown member")};
      }
      return {.body = MemberJson(*member)};
    }
    if (segments[2] == "members") return ListMembers(ids[0], query);
    std::vector<std::string> channels;
    for (const auto& channel : guild->channels) {
      // A channel's position is its index in the guild's configured list, taken from the number of
      // channels already written.
      channels.push_back(ChannelJson(channel, guild->id, static_cast<int>(channels.size())));
    }
    return {.body = JsonArray(channels)};
  }
  if (is({"guilds", "*", "mute"})) {
    if (method != "PATCH") return wrongMethod();
    // An empty user id means the whole guild is muted.
    return Mute(ids[0], {}, request, logLines);
  }
  if (is({"guilds", "*", "members", "*", "mute"})) {
    if (method != "PATCH") return wrongMethod();
    return Mute(ids[0], ids[1], request, logLines);
  }
  if (is({"channels", "*", "messages"})) {
    if (method != "POST") return wrongMethod();
    return PostMessage(ids[0], request, logLines);
  }
  if (is({"channels", "*", "messages", "*"})) {
    if (method != "DELETE") return wrongMethod();
    return DeleteMessage(ids[0], ids[1], query, logLines);
  }
  // Scene paths are tried last. Route answers 404 only when RouteScenes does not recognize the
  // shape.
  if (auto reply = RouteScenes(segments, request, logLines)) return std::move(*reply);
  return {.status = 404, .body = ErrorBody(kNotFound, "not found")};
}

// Returns nullopt when the shape is not a DM or v2 scene path, and Route then answers 404. A
// recognized shape with any method other than POST gets 405.
std::optional<HttpReply> PlatformState::RouteScenes(const std::vector<std::string_view>& segments,
                                                    const RecordedRequest& request,
                                                    std::vector<std::string>& logLines) {
  std::vector<std::string_view> ids;
  const auto is = [&](std::initializer_list<std::string_view> pattern) {
    return Matches(segments, pattern, ids);
  };
  const bool post = request.method == "POST";
  const HttpReply wrongMethod{.status = 405,
                              .body = ErrorBody(kMethodNotAllowed, "method not allowed")};
  if (is({"users", "@me", "dms"})) {
    return post ? scenes_.OpenDm(request, logLines) : wrongMethod;
  }
  if (is({"dms", "*", "messages"})) {
    // Posts and uploads answered by the scenes are stored through Keep; OpenDm's answer leaves no
    // record here.
    return post ? Keep(scenes_.PostDm(ids[0], request, logLines)) : wrongMethod;
  }
  if (!is({"v2", "*", "*", "*"})) return std::nullopt;
  // v2/groups/<id>/… is the group scene and v2/users/<id>/… the one-to-one scene. Any other first
  // segment, or a third segment other than messages or files, is not handled here.
  const std::string_view scene = ids[0] == "groups"  ? "group"
                                 : ids[0] == "users" ? "c2c"
                                                     : std::string_view{};
  if (scene.empty() || (ids[2] != "messages" && ids[2] != "files")) return std::nullopt;
  if (!post) return wrongMethod;
  if (ids[2] == "files") return Keep(scenes_.Upload(scene, ids[1], request, logLines));
  return Keep(scenes_.PostV2(scene, ids[1], request, logLines));
}

// Moves the scene's record into posts_, where Posts and WaitForScenePosts see it, and passes the
// reply on.
HttpReply PlatformState::Keep(Answered<PostRecord> answered) {
  posts_.push_back(std::move(answered.record));
  return std::move(answered.reply);
}

HttpReply PlatformState::Keep(Answered<UploadRecord> answered) {
  uploads_.push_back(std::move(answered.record));
  return std::move(answered.reply);
}

HttpReply PlatformState::PostMessage(std::string_view channelId, const RecordedRequest& request,
                                     std::vector<std::string>& logLines) {
  PostRecord post{.channelId = std::string(channelId),
                  .guildId = GuildOfChannel(channelId),
                  .target = std::string(channelId),
                  .path = request.target.substr(0, request.target.find('?'))};
  HttpReply reply;
  // The body is read in every case, so the record holds what was sent even when the post is
  // refused.
  const bool parsed = ReadMessageBody(request, post);
  const auto field = [&](std::string_view name) { return post.Field(name).value_or(""); };
  const bool hasMessage = HasMessage(post);
  // Checks run in this order: unknown channel (404), then a body that cannot be read (400, 40034),
  // then a body with no message (400, 50006).
  if (post.guildId.empty()) {
    reply = {.status = 404, .body = ErrorBody(kUnknownChannel, "unknown channel")};
  } else if (!parsed) {
    reply = {.status = 400, .body = ErrorBody(kInvalidBody, "invalid request body")};
  } else if (!hasMessage) {
    reply = {.status = 400, .body = ErrorBody(kEmptyMessage, "message is empty")};
  } else {
    // Only an accepted post gets an id. Its channel is remembered so DeleteMessage can later find
    // the message there.
    post.messageId = ids_.GuildMessageId();
    messageChannels_[post.messageId] = post.channelId;
    reply.body = BotMessageJson({.id = post.messageId,
                                 .channelId = post.channelId,
                                 .guildId = post.guildId,
                                 .content = field("content"),
                                 .botId = config_.botId,
                                 .botName = config_.botName});
  }
  post.status = reply.status;
  // The record keeps the status and the error code read from the reply body, for accepted and
  // refused posts alike.
  post.errorCode = ErrorCodeOf(reply.body);

  std::string line = "bot → channel " + post.channelId;
  if (reply.status != 200) line += " (refused " + std::to_string(reply.status) + ")";
  line += ": " + field("content");
  if (!field("image").empty()) line += " [image " + field("image") + "]";
  for (const auto& part : post.parts) {
    if (!part.filename.empty()) {
      line += " [file " + part.filename + ", " + std::to_string(part.bytes.size()) + " bytes]";
    }
  }
  logLines.push_back(std::move(line));
  // Every post is recorded, accepted or not.
  posts_.push_back(std::move(post));
  return reply;
}

HttpReply PlatformState::Mute(std::string_view guildId, std::string_view userId,
                              const RecordedRequest& request, std::vector<std::string>& logLines) {
  MuteRecord mute{
      .guildId = std::string(guildId), .userId = std::string(userId), .rawBody = request.body};
  JsonDocument doc;
  const bool parsed = ParseClientJson(request.body, doc);
  mute.muteSeconds = doc.GetText("mute_seconds");
  mute.muteEndTimestamp = doc.GetText("mute_end_timestamp");
  const SimGuild* guild = FindGuild(guildId);
  // Success is a 204 with no body and no content type.
  HttpReply reply{.status = 204, .contentType = ""};
  // Checks run in order: unknown guild; then, for a single user, unknown member; then a body that
  // is not JSON or names neither mute_seconds nor mute_end_timestamp. Either field on its own is
  // enough.
  if (guild == nullptr) {
    reply = {.status = 404, .body = ErrorBody(kUnknownGuild, "unknown guild")};
  } else if (!userId.empty() && FindMember(*guild, userId) == nullptr) {
    reply = {.status = 404, .body = ErrorBody(kUnknownMember, "unknown member")};
  } else if (!parsed || (mute.muteSeconds.empty() && mute.muteEndTimestamp.empty())) {
    reply = {.status = 400,
             .body = ErrorBody(kInvalidBody, "mute_seconds or mute_end_timestamp required")};
  }
  mute.status = reply.status;
  // When mute_seconds is empty the log shows the end timestamp; otherwise it shows the seconds.
  logLines.push_back(
      "mute guild " + mute.guildId +
      (userId.empty() ? std::string(" (everyone)") : " user " + mute.userId) + ": " +
      (mute.muteSeconds.empty() ? "until " + mute.muteEndTimestamp : mute.muteSeconds + " s") +
      (reply.status == 204 ? "" : " (refused " + std::to_string(reply.status) + ")"));
  // Refused mutes are recorded too, with their status.
  mutes_.push_back(std::move(mute));
  return reply;
}

HttpReply PlatformState::DeleteMessage(std::string_view channelId, std::string_view messageId,
                                       std::string_view query, std::vector<std::string>& logLines) {
  DeleteRecord deletion{.channelId = std::string(channelId),
                        .messageId = std::string(messageId),
                        .query = std::string(query)};
  HttpReply reply{.contentType = ""};  // the platform answers a deletion with an empty 200
  const auto found = messageChannels_.find(deletion.messageId);
  if (GuildOfChannel(channelId).empty()) {
    reply = {.status = 404, .body = ErrorBody(kUnknownChannel, "unknown channel")};
  } else if (found == messageChannels_.end() || found->second != channelId) {
    reply = {.status = 404, .body = ErrorBody(kUnknownMessage, "unknown message")};
  } else {
    // Erasing the entry makes a second deletion of the same message answer 404.
    messageChannels_.erase(found);
  }
  deletion.status = reply.status;
  logLines.push_back(
      "bot deletes message " + deletion.messageId + " in channel " + deletion.channelId +
      (reply.status == 200 ? "" : " (refused " + std::to_string(reply.status) + ")"));
  deletions_.push_back(std::move(deletion));
  return reply;
}

HttpReply PlatformState::ListMembers(std::string_view guildId, std::string_view query) {
  // guild is not checked for null because Route calls this only after it has found the guild.
  const SimGuild* guild = FindGuild(guildId);
  std::size_t limit = 1;  // the platform's default page
  const std::string limitText = QueryValue(query, "limit");
  // from_chars leaves limit at 1 when the value is missing or not a number, such as "abc". The
  // clamp then turns "0" into 1 and "1000" into 400.
  std::from_chars(limitText.data(), limitText.data() + limitText.size(), limit);
  limit = std::clamp<std::size_t>(limit, 1, kMaxMembersPage);
  const std::string after = QueryValue(query, "after");
  auto first = guild->members.begin();
  // after names the last member of the previous page; empty or "0" starts at the top. With members
  // a, b, c, after=a and limit=5 give b and c. An after id that is not a member leaves first at
  // the end, so the page is empty.
  if (!after.empty() && after != "0") {
    first = std::find_if(first, guild->members.end(),
                         [&](const SimMember& member) { return member.id == after; });
    if (first != guild->members.end()) ++first;
  }
  std::vector<std::string> members;
  for (auto it = first; it != guild->members.end() && members.size() < limit; ++it) {
    members.push_back(MemberJson(*it));
  }
  return {.body = JsonArray(members)};
}

const SimGuild* PlatformState::FindGuild(std::string_view guildId) const {
  for (const auto& guild : guilds_) {
    if (guild.id == guildId) return &guild;
  }
  return nullptr;
}

SimGuild* PlatformState::FindGuild(std::string_view guildId) {
  // Reuses the const lookup; the const_cast only removes the const that this call added.
  return const_cast<SimGuild*>(std::as_const(*this).FindGuild(guildId));
}

// Searches configured channels first, then the channels PrepareMessage tied to a guild. An empty
// id or an unknown channel gives an empty string, which callers treat as an unknown channel.
std::string PlatformState::GuildOfChannel(std::string_view channelId) const {
  if (channelId.empty()) return {};
  for (const auto& guild : guilds_) {
    for (const auto& channel : guild.channels) {
      if (channel.id == channelId) return guild.id;
    }
  }
  const auto found = channelGuilds_.find(std::string(channelId));
  return found == channelGuilds_.end() ? std::string() : found->second;
}

// ---- Gateway --------------------------------------------------------------------------------

std::size_t PlatformState::OpenConnection() {
  std::size_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Entries are never removed in this code; closing a connection only clears its open flag. The
    // map's size therefore gives ids 0, 1, 2 and so on, in opening order.
    id = connections_.size();
    connections_[id] = Connection{};
  }
  changed_.notify_all();
  Log({"gateway connection " + std::to_string(id) + " open"});
  return id;
}

// Reads only config_, so no lock is taken.
std::string PlatformState::HelloFrame() const {
  return HelloPayload(config_.heartbeatInterval);
}

GatewayOutputs PlatformState::OnGatewayFrame(std::size_t connection, const std::string& payload,
                                             bool binary) {
  GatewayOutputs outputs;
  std::vector<std::string> logLines;
  {
    std::lock_guard lock(mutex_);
    GatewayFrame frame{.connection = connection, .text = payload, .binary = binary};
    frames_.push_back(frame);
    JsonDocument doc;
    // A frame that is not JSON, or whose op is not an integer, gets op -1. Like any op other than
    // 1, 2 or 6, it is only recorded.
    const bool valid = doc.Parse(payload) && doc.TypeOf("op") == JsonKind::kInteger;
    const std::int64_t op = valid ? doc.GetLong("op") : -1;
    if (op == 2) {
      Identify(connection, doc, frame, outputs, logLines);
    } else if (op == 1) {
      heartbeats_.push_back({.connection = connection, .d = doc.ToText("d"), .binary = binary});
      // Every heartbeat is recorded, but an ack is sent only while heartbeatAcks_ is on, so tests
      // can withhold acks.
      if (heartbeatAcks_) {
        outputs.push_back({.connection = connection, .frame = HeartbeatAckPayload()});
      }
    } else if (op == 6) {
      Resume(connection, doc, outputs, logLines);
    }
  }
  changed_.notify_all();
  Log(logLines);
  return outputs;
}

void PlatformState::Identify(std::size_t connection, const JsonDocument& doc,
                             const GatewayFrame& frame, GatewayOutputs& outputs,
                             std::vector<std::string>& logLines) {
  const std::string name = "gateway connection " + std::to_string(connection);
  IdentifyRecord identify{.frame = frame,
                          .token = doc.GetText("d.token"),
                          .intents = doc.GetLong("d.intents"),
                          .accepted = Authorized(doc.GetText("d.token"))};
  // A wrong token closes the connection with 4004. The refused identify is still recorded, and no
  // session is made.
  if (!identify.accepted) {
    outputs.push_back({.connection = connection, .closeCode = kAuthenticationFailed});
    logLines.push_back(name + " refused: wrong token");
    identifies_.push_back(std::move(identify));
    return;
  }
  // Detaching first means the loop below also ends any session this connection held before.
  Detach(connection);
  // One bot: a session it left without a connection is one it gave up.
  for (auto& [id, session] : sessions_) {
    // Sessions still attached to another connection keep running.
    if (!session.ended && !session.connection) EndSession(id, "the bot identified anew", logLines);
  }
  identify.sessionId = ids_.Uuid();
  Session& session = sessions_[identify.sessionId];
  session.intents = identify.intents;
  // The new session starts at 1, which is the seq READY carries, and can be resumed from there.
  session.seq = 1;
  session.resumeFloor = session.seq;
  Attach(connection, identify.sessionId);
  outputs.push_back(
      {.connection = connection,
       .frame = ReadyPayload(session.seq, identify.sessionId, config_.botId, config_.botName)});
  logLines.push_back(name + " identified, intents " + std::to_string(identify.intents) +
                     ", session " + identify.sessionId);
  identifies_.push_back(std::move(identify));
}

void PlatformState::Resume(std::size_t connection, const JsonDocument& doc, GatewayOutputs& outputs,
                           std::vector<std::string>& logLines) {
  const std::string name = "gateway connection " + std::to_string(connection);
  ResumeRecord resume{.connection = connection,
                      .token = doc.GetText("d.token"),
                      .sessionId = doc.GetText("d.session_id")};
  // A missing or non-integer seq leaves resume.seq empty, which fails the checks below; the log
  // then shows the raw d.seq text.
  if (doc.TypeOf("d.seq") == JsonKind::kInteger) resume.seq = doc.GetLong("d.seq");
  const std::string asked = "session " + resume.sessionId + " from seq " +
                            (resume.seq ? std::to_string(*resume.seq) : doc.ToText("d.seq"));
  Session* session = LiveSession(resume.sessionId);
  // On a wrong token the connection is closed with 4004 and the session is not looked at.
  if (!Authorized(resume.token)) {
    outputs.push_back({.connection = connection, .closeCode = kAuthenticationFailed});
    logLines.push_back(name + " refused: wrong token on resume");
  } else if (session == nullptr || !resume.seq || *resume.seq < session->resumeFloor ||
             *resume.seq > session->seq) {
    Detach(connection);
    outputs.push_back({.connection = connection, .frame = InvalidSessionPayload(false)});
    logLines.push_back(name + " may not resume " + asked);
  } else {
    resume.accepted = true;
    // Another connection that holds the session is closed with 4009 and detached, so the session
    // moves to this connection.
    if (session->connection && *session->connection != connection) {
      const std::size_t previous = *session->connection;
      outputs.push_back({.connection = previous, .closeCode = kSessionTakenOver});
      Detach(previous);
      logLines.push_back("gateway connection " + std::to_string(previous) +
                         " lost its session to connection " + std::to_string(connection));
    }
    // Detaching this connection first frees any other session it held before it takes this one.
    Detach(connection);
    Attach(connection, resume.sessionId);
    std::size_t replayed = 0;
    // Frames after the asked seq are sent again in order. With seq 7 and a resume from 5, frames 6
    // and 7 go out and RESUMED takes seq 8.
    for (const auto& [seq, frame] : session->replay) {
      if (seq <= *resume.seq) continue;
      outputs.push_back({.connection = connection, .frame = frame});
      ++replayed;
    }
    outputs.push_back({.connection = connection, .frame = ResumedPayload(++session->seq)});
    logLines.push_back(name + " resumed " + asked + ", " + std::to_string(replayed) +
                       " dispatches replayed");
  }
  resumes_.push_back(std::move(resume));
}

PlatformState::Session* PlatformState::LiveSession(const std::string& id) {
  const auto found = sessions_.find(id);
  // Ended sessions stay in sessions_, so a null result covers both unknown and ended ids.
  return found == sessions_.end() || found->second.ended ? nullptr : &found->second;
}

void PlatformState::Detach(std::size_t connection) {
  // Only a session that still points at this connection loses its link; a session taken over by
  // another connection keeps the new link.
  if (IsIdentified(connection)) sessions_[connections_[connection].session].connection.reset();
  connections_[connection].session.clear();
}

void PlatformState::Attach(std::size_t connection, const std::string& sessionId) {
  // Keeps the link two-way: the connection names the session and the session points back at it,
  // which is what IsIdentified checks.
  connections_[connection].session = sessionId;
  sessions_[sessionId].connection = connection;
}

void PlatformState::EndSession(const std::string& id, std::string_view why,
                               std::vector<std::string>& logLines) {
  Session& session = sessions_[id];
  // Ending a session twice does nothing, so callers need not check first.
  if (session.ended) return;
  if (session.connection) connections_[*session.connection].session.clear();
  session.connection.reset();
  // With the replay cleared and ended set, LiveSession no longer returns the session, so later
  // resumes fail and Deliver skips it.
  session.replay.clear();
  session.ended = true;
  logLines.push_back("session " + id + " ended: " + std::string(why));
}

void PlatformState::ConnectionClosed(std::size_t connection) {
  {
    std::lock_guard lock(mutex_);
    // The connection keeps the name of its session, so dispatches aimed at it still find it.
    if (IsIdentified(connection)) sessions_[connections_[connection].session].connection.reset();
    // The session stays live, so Deliver keeps buffering its dispatches for a resume; on the
    // connection only open changes.
    connections_[connection].open = false;
  }
  changed_.notify_all();
  Log({"gateway connection " + std::to_string(connection) + " closed"});
}

GatewayOutputs PlatformState::Deliver(const PreparedEvent& event,
                                      std::optional<std::size_t> connection) {
  std::lock_guard lock(mutex_);
  std::string only;
  // With a connection given, only the session that connection names is served, even if the
  // connection has since closed. An unknown connection, or one with no session, gets nothing.
  if (connection) {
    const auto found = connections_.find(*connection);
    if (found == connections_.end() || found->second.session.empty()) return {};
    only = found->second.session;
  }
  GatewayOutputs outputs;
  for (auto& [id, session] : sessions_) {
    if (session.ended || (connection && id != only)) continue;
    const std::int64_t intent = RequiredIntent(event.type);
    if ((session.intents & intent) != intent) continue;
    // Each session numbers its dispatches on its own, so the same event can carry different s
    // values in different sessions.
    ++session.seq;
    std::string frame = DispatchPayload(session.seq, event.type, event.eventId, event.data);
    // A session with no connection still gets the frame in its replay buffer, ready for a resume.
    if (session.connection) outputs.push_back({.connection = *session.connection, .frame = frame});
    session.replay.emplace_back(session.seq, std::move(frame));
    // Trimming raises resumeFloor to the seq of each frame dropped. With replayLimit 2, a buffer
    // of 3 and 4 and a new frame 5, frame 3 is dropped and the floor becomes 3; a resume from 3
    // still finds 4 and 5.
    while (session.replay.size() > config_.replayLimit) {
      session.resumeFloor = session.replay.front().first;
      session.replay.pop_front();
    }
  }
  return outputs;
}

GatewayOutputs PlatformState::RequestReconnect(std::optional<std::size_t> connection) {
  GatewayOutputs outputs;
  std::vector<std::string> logLines;
  {
    std::lock_guard lock(mutex_);
    // Only op 7 is sent; sessions and connections are left as they are. Without a connection this
    // reaches every open identified connection; with one it reaches that connection if it is open.
    for (const std::size_t target : TargetConnections(connection, true)) {
      outputs.push_back({.connection = target, .frame = ReconnectPayload()});
      logLines.push_back("gateway connection " + std::to_string(target) + " asked to reconnect");
    }
  }
  Log(logLines);
  return outputs;
}

GatewayOutputs PlatformState::InvalidateSession(bool resumable,
                                                std::optional<std::size_t> connection) {
  GatewayOutputs outputs;
  std::vector<std::string> logLines;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> invalid;
    // A single connection gets op 9 only if it is open, and its session is invalidated only if
    // that session is still live.
    if (connection) {
      const auto found = connections_.find(*connection);
      if (found != connections_.end() && found->second.open) {
        outputs.push_back({.connection = *connection, .frame = InvalidSessionPayload(resumable)});
        if (LiveSession(found->second.session) != nullptr) invalid.push_back(found->second.session);
      }
    } else {
      // For all sessions, every live one is invalidated, but only attached ones are sent op 9.
      for (const auto& [id, session] : sessions_) {
        if (session.ended) continue;
        if (session.connection) {
          outputs.push_back(
              {.connection = *session.connection, .frame = InvalidSessionPayload(resumable)});
        }
        invalid.push_back(id);
      }
    }
    for (const auto& id : invalid) {
      // A resumable invalidation ends nothing, so the bot may still resume; otherwise each listed
      // session is ended.
      if (!resumable) EndSession(id, "invalidated", logLines);
    }
    for (const auto& output : outputs) {
      logLines.push_back("gateway connection " + std::to_string(output.connection) +
                         " told its session is invalid" + (resumable ? " but resumable" : ""));
    }
  }
  changed_.notify_all();
  Log(logLines);
  return outputs;
}

GatewayOutputs PlatformState::CloseConnections(std::uint16_t code,
                                               std::optional<std::size_t> connection) {
  GatewayOutputs outputs;
  std::vector<std::string> logLines;
  {
    std::lock_guard lock(mutex_);
    for (const std::size_t target : TargetConnections(connection, false)) {
      outputs.push_back({.connection = target, .closeCode = code});
      // Close codes 4006 and 4007 also end the session behind the connection, so it can no longer
      // be resumed; other codes leave it resumable. The connection's open flag is not changed
      // here.
      if ((code == kSessionInvalid || code == kSeqInvalid) && IsIdentified(target)) {
        EndSession(connections_[target].session, "closed with " + std::to_string(code), logLines);
      }
    }
  }
  changed_.notify_all();
  Log(logLines);
  return outputs;
}

void PlatformState::SetHeartbeatAcks(bool on) {
  std::lock_guard lock(mutex_);
  heartbeatAcks_ = on;
}

std::vector<std::size_t> PlatformState::TargetConnections(std::optional<std::size_t> connection,
                                                          bool identified) const {
  std::vector<std::size_t> targets;
  for (const auto& [id, state] : connections_) {
    if (connection && id != *connection) continue;
    const bool wanted = connection || !identified || IsIdentified(id);
    if (state.open && wanted) targets.push_back(id);
  }
  return targets;
}

bool PlatformState::IsIdentified(std::size_t connection) const {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return false;
  const auto session = sessions_.find(found->second.session);
  // True only while the named session points back at this connection. After ConnectionClosed the
  // name remains, but this returns false.
  return session != sessions_.end() && session->second.connection == connection;
}

std::vector<std::size_t> PlatformState::IdentifiedConnections() const {
  std::lock_guard lock(mutex_);
  std::vector<std::size_t> ids;
  for (const auto& [id, session] : sessions_) {
    if (session.connection) ids.push_back(*session.connection);
  }
  // The ids are sorted because sessions_ is walked session by session, not in connection order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::size_t PlatformState::OpenConnectionCount() const {
  std::lock_guard lock(mutex_);
  return CountConnections(false);
}

std::size_t PlatformState::IdentifiedConnectionCount() const {
  std::lock_guard lock(mutex_);
  return CountConnections(true);
}

std::size_t PlatformState::CountConnections(bool identified) const {
  // Called with the mutex held. The identified count is the number of sessions with a connection;
  // the open count is the number of connections still open.
  if (identified) {
    return std::count_if(sessions_.begin(), sessions_.end(),
                         [](const auto& entry) { return entry.second.connection.has_value(); });
  }
  return std::count_if(connections_.begin(), connections_.end(),
                       [](const auto& entry) { return entry.second.open; });
}

PreparedEvent PlatformState::PrepareMessage(InjectedMessage message) {
  std::lock_guard lock(mutex_);
  // Event types the SceneBook handles are prepared entirely by it.
  if (SceneBook::Handles(message.eventType)) return scenes_.Prepare(std::move(message));
  // Defaults are filled in this order: the first channel of the first guild, then that channel's
  // guild, then the first guild.
  if (message.channelId.empty() && !guilds_.empty() && !guilds_.front().channels.empty()) {
    message.channelId = guilds_.front().channels.front().id;
  }
  if (message.guildId.empty()) {
    message.guildId = GuildOfChannel(message.channelId);
    if (message.guildId.empty() && !guilds_.empty()) message.guildId = guilds_.front().id;
  }
  // A channel the configuration does not know is tied to the message's guild, so the bot's later
  // posts and deletions there are accepted.
  if (GuildOfChannel(message.channelId).empty()) {
    channelGuilds_[message.channelId] = message.guildId;
  }
  // The member found for the author supplies joined_at and roles for the event.
  const SimMember member = ResolveAuthor(FindGuild(message.guildId), message);
  if (message.messageId.empty()) message.messageId = ids_.GuildMessageId();

  // Recording the channel lets the bot delete this injected message there.
  messageChannels_[message.messageId] = message.channelId;
  // Each channel counts its messages from 1 on its own.
  const std::int64_t seq = ++channelSeq_[message.channelId];
  // Preparing sends nothing; the event goes out only when it is passed to Deliver.
  PreparedEvent event{.messageId = message.messageId,
                      .type = message.eventType,
                      .eventId = message.eventType + ":" + ids_.Uuid()};
  event.data = MessageData({.message = std::move(message),
                            .joinedAt = member.joinedAt,
                            .roles = member.roles,
                            .seq = seq,
                            .timestamp = PlatformTimestamp()});
  return event;
}

PreparedEvent PlatformState::PrepareEvent(std::string_view type, std::string_view data) {
  std::lock_guard lock(mutex_);
  // data is passed through unchanged and must already be JSON, because DispatchPayload inserts it
  // raw.
  return {.type = std::string(type),
          .eventId = std::string(type) + ":" + ids_.Uuid(),
          .data = std::string(data)};
}

// ---- Records --------------------------------------------------------------------------------

std::vector<RecordedRequest> PlatformState::Requests() const {
  // Each record getter returns a copy taken under the lock.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<GatewayFrame> PlatformState::ReceivedFrames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<IdentifyRecord> PlatformState::Identifies() const {
  std::lock_guard lock(mutex_);
  return identifies_;
}

std::vector<HeartbeatRecord> PlatformState::Heartbeats() const {
  std::lock_guard lock(mutex_);
  return heartbeats_;
}

std::vector<ResumeRecord> PlatformState::Resumes() const {
  std::lock_guard lock(mutex_);
  return resumes_;
}

std::vector<PostRecord> PlatformState::Posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

std::vector<MuteRecord> PlatformState::Mutes() const {
  std::lock_guard lock(mutex_);
  return mutes_;
}

std::vector<DeleteRecord> PlatformState::Deletions() const {
  std::lock_guard lock(mutex_);
  return deletions_;
}

std::vector<UploadRecord> PlatformState::Uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

bool PlatformState::AgeMessage(std::string_view messageId, std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  // Forwards to the SceneBook while holding the lock.
  return scenes_.Age(messageId, by);
}

template <class T>
std::optional<std::vector<T>> PlatformState::WaitForRecords(
    const std::vector<T>& records, std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // Checks again each time changed_ is notified, until the list holds at least count records. It
  // returns a copy of the whole list, which may be longer than count, or nullopt once the deadline
  // passes.
  if (!changed_.wait_for(lock, deadline, [&] { return records.size() >= count; })) {
    return std::nullopt;
  }
  return records;
}

std::optional<std::vector<RecordedRequest>> PlatformState::WaitForRequests(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return WaitForRecords(requests_, count, deadline);
}

std::optional<std::vector<IdentifyRecord>> PlatformState::WaitForIdentify(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return WaitForRecords(identifies_, count, deadline);
}

std::optional<std::vector<HeartbeatRecord>> PlatformState::WaitForHeartbeats(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return WaitForRecords(heartbeats_, count, deadline);
}

std::optional<std::vector<ResumeRecord>> PlatformState::WaitForResumes(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return WaitForRecords(resumes_, count, deadline);
}

std::optional<std::vector<PostRecord>> PlatformState::WaitForPost(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return WaitForRecords(posts_, count, deadline);
}

std::optional<std::vector<MuteRecord>> PlatformState::WaitForMutes(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return WaitForRecords(mutes_, count, deadline);
}

std::optional<std::vector<DeleteRecord>> PlatformState::WaitForDeletions(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return WaitForRecords(deletions_, count, deadline);
}

std::optional<std::vector<UploadRecord>> PlatformState::WaitForUploads(
    std::size_t count, std::chrono::milliseconds deadline) const {
  return WaitForRecords(uploads_, count, deadline);
}

std::optional<std::vector<PostRecord>> PlatformState::WaitForScenePosts(
    std::string_view scene, std::size_t count, std::chrono::milliseconds deadline) const {
  std::vector<PostRecord> found;
  // The filter runs again on every wake-up, so found holds only this scene's posts as they stood
  // when the wait ended.
  const auto collect = [&] {
    found.clear();
    for (const auto& post : posts_) {
      if (post.scene == scene) found.push_back(post);
    }
    return found.size() >= count;
  };
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, deadline, collect)) return std::nullopt;
  return found;
}

bool PlatformState::WaitForConnections(std::size_t count, bool identified,
                                       std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // The count must equal count exactly, so waiting for 0 identified connections works after they
  // close.
  return changed_.wait_for(lock, deadline, [&] { return CountConnections(identified) == count; });
}

// ---- Helpers --------------------------------------------------------------------------------

void PlatformState::Log(const std::vector<std::string>& lines) const {
  // Without a log callback the lines are dropped.
  if (!config_.log) return;
  for (const auto& line : lines) config_.log(line);
}

}  // namespace guild::sim
