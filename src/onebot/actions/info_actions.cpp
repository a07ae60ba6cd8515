/*
 * Answers the OneBot information actions with data documents. Some answers are fixed (version,
 * friend, guild and channel lists), some come from session and store state (login info, profile,
 * status), and two come from guild REST calls (group list, member list). Ids that the application
 * may send back go through SetIdMember, so in numeric-id mode it sees store numbers. A REST answer
 * is refused when the guild did not accept the request or when it answered something other than an
 * array.
 */
#include "onebot/actions/info_actions.h"

#include <chrono>

#include "core/console.h"
#include "guild/guild_rest.h"
#include "onebot/actions/id_params.h"
#include "onebot/actions/member_actions.h"
#include "onebot/actions/message_memory.h"

namespace guild {
namespace {

// Every object answer here starts from this empty parsed document.
JsonDocument NewObject() {
  JsonDocument document;
  document.Parse();
  return document;
}

// One entry list as the whole data.
JsonDocument ListOf(const JsonDocument& entry) {
  // The entry is appended at the root path "", so the data is a one-element array.
  JsonDocument list = JsonDocument::NewArray();
  list.AppendDocument("", entry);
  return list;
}

}  // namespace

ActionReply GetLoginInfo(const ActionContext& context, const ActionRequest& request) {
  LogLine("get_login_info:" + std::string(LoggedRequest(request)));
  JsonDocument data = NewObject();
  data.SetText("nickname", kBotNickname);
  // In numeric-id mode the application gets the store's number for the bot's own id, the same form
  // it will send back.
  SetIdMember(data, "user_id", IdKind::kUser, context.session.SelfId(), context.store,
              UsesIdNumbers(context.config));
  return ActionReply::Ok(data);
}

ActionReply GetGuildServiceProfile(const ActionContext& context, const ActionRequest& request) {
  LogLine("get_guild_service_profile:" + std::string(LoggedRequest(request)));
  JsonDocument data = NewObject();
  // Applications (koishi) make their guild bot from these; a fixed 0 leaves them without one.
  data.SetText("nickname", context.session.SelfName());
  // tiny_id is the bot's id as text even in numeric-id mode, unlike user_id in get_login_info.
  data.SetText("tiny_id", context.session.SelfId());
  return ActionReply::Ok(data);
}

ActionReply GetOnlineClients(const ActionContext&, const ActionRequest& request) {
  LogLine("get_online_clients:" + std::string(LoggedRequest(request)));
  JsonDocument data = NewObject();
  data.MakeArray("clients");
  data.SetInt("tiny_id", 0);
  ActionReply reply = ActionReply::Ok(data);
  reply.topLevelClients = true;
  return reply;
}

ActionReply GetVersionInfo() {
  // A fixed answer: nothing here depends on the running bridge.
  JsonDocument data = NewObject();
  data.SetText("app_full_name", "go-cqhttp-v1.0.0_windows_amd64-go1.20.2");
  data.SetText("app_name", "go-cqhttp");
  data.SetText("app_version", "v1.0.0");
  data.SetText("coolq_directory", "");
  data.SetText("coolq_edition", "pro");
  data.SetBool("go-cqhttp", true);
  data.SetText("plugin_build_configuration", "release");
  data.SetInt("plugin_build_number", 99);
  data.SetText("plugin_version", "4.15.0");
  data.SetInt("protocol_name", 4);
  data.SetText("protocol_version", "v11");
  data.SetText("runtime_os", "windows");
  data.SetText("runtime_version", "go1.20.2");
  data.SetText("version", "v1.0.0");
  return ActionReply::Ok(data);
}

ActionReply GetFriendList() {
  JsonDocument friendEntry = NewObject();
  friendEntry.SetText("nickname", "Tamsel");
  friendEntry.SetText("remark", "");
  friendEntry.SetText("user_id", kFriendAccount);
  return ActionReply::Ok(ListOf(friendEntry));
}

ActionReply GetGuildList() {
  JsonDocument guildEntry = NewObject();
  guildEntry.SetText("guild_id", "0");
  guildEntry.SetText("guild_name", kGuildListNumber);
  guildEntry.SetText("guild_display_id", kGuildListNumber);
  return ActionReply::Ok(ListOf(guildEntry));
}

ActionReply GetStatus(const ActionContext& context) {
  // A zero wait only asks whether the session is ready now, without blocking.
  const bool online = context.session.WaitReady(std::chrono::milliseconds(0));
  const bool linked = context.onebot.GetConnectStatus() == kConnected;
  JsonDocument data = NewObject();
  data.SetBool("online", online);
  // good needs both the guild session to be ready and the OneBot link to be connected.
  data.SetBool("good", online && linked);
  data.SetLong("stat.message_received", context.messages.MessageCount());
  data.SetLong("stat.lost_times", context.session.ReconnectCount());
  return ActionReply::Ok(data);
}

ActionReply CanSend(bool yes) {
  JsonDocument data = NewObject();
  data.SetBool("yes", yes);
  return ActionReply::Ok(data);
}

ActionReply GetGuildChannelList() {
  return ActionReply::Ok(JsonDocument::NewArray());
}

ActionReply GetGroupList(const ActionContext& context) {
  const GuildReply reply = GuildGet(context.config, GuildUrl(context.config, "/users/@me/guilds"));
  // The answer is parsed before the accepted check. A refused request returns the guild's reason,
  // and an accepted answer that is not an array returns its own failure.
  const JsonDocument guilds = GuildAnswer(reply, JsonKind::kArray);
  if (!reply.accepted) return ActionReply::Failed(reply.reason);
  if (guilds.TypeOf() != JsonKind::kArray)
    return ActionReply::Failed("guild answered no guild list");
  // Each pair names a OneBot member and the guild member it is copied from as text.
  static constexpr std::pair<const char*, const char*> kMembers[] = {
      {"group_create_time", "joined_at"},
      {"group_id", "id"},
      {"group_level", "owner_id"},
      {"group_memo", "description"},
      {"group_name", "name"},
      {"max_member_count", "max_members"},
      {"member_count", "member_count"},
  };
  JsonDocument data = JsonDocument::NewArray();
  const std::size_t count = guilds.CountOf();
  for (std::size_t k = 0; k < count; ++k) {
    // Built in place: GCC 12 at -O3 misreads `"[" + std::to_string(k)` as an overlapping copy.
    std::string from = "[";
    from += std::to_string(k);
    from += "].";
    JsonDocument entry = NewObject();
    for (const auto& [onebotName, guildName] : kMembers) {
      entry.SetText(onebotName, guilds.GetText(from + guildName));
    }
    // group_id is set twice: in numeric-id mode the copied id is replaced by the store's number.
    SetIdMember(entry, "group_id", IdKind::kGuild, guilds.GetText(from + "id"), context.store,
                UsesIdNumbers(context.config));
    data.AppendDocument("", entry);
  }
  return ActionReply::Ok(data);
}

// The first listed id among 4, 2 and 11 decides, and any other id only sets the fallback member.
// Examples: {"5","4"} gives owner, {"2","4"} gives admin, and an empty list gives "".
std::string MemberRole(const std::vector<std::string>& roles) {
  std::string role;
  for (const std::string& id : roles) {
    if (id == "4") return "owner";
    if (id == "2") return "admin";
    if (id == "11") return "member";
    role = "member";
  }
  return role;
}

ActionReply GetGroupMemberList(const ActionContext& context, const ActionTarget& target) {
  // One request with limit=400, so the list holds only what that single answer returns.
  const GuildReply reply = GuildGet(
      context.config,
      GuildUrl(context.config, "/guilds/" + PathSegment(target.guild_id) + "/members?limit=400"));
  const JsonDocument members = GuildAnswer(reply, JsonKind::kArray);
  if (!reply.accepted) return ActionReply::Failed(reply.reason);
  if (members.TypeOf() != JsonKind::kArray) {
    return ActionReply::Failed("guild answered no member list");
  }
  JsonDocument data = JsonDocument::NewArray();
  const std::size_t count = members.CountOf();
  for (std::size_t k = 0; k < count; ++k) {
    // Each guild member at path "[k]" becomes its entry through MemberEntry.
    data.AppendDocument("", MemberEntry(context, target, members, "[" + std::to_string(k) + "]"));
  }
  return ActionReply::Ok(data);
}

}  // namespace guild
