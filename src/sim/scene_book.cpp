/*
 * Simulates the chats outside guild channels: guild DMs, groups and one-to-one. Prepare fills in
 * defaults for an injected user message, builds its dispatch and records it in received_ under its
 * message id. PostDm and PostV2 then accept a bot's post only through CheckReply, which requires
 * that record, a matching chat and an arrival still within the scene's window. PostV2 also applies
 * CheckV2Body and the per-message msg_seq and reply-count limits. Upload issues file_info tokens
 * into fileInfos_, tied to one chat, and CheckV2Body requires such a token for msg_type 7. DmOf
 * backs both OpenDm and injected DMs, so a message must be prepared before any reply to it can
 * succeed.
 */
#include "sim/scene_book.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "http/url_encoding.h"
#include "json/json_document.h"
#include "sim/platform_errors.h"
#include "sim/platform_json.h"
#include "sim/post_body.h"
#include "sim/scene_json.h"

namespace guild::sim {
namespace {

using namespace errors;
using Clock = std::chrono::steady_clock;

// The lifetime announced for a file_info; the simulator keeps every one usable.
constexpr std::int64_t kFileInfoTtl = 3600;

HttpReply Refused(int status, int code, std::string_view why) {
  return {.status = status, .body = ErrorBody(code, why)};
}

// Zero-pads to at least six digits: 42 gives "000042". Larger numbers keep every digit, because
// the buffer holds any 32-bit value.
std::string Padded(std::uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%06u", number);
  return text;
}

// How a chat is named in the log.
std::string ChatName(std::string_view scene, std::string_view target) {
  // Any scene other than "dm" and "group" is logged as a user, which covers "c2c".
  const std::string_view kind = scene == "dm" ? "DM guild " : scene == "group" ? "group " : "user ";
  return std::string(kind) + std::string(target);
}

void LogPost(const PostRecord& post, std::vector<std::string>& logLines) {
  std::string line = "bot → " + ChatName(post.scene, post.target);
  // The status and error code appear only for refused posts.
  if (post.status != 200) {
    line += " (refused " + std::to_string(post.status) + ", code " +
            std::to_string(post.errorCode) + ")";
  }
  line += ": " + post.Field("content").value_or("");
  if (const auto image = post.Field("image"); image && !image->empty()) {
    line += " [image " + *image + "]";
  }
  // The media tag is added only when the media field parses as JSON and its file_info is
  // non-empty.
  if (JsonDocument media; media.Parse(post.Field("media").value_or(""), true)) {
    if (const std::string info = media.GetText("file_info"); !info.empty()) line += " [media]";
  }
  for (const auto& part : post.parts) {
    if (!part.filename.empty()) {
      line += " [file " + part.filename + ", " + std::to_string(part.bytes.size()) + " bytes]";
    }
  }
  logLines.push_back(std::move(line));
}

void LogUpload(const UploadRecord& upload, std::vector<std::string>& logLines) {
  // Slot 0 is the fallback for types outside 1 to 4: file_type 7 logs as "file", and 2 logs as
  // "video".
  static constexpr std::string_view kKinds[] = {"file", "image", "video", "voice", "file"};
  const bool named = upload.fileType >= 1 && upload.fileType <= 4;
  std::string line = "bot uploads " + std::string(kKinds[named ? upload.fileType : 0]) + " for " +
                     ChatName(upload.scene, upload.target);
  if (upload.status != 200) line += " (refused " + std::to_string(upload.status) + ")";
  // A URL upload shows the URL, and an inline upload shows the decoded size, which stays at its
  // default when decoding failed.
  line += upload.url.empty() ? ": " + std::to_string(upload.fileDataBytes) + " bytes"
                             : ": " + upload.url;
  logLines.push_back(std::move(line));
}

void Finish(PostRecord& post, const HttpReply& reply, std::vector<std::string>& logLines) {
  post.status = reply.status;
  // The code is read back from the reply body, so the record shows 0 whenever the body has no
  // integer "code".
  post.errorCode = ErrorCodeOf(reply.body);
  LogPost(post, logLines);
}

std::string PathOf(const RecordedRequest& request) {
  // Drops the query: "/dms/5/messages?a=1" becomes "/dms/5/messages". Without a '?', find gives
  // npos and the whole target is kept.
  return request.target.substr(0, request.target.find('?'));
}

}  // namespace

SimMember ResolveAuthor(SimGuild* guild, InjectedMessage& message) {
  if (message.authorId.empty()) {
    // The fixed id is kept when there is no guild or when every member is a bot.
    message.authorId = "144115218677563300";
    if (guild != nullptr) {
      const auto user = std::find_if(guild->members.begin(), guild->members.end(),
                                     [](const SimMember& member) { return !member.bot; });
      if (user != guild->members.end()) message.authorId = user->id;
    }
  }
  SimMember member{
      .id = message.authorId, .username = message.authorName, .avatar = message.avatar};
  if (guild != nullptr) {
    const auto known = std::find_if(guild->members.begin(), guild->members.end(),
                                    [&](const SimMember& m) { return m.id == message.authorId; });
    if (known != guild->members.end()) {
      // A listed member is returned as the guild lists it, while a name or avatar already on the
      // message is kept in the message.
      member = *known;
    } else {
      if (member.username.empty()) member.username = "用户" + message.authorId;
      // Appending the member means the next message from this id finds it as known.
      guild->members.push_back(member);
    }
  }
  if (message.authorName.empty()) message.authorName = member.username;
  if (message.avatar.empty()) message.avatar = member.avatar;
  return member;
}

// Groups and one-to-one users are copied from the config, so the ones added later never change it.
// The config itself is held by reference and must outlive the book.
SceneBook::SceneBook(const SimulatorConfig& config, IdSource& ids, std::vector<SimGuild>& guilds)
    : config_(config),
      ids_(ids),
      guilds_(guilds),
      groups_(config.groups),
      c2cOpenids_(config.c2cOpenids) {}

bool SceneBook::Handles(std::string_view eventType) {
  return eventType == "DIRECT_MESSAGE_CREATE" || eventType == "GROUP_AT_MESSAGE_CREATE" ||
         eventType == "GROUP_MESSAGE_CREATE" || eventType == "C2C_MESSAGE_CREATE";
}

// ---- Messages from users --------------------------------------------------------------------

PreparedEvent SceneBook::Prepare(InjectedMessage message) {
  PreparedEvent event{.type = message.eventType, .eventId = message.eventType + ":" + ids_.Uuid()};
  Received received{.arrived = Clock::now()};
  // Every type other than DM and C2C is treated as a group, which covers both group event types.
  if (message.eventType == "DIRECT_MESSAGE_CREATE") {
    event.data = DirectData(message);
    received.scene = "dm";
    received.target = message.guildId;
  } else if (message.eventType == "C2C_MESSAGE_CREATE") {
    event.data = C2cData(message);
    received.scene = "c2c";
    received.target = message.authorId;
  } else {
    event.data = GroupData(message);
    received.scene = "group";
    received.target = message.groupOpenid;
  }
  event.messageId = message.messageId;
  // The data builders above have already filled messageId, so this runs after them. Preparing an
  // id a second time replaces its record and resets its reply count and seqs.
  received_[message.messageId] = std::move(received);
  return event;
}

std::string SceneBook::DirectData(InjectedMessage& message) {
  // With no guilds, srcGuildId stays empty and the session is keyed on the empty source.
  if (message.srcGuildId.empty() && !guilds_.empty()) message.srcGuildId = guilds_.front().id;
  const SimMember member = ResolveAuthor(FindGuild(message.srcGuildId), message);
  DmSession& dm = DmOf(message.authorId, message.srcGuildId);
  // guildId is overwritten with the DM guild id, which Prepare then records as the target. PostDm
  // is addressed by that same id.
  message.guildId = dm.guildId;
  message.channelId = dm.channelId;
  if (message.messageId.empty()) message.messageId = ids_.GuildMessageId();
  // The counter is incremented before use, so a session's first message gets seq 1.
  return DirectMessageData({.message = message,
                            .joinedAt = member.joinedAt,
                            .seq = ++dm.seq,
                            .timestamp = PlatformTimestamp()});
}

std::string SceneBook::GroupData(InjectedMessage& message) {
  if (message.groupOpenid.empty()) {
    message.groupOpenid = groups_.empty() ? NewOpenid() : groups_.front().openid;
  }
  SimGroup* group = FindGroup(message.groupOpenid);
  // An unknown openid becomes a new group, so later posts to it pass KnownTarget.
  if (group == nullptr) group = &groups_.emplace_back(SimGroup{.openid = message.groupOpenid});
  auto& members = group->memberOpenids;
  if (message.authorId.empty()) {
    message.authorId = members.empty() ? NewOpenid() : members.front();
  }
  // Each author is listed once, however many messages they send.
  if (std::find(members.begin(), members.end(), message.authorId) == members.end()) {
    members.push_back(message.authorId);
  }
  if (message.messageId.empty()) message.messageId = ids_.SceneMessageId();
  return GroupMessageData(message, PlatformTimestamp());
}

std::string SceneBook::C2cData(InjectedMessage& message) {
  if (message.authorId.empty()) {
    message.authorId = c2cOpenids_.empty() ? NewOpenid() : c2cOpenids_.front();
  }
  // A new user is added here so that replies to them pass KnownTarget.
  if (!KnownTarget("c2c", message.authorId)) c2cOpenids_.push_back(message.authorId);
  if (message.messageId.empty()) message.messageId = ids_.SceneMessageId();
  return C2cMessageData(message, PlatformTimestamp());
}

SceneBook::DmSession& SceneBook::DmOf(const std::string& userId, const std::string& srcGuildId) {
  // try_emplace inserts only for a new (user, source guild) pair, and the same pair always gets
  // the same session back.
  auto [entry, made] = dmGuilds_.try_emplace({userId, srcGuildId});
  if (made) {
    // A fresh guild for each user and source guild, shaped like guild ids.
    DmSession dm{.guildId = "5" + ids_.Decimal(12) + Padded(ids_.Next()),
                 .channelId = "6" + ids_.Decimal(5) + Padded(ids_.Next()),
                 .createTime = static_cast<std::int64_t>(std::time(nullptr))};
    // The pair maps to the DM guild id, and the session lives in dms_ under that id, so at() below
    // always finds it.
    entry->second = dm.guildId;
    dms_[dm.guildId] = std::move(dm);
  }
  return dms_.at(entry->second);
}

bool SceneBook::Age(std::string_view messageId, std::chrono::milliseconds by) {
  const auto found = received_.find(std::string(messageId));
  if (found == received_.end()) return false;
  // Only the arrival time changes, with replies and seqs kept. With a 5-minute window, aging a
  // message by 6 minutes makes the next CheckReply refuse it as expired.
  found->second.arrived -= by;
  return true;
}

// ---- REST -----------------------------------------------------------------------------------

HttpReply SceneBook::OpenDm(const RecordedRequest& request, std::vector<std::string>& logLines) {
  JsonDocument doc;
  const bool parsed = ParseClientJson(request.body, doc);
  const std::string user = doc.GetText("recipient_id");
  const std::string source = doc.GetText("source_guild_id");
  SimGuild* guild = FindGuild(source);
  HttpReply reply;
  // The checks run in order: the body first, then the guild, then membership, and the first
  // failure decides the status.
  if (!parsed || user.empty() || source.empty()) {
    reply = Refused(400, kInvalidBody, "recipient_id and source_guild_id required");
  } else if (guild == nullptr) {
    reply = Refused(404, kUnknownGuild, "unknown guild");
  } else if (std::none_of(guild->members.begin(), guild->members.end(),
                          [&](const SimMember& member) { return member.id == user; })) {
    reply = Refused(404, kUnknownMember, "unknown member");
  } else {
    // This is the same session DirectData uses for the pair, so later injected DMs from this user
    // land in it.
    const DmSession& dm = DmOf(user, source);
    reply.body = DmSessionJson(dm.guildId, dm.channelId, dm.createTime);
    logLines.push_back("DM session with " + user + " of guild " + source + ": DM guild " +
                       dm.guildId + ", channel " + dm.channelId);
    // The early return keeps the success path out of the refusal log line below.
    return reply;
  }
  logLines.push_back("refused a DM session with \"" + user + "\" of guild \"" + source +
                     "\": " + std::to_string(reply.status));
  return reply;
}

Answered<PostRecord> SceneBook::PostDm(std::string_view dmGuildId, const RecordedRequest& request,
                                       std::vector<std::string>& logLines) {
  Answered<PostRecord> answered;
  PostRecord& post = answered.record;
  post.guildId = std::string(dmGuildId);
  post.scene = "dm";
  // The target is the DM guild id, matching what Prepare recorded for injected DMs.
  post.target = post.guildId;
  post.path = PathOf(request);
  const bool parsed = ReadMessageBody(request, post);
  const auto dm = dms_.find(post.guildId);
  if (dm != dms_.end()) post.channelId = dm->second.channelId;

  std::optional<HttpReply> refusal;
  // An unknown DM guild is refused with 404 before the body is judged.
  if (dm == dms_.end()) {
    refusal = Refused(404, kUnknownGuild, "unknown guild");
  } else if (!parsed) {
    refusal = Refused(400, kInvalidBody, "invalid request body");
  } else if (!HasMessage(post)) {
    refusal = Refused(400, kEmptyMessage, "message is empty");
  } else {
    // DMs are checked only for msg_id and the reply window, with no msg_seq or reply-count limit.
    refusal = CheckReply("dm", post.target, post.Field("msg_id").value_or(""));
  }
  if (refusal) {
    answered.reply = std::move(*refusal);
  } else {
    post.messageId = ids_.GuildMessageId();
    const std::string content = post.Field("content").value_or("");
    answered.reply.body = BotMessageJson({.id = post.messageId,
                                          .channelId = post.channelId,
                                          .guildId = post.guildId,
                                          .content = content,
                                          .botId = config_.botId,
                                          .botName = config_.botName,
                                          .direct = true});
  }
  Finish(post, answered.reply, logLines);
  return answered;
}

Answered<PostRecord> SceneBook::PostV2(std::string_view scene, std::string_view target,
                                       const RecordedRequest& request,
                                       std::vector<std::string>& logLines) {
  Answered<PostRecord> answered;
  PostRecord& post = answered.record;
  // Only JSON is read here, so a body that is not a JSON object is refused as invalid.
  post.contentType = request.Header("Content-Type").value_or("");
  post.rawBody = request.body;
  post.scene = std::string(scene);
  post.target = std::string(target);
  post.path = PathOf(request);
  JsonDocument body;
  const bool parsed = ParseClientJson(request.body, body);
  if (parsed) post.fields = ObjectFields(body);
  post.referenceId = body.GetText("message_reference.message_id");
  const std::string msgId = body.GetText("msg_id");
  // A missing msg_seq counts as 1, so a second post to the same msg_id without msg_seq is refused
  // as a duplicate.
  const std::int64_t msgSeq = body.Exists("msg_seq") ? body.GetLong("msg_seq") : 1;

  std::optional<HttpReply> refusal;
  if (!KnownTarget(scene, target)) {
    refusal = scene == "group" ? Refused(404, kUnknownGuild, "unknown group")
                               : Refused(404, kUnknownMember, "unknown user");
  } else if (!parsed) {
    refusal = Refused(400, kInvalidBody, "invalid request body");
  } else if (!(refusal = CheckV2Body(scene, target, body)) &&
             !(refusal = CheckReply(scene, target, msgId))) {
    // CheckReply has just confirmed that msgId is in received_.
    const Received& received = received_.at(msgId);
    if (received.seqs.contains(msgSeq)) {
      refusal = Refused(400, kDuplicateMsgSeq, "duplicate msg_seq: message dropped");
    } else if (received.replies >= config_.repliesPerMessage) {
      refusal = Refused(400, kReplyLimit, "msg_id has been replied to as often as allowed");
    }
  }
  if (refusal) {
    answered.reply = std::move(*refusal);
  } else {
    // Seqs and counts change only on success, so refused posts use up neither.
    Received& received = received_.at(msgId);
    received.seqs.insert(msgSeq);
    ++received.replies;
    post.messageId = ids_.SceneMessageId();
    answered.reply.body = SentJson(post.messageId, PlatformTimestamp());
  }
  Finish(post, answered.reply, logLines);
  return answered;
}

std::optional<HttpReply> SceneBook::CheckV2Body(std::string_view scene, std::string_view target,
                                                const JsonDocument& body) const {
  const auto kind = [&](std::string_view path) { return body.TypeOf(path); };
  const auto invalid = [](std::string_view why) { return Refused(400, kInvalidBody, why); };
  // An absent msg_type is allowed and is treated as 0 below.
  if (kind("msg_type") != JsonKind::kNone && kind("msg_type") != JsonKind::kInteger) {
    return invalid("msg_type must be an integer");
  }
  // Zero and negative seqs are refused, as is any non-integer.
  if (kind("msg_seq") != JsonKind::kNone &&
      (kind("msg_seq") != JsonKind::kInteger || body.GetLong("msg_seq") < 1)) {
    return invalid("msg_seq must be a positive integer");
  }
  const std::int64_t type = body.Exists("msg_type") ? body.GetLong("msg_type") : 0;
  const bool hasContent = !body.GetText("content").empty();
  const auto needs = [&](std::string_view member) -> std::optional<HttpReply> {
    // The member must be a JSON object, so a markdown given as a string is refused.
    if (kind(member) == JsonKind::kObject) return std::nullopt;
    return Refused(400, kEmptyMessage, std::string(member) + " required for this msg_type");
  };
  switch (type) {
    case 0:
      if (hasContent) return std::nullopt;
      return Refused(400, kEmptyMessage, "message is empty");
    case 2:
      return needs("markdown");
    case 3:
      return needs("ark");
    case 4:
      return needs("embed");
    // The checks run in order: file_info present, then content non-empty, then the token uploaded
    // for this exact scene and target. A token from group A used in group B gets kMediaRefused.
    case 7: {
      const std::string info = body.GetText("media.file_info");
      if (info.empty()) return invalid("media.file_info required");
      if (!hasContent) return Refused(400, kEmptyMessage, "content must not be empty");
      const auto found = fileInfos_.find(info);
      if (found == fileInfos_.end() || found->second.first != scene ||
          found->second.second != target) {
        return Refused(400, kMediaRefused, "file_info was not uploaded for this chat");
      }
      return std::nullopt;
    }
    // Types such as 1, 5 and 6 are refused.
    default:
      return invalid("msg_type must be 0, 2, 3, 4 or 7");
  }
}

std::optional<HttpReply> SceneBook::CheckReply(std::string_view scene, std::string_view target,
                                               const std::string& msgId) const {
  if (msgId.empty()) {
    return Refused(400, kProactiveRefused, "proactive messages not permitted: msg_id required");
  }
  const auto found = received_.find(msgId);
  // A message's id answers only the chat it came from, so a group message cannot be replied to
  // through the one-to-one path.
  if (found == received_.end() || found->second.scene != scene || found->second.target != target) {
    return Refused(400, kInvalidMsgId, "msg_id invalid");
  }
  // The comparison is strict, so a reply exactly at the window's end still passes.
  if (Clock::now() - found->second.arrived > Window(scene)) {
    return Refused(400, kReplyExpired, "msg_id expired");
  }
  return std::nullopt;
}

Answered<UploadRecord> SceneBook::Upload(std::string_view scene, std::string_view target,
                                         const RecordedRequest& request,
                                         std::vector<std::string>& logLines) {
  Answered<UploadRecord> answered;
  UploadRecord& upload = answered.record;
  upload = {.scene = std::string(scene), .target = std::string(target), .rawBody = request.body};
  JsonDocument body;
  const bool parsed = ParseClientJson(request.body, body);
  // A non-integer file_type leaves the default, which the range check below refuses.
  if (body.TypeOf("file_type") == JsonKind::kInteger) upload.fileType = body.GetLong("file_type");
  upload.url = body.GetText("url");
  const std::string data = body.GetText("file_data");
  const auto decoded = Base64Decode(data);
  if (decoded) upload.fileDataBytes = decoded->size();
  upload.srvSendMsg =
      body.TypeOf("srv_send_msg") == JsonKind::kBoolean && body.GetBool("srv_send_msg");

  HttpReply& reply = answered.reply;
  if (!KnownTarget(scene, target)) {
    reply = scene == "group" ? Refused(404, kUnknownGuild, "unknown group")
                             : Refused(404, kUnknownMember, "unknown user");
  } else if (!parsed) {
    reply = Refused(400, kInvalidBody, "invalid request body");
  } else if (upload.fileType < 1 || upload.fileType > 4) {
    reply = Refused(400, kInvalidBody, "file_type must be 1, 2, 3 or 4");
  } else if (upload.url.empty() == data.empty()) {
    reply = Refused(400, kInvalidBody, "either url or file_data required");
  } else if (!data.empty() && (!decoded || decoded->empty())) {
    reply = Refused(400, kInvalidBody, "file_data must be base64");
  } else if (upload.srvSendMsg) {
    // Sending it at once would be a message nobody asked for.
    reply = Refused(400, kProactiveRefused, "proactive messages not permitted: srv_send_msg");
  } else {
    // The token is stored with its chat, and nothing removes it, so it stays usable beyond the
    // announced lifetime.
    upload.fileInfo = ids_.Hex(96);
    fileInfos_[upload.fileInfo] = {upload.scene, upload.target};
    reply.body = UploadedJson(ids_.Uuid(), upload.fileInfo, kFileInfoTtl);
  }
  upload.status = reply.status;
  upload.errorCode = ErrorCodeOf(reply.body);

  LogUpload(upload, logLines);
  return answered;
}

// ---- Lookups --------------------------------------------------------------------------------

SimGuild* SceneBook::FindGuild(std::string_view id) {
  const auto found = std::find_if(guilds_.begin(), guilds_.end(),
                                  [&](const SimGuild& guild) { return guild.id == id; });
  // The pointer is into guilds_ and is invalidated if that vector grows.
  return found == guilds_.end() ? nullptr : &*found;
}

SimGroup* SceneBook::FindGroup(std::string_view openid) {
  const auto found = std::find_if(groups_.begin(), groups_.end(),
                                  [&](const SimGroup& group) { return group.openid == openid; });
  // The pointer is invalidated when groups_ grows, as GroupData's emplace_back can make it.
  return found == groups_.end() ? nullptr : &*found;
}

bool SceneBook::KnownTarget(std::string_view scene, std::string_view target) {
  if (scene == "group") return FindGroup(target) != nullptr;
  // Any scene other than "group" is looked up among the one-to-one openids.
  return std::find(c2cOpenids_.begin(), c2cOpenids_.end(), target) != c2cOpenids_.end();
}

std::string SceneBook::NewOpenid() {
  // The id is 32 hex characters, upper-cased so all new openids share one case.
  std::string openid = ids_.Hex(32);
  std::transform(openid.begin(), openid.end(), openid.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  return openid;
}

std::chrono::milliseconds SceneBook::Window(std::string_view scene) const {
  if (scene == "dm") return config_.dmReplyWindow;
  if (scene == "group") return config_.groupReplyWindow;
  // Any scene other than dm and group gets the one-to-one window.
  return config_.c2cReplyWindow;
}

}  // namespace guild::sim
