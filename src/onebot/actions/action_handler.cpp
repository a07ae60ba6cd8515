/*
 * Reads each OneBot action frame, routes it, carries it out against the guild or chat, and sends
 * the response envelope back on the link it came from. HandleAction either runs the work inline or
 * reads the request once and submits it to the ActionPool under an ordering key, together with a
 * timeout callback that answers "timeout" with the request's echo. Respond is the shared path: it
 * reads the request, passes it through Carry (id mapping, chat routing, target resolution, send
 * rewriting, Dispatch), then builds the envelope and sends it unless the pool's timeout already
 * answered. Each Dispatch branch chooses whether and when the answer is logged.
 */
#include "onebot/actions/action_handler.h"

#include <exception>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/console.h"
#include "onebot/actions/action_reply.h"
#include "onebot/actions/action_request.h"
#include "onebot/actions/action_target.h"
#include "onebot/actions/chat_send.h"
#include "onebot/actions/id_params.h"
#include "onebot/actions/info_actions.h"
#include "onebot/actions/member_actions.h"
#include "onebot/actions/memory_actions.h"
#include "onebot/actions/message_segments.h"
#include "onebot/actions/mute_actions.h"
#include "onebot/actions/send_message.h"
#include "util/unicode.h"

namespace guild {
namespace {

// When the answer is written to the console.
enum class AnswerLog { kNone, kBeforeSend, kAfterSend, kIfSent };

// One action's outcome plus how to log it; the default kNone leaves most answers unlogged.
struct Answer {
  ActionReply reply;
  std::string logPrefix = {};
  AnswerLog log = AnswerLog::kNone;
};

// Segment-array messages render voice as a bare file; everything else uses the record code.
std::string RenderedMessage(const ActionRequest& request) {
  const bool array = IsSegmentArray(request.document);
  return RenderMessage(request.document, array ? VoiceForm::kBareFile : VoiceForm::kRecordCode);
}

// These five actions fail with kRetcodeNotForThisChat when aimed at a QQ group id.
bool IsGuildOnlyGroupAction(const std::string& action) {
  return action == "set_group_ban" || action == "set_group_whole_ban" ||
         action == "get_group_member_list" || action == "get_group_member_info" ||
         action == "get_group_info";
}

// QQ groups, one-to-one chats and guild direct messages take roads of their own; nullopt
// for an action that is about a guild channel.
std::optional<Answer> CarryForChat(const ActionContext& context, const ActionRequest& request) {
  const std::string& action = request.action;
  const JsonDocument& document = request.document;
  const std::string groupId = document.GetText("params.group_id");
  const std::string userId = document.GetText("params.user_id");
  const std::string messageType = document.GetText("params.message_type");
  const bool sendMsg = action == "send_msg";
  // A group id that is a known group or looks like an openid takes the group road: send_group_msg,
  // or send_msg of any type but "private".
  if (context.chats.IsGroup(groupId) || LooksLikeOpenid(groupId)) {
    if (action == "send_group_msg" || (sendMsg && messageType != "private")) {
      return Answer{SendGroupChatMessage(context, groupId, RenderedMessage(request))};
    }
    // Other actions on such an id are not rejected here; they fall through to the private check
    // and then to the guild path.
    if (IsGuildOnlyGroupAction(action)) {
      return Answer{ActionReply::Failed("QQ groups do not offer " + action + " to bots",
                                        kRetcodeNotForThisChat)};
    }
  }
  // Private also covers a send_msg with no type, group or channel but a user, e.g. params
  // {"user_id":"5","message":"hi"}.
  const bool toPrivate =
      action == "send_private_msg" ||
      (sendMsg && (messageType == "private" ||
                   (messageType.empty() && groupId.empty() &&
                    document.GetText("params.channel_id").empty() && !userId.empty())));
  if (!toPrivate) return std::nullopt;
  // A private send without user_id fails instead of falling through to the guild path.
  if (userId.empty()) return Answer{ActionReply::Failed("no user_id given")};
  return Answer{SendPrivateMessage(context, userId, RenderedMessage(request))};
}

// send_group_msg and send_msg become send_guild_channel_msg with their message rendered.
std::string RewriteSendingAction(const ActionRequest& request, const ActionTarget& target,
                                 std::string& action) {
  std::string messageText;
  if (action == "send_group_msg") {
    LogLine("兼容模式send_group_msg转换:channel_id[" + target.channel_id + "]guild_id[" +
            target.guild_id + "]");
    // send_group_msg always renders voice as the record code, even for segment arrays, unlike
    // send_msg.
    messageText = RenderMessage(request.document, VoiceForm::kRecordCode);
    action = "send_guild_channel_msg";
  } else if (action == "send_msg") {
    LogLine("云崽或真寻array调用转换[" + action + "]");
    const bool array = IsSegmentArray(request.document);
    messageText =
        RenderMessage(request.document, array ? VoiceForm::kBareFile : VoiceForm::kRecordCode);
    action = "send_guild_channel_msg";
    // Logged after the rename, so this line shows send_guild_channel_msg.
    LogLine((array ? "真寻array调用转换[" : "云崽array调用转换[") + action + "]");
  }
  return messageText;
}

// Names are compared in order and the first match answers; `messageText` is used only by
// send_guild_channel_msg, and an unmatched name gets 1404.
Answer Dispatch(const ActionContext& context, const ActionRequest& request,
                const ActionTarget& target, const std::string& action, std::string messageText) {
  if (action == "get_login_info") {
    // kIfSent logs only when SendTextOn reports the answer went out.
    return {GetLoginInfo(context, request), "响应get_login_info:", AnswerLog::kIfSent};
  }
  if (action == "get_guild_service_profile") {
    return {GetGuildServiceProfile(context, request),
            "响应get_guild_service_profile:", AnswerLog::kIfSent};
  }
  if (action == "get_group_list") {
    // kBeforeSend logs the envelope even if sending then fails.
    return {GetGroupList(context), "[取频道列表]", AnswerLog::kBeforeSend};
  }
  if (action == "get_group_member_list") {
    return {GetGroupMemberList(context, target), "[取群成员列表结果]", AnswerLog::kBeforeSend};
  }
  if (action == "set_group_ban") return {SetGroupBan(context, request, target)};
  if (action == "set_group_whole_ban") return {SetGroupWholeBan(context, request, target)};
  if (action == "send_guild_channel_msg") {
    return {SendGuildChannelMessage(context, request, target, std::move(messageText))};
  }
  if (action == "get_online_clients") {
    return {GetOnlineClients(context, request), "get_online_clients:", AnswerLog::kAfterSend};
  }
  if (action == "get_version_info") {
    return {GetVersionInfo(), "get_version_info:", AnswerLog::kAfterSend};
  }
  if (action == "get_friend_list") {
    return {GetFriendList(), "get_friend_list:", AnswerLog::kAfterSend};
  }
  if (action == "get_guild_list") {
    return {GetGuildList(), "get_guild_list:", AnswerLog::kAfterSend};
  }
  if (action == "get_guild_channel_list") {
    return {GetGuildChannelList(), "get_guild_channel_list:", AnswerLog::kAfterSend};
  }
  if (action == "get_msg") return {GetMsg(context, request)};
  if (action == "delete_msg") return {DeleteMsg(context, request)};
  if (action == "get_stranger_info") return {GetStrangerInfo(context, target)};
  if (action == "get_group_member_info") return {GetGroupMemberInfo(context, target)};
  if (action == "get_group_info") return {GetGroupInfo(context, request, target)};
  if (action == "get_status") return {GetStatus(context)};
  if (action == "can_send_image") return {CanSend(true)};
  if (action == "can_send_record") return {CanSend(false)};
  return {ActionReply::Failed("unknown action", kRetcodeUnknownAction)};
}

// Actions that change a channel or a chat run in order per target, so a reply never
// overtakes the message before it; lookups run in any order.
std::string OrderingKey(const ActionRequest& request) {
  // An empty key lets the pool run the action in any order.
  const std::string& action = request.action;
  const bool changes = action.starts_with("send_") || action == "delete_msg" ||
                       action == "set_group_ban" || action == "set_group_whole_ban";
  if (!changes) return "";
  // The first non-empty target wins: send_msg with channel_id 7 and user_id 9 is ordered under
  // "7". Changes with no target all share "*" and so run one at a time.
  for (const char* param : {"params.channel_id", "params.group_id", "params.user_id"}) {
    std::string target = request.document.ToText(param);
    if (!target.empty()) return target;
  }
  return "*";
}

Answer Carry(const ActionContext& context, ActionRequest& request) {
  // A frame that is not a JSON object gets 1400 before any id mapping or routing.
  if (!request.isObject) {
    return {ActionReply::Failed("the request is not a JSON object", kRetcodeBadRequest)};
  }
  if (UsesIdNumbers(context.config)) {
    // An id with no known platform id fails the action with the text ToPlatformIds returns.
    if (std::optional<std::string> unknown = ToPlatformIds(request.document, context.store)) {
      return {ActionReply::Failed(std::move(*unknown))};
    }
  }
  // QQ group, private and direct-message routes are tried before any guild channel target is
  // resolved.
  if (std::optional<Answer> answer = CarryForChat(context, request)) return std::move(*answer);
  const TargetResolution resolution = ResolveActionTarget(request.document, context.messages);
  LogLine(resolution.logLine);
  // A copy, so the rewrite changes only what Dispatch sees, not request.action.
  std::string action = request.action;
  std::string messageText = RewriteSendingAction(request, resolution.target, action);
  return Dispatch(context, request, resolution.target, action, std::move(messageText));
}

}  // namespace

void ActionHandler::HandleAction(const WebSocketMessage& message) {
  // Frames still queued when the program stops would each wait out their guild requests.
  if (IsShuttingDown()) return;
  // Some applications send their actions as binary frames; the text is the same.
  const std::string text =
      message.kind == MessageKind::Text ? message.payload : Utf8BytesToLocal(message.payload);
  // Replies go back on this link only, even if a newer link has replaced it.
  const std::uint64_t link = message.link;
  // Without a pool the action runs on the callback thread and its returned answer is not used.
  if (pool_ == nullptr) {
    HandleActionText(text, nullptr, link);
    return;
  }
  // Read once, here: the worker takes the request as it is.
  auto request = std::make_shared<std::optional<ActionRequest>>();
  std::string key;
  std::string echoJson;
  try {
    // If reading throws, the optional stays empty and key and echo stay "", so the action runs
    // unordered and a timeout answers with an empty echo.
    request->emplace(ReadActionRequest(text));
    key = OrderingKey(**request);
    echoJson = (*request)->echoJson;
  } catch (...) {
    // Unreadable here, unreadable there: the worker reads it again and answers the failure.
  }
  pool_->Submit(
      std::move(key),
      [this, request, link, raw = request->has_value() ? std::string() : text](ActionJob& job) {
        // Checked when the work starts: an action whose link went away while it waited is neither
        // carried out nor answered.
        if (!context_.onebot.IsCurrentLink(link)) {
          LogLine("action dropped: the application link it came on is gone");
          return;
        }
        // The re-read of unreadable text throws again inside Respond's try, turning it into a
        // failure envelope.
        Respond([&]() { return *request ? std::move(**request) : ReadActionRequest(raw); }, &job,
                link);
      },
      [this, link, echoJson = std::move(echoJson)](ActionJob&) {
        // The pool calls this only after it wins TakeAnswer, so a late work result is not sent as
        // well.
        const std::string response =
            BuildEnvelope(ActionReply::Failed("timeout", kRetcodeFailed), echoJson);
        LogLine("action timed out: " + response);
        context_.onebot.SendTextOn(link, response);
      });
}

std::string ActionHandler::HandleActionText(std::string raw, ActionJob* job, std::uint64_t link) {
  return Respond([&raw] { return ReadActionRequest(std::move(raw)); }, job, link);
}

std::string ActionHandler::Respond(const std::function<ActionRequest()>& read, ActionJob* job,
                                   std::uint64_t link) {
  // Stays empty when reading throws, so the envelope's echo is "".
  std::string echoJson;
  Answer answer;
  try {
    ActionRequest request = read();
    echoJson = request.echoJson;
    LogLine("收到调用action[" + request.action + "]" + std::string(LoggedRequest(request)));
    answer = Carry(context_, request);
  } catch (const std::exception& error) {
    LogLine(std::string("调用处理出错:") + error.what());
    answer = {ActionReply::Failed(std::string("internal error: ") + error.what())};
  } catch (...) {
    LogLine("调用处理出错");
    answer = {ActionReply::Failed("internal error")};
  }
  // Building and sending can throw (out of memory), which would otherwise escape HandleAction.
  try {
    const std::string response = BuildEnvelope(answer.reply, echoJson);
    // Claims the single answer; if the timeout claimed it first, nothing is sent or logged here,
    // though the response is still returned.
    if (job != nullptr && !job->TakeAnswer()) return response;  // the timeout answered
    if (answer.log == AnswerLog::kBeforeSend) LogLine(answer.logPrefix + response);
    const bool sent = context_.onebot.SendTextOn(link, response);
    if (answer.log == AnswerLog::kAfterSend || (answer.log == AnswerLog::kIfSent && sent)) {
      LogLine(answer.logPrefix + response);
    }
    return response;
  } catch (...) {
    return "";  // nothing can be answered without memory for the answer
  }
}

}  // namespace guild
