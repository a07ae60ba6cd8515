/*
 * Looks one guild member or one guild up over the guild REST API and shapes the answer the way
 * OneBot v11 gives it. GetMember builds the member URL for GetGroupMemberInfo and GetStrangerInfo,
 * and GetGroupInfo asks for the guild itself. MemberEntry turns one member object into an entry,
 * reading it at a path prefix so that a lone member and one element of a member array share the
 * same code. UsesIdNumbers decides whether ids go out as store numbers or as the guild's own text.
 */
#include "onebot/actions/member_actions.h"

#include <vector>

#include "guild/guild_rest.h"
#include "onebot/actions/id_params.h"
#include "onebot/actions/info_actions.h"

namespace guild {
namespace {

// Both ids go through PathSegment, so an id holding '/' or '?' cannot change the route.
GuildReply GetMember(const ActionContext& context, const std::string& guildId,
                     const std::string& userId) {
  return GuildGet(context.config, GuildUrl(context.config, "/guilds/" + PathSegment(guildId) +
                                                               "/members/" + PathSegment(userId)));
}

// Joins a path prefix and a member name for JsonDocument lookups: ("", "user.id") gives "user.id",
// and ("[3]", "user.id") gives "[3].user.id".
std::string Member(std::string_view from, std::string_view member) {
  return from.empty() ? std::string(member) : std::string(from) + "." + std::string(member);
}

}  // namespace

// user_id follows the numeric-id setting; role is left out when MemberRole finds none;
// last_sent_time is always "0".
JsonDocument MemberEntry(const ActionContext& context, const ActionTarget& target,
                         const JsonDocument& members, const std::string& from) {
  const bool numeric = UsesIdNumbers(context.config);
  JsonDocument entry;
  entry.Parse();
  SetIdMember(entry, "user_id", IdKind::kUser, members.GetText(Member(from, "user.id")),
              context.store, numeric);
  // The group the application named: in numeric mode the channel it knows by number.
  if (numeric) {
    SetIdMember(entry, "group_id", IdKind::kChannel, target.channel_id, context.store, true);
  } else {
    entry.SetText("group_id", target.guild_id);
  }
  entry.SetText("nickname", members.GetText(Member(from, "user.username")));
  std::vector<std::string> roles;
  // Copies every role id in array order, because MemberRole lets the first known id decide.
  const std::size_t roleCount = members.CountOf(Member(from, "roles"));
  for (std::size_t j = 0; j < roleCount; ++j) {
    roles.push_back(members.GetText(Member(from, "roles[" + std::to_string(j) + "]")));
  }
  if (const std::string role = MemberRole(roles); !role.empty()) entry.SetText("role", role);
  entry.SetText("join_time", members.GetText(Member(from, "joined_at")));
  entry.SetText("last_sent_time", "0");
  return entry;
}

ActionReply GetGroupMemberInfo(const ActionContext& context, const ActionTarget& target) {
  // A refused request fails with the guild's reason, and an accepted answer that is not an object
  // fails with its own text, so the two cases stay apart.
  const GuildReply reply = GetMember(context, target.guild_id, target.user_id);
  if (!reply.accepted) return ActionReply::Failed(reply.reason);
  const JsonDocument member = GuildAnswer(reply, JsonKind::kObject);
  if (member.TypeOf() != JsonKind::kObject) return ActionReply::Failed("guild answered no member");
  JsonDocument data = MemberEntry(context, target, member, "");
  // card is added only here, from the member's guild nick, and is not part of MemberEntry.
  data.SetText("card", member.GetText("nick"));
  return ActionReply::Ok(data);
}

ActionReply GetStrangerInfo(const ActionContext& context, const ActionTarget& target) {
  // With no guild on the target, the guild of the user's newest kept message is asked instead.
  // That message's author name is the fallback nickname if the guild cannot answer.
  std::string guildId = target.guild_id;
  const std::optional<StoredMessage> newest = context.store.NewestMessageFrom(target.user_id);
  if (guildId.empty() && newest) guildId = newest->guildId;
  std::string nickname = newest ? newest->authorName : "";
  // This failure text is kept unless a guild was asked and gave no member. In that case it becomes
  // the refusal reason, or "guild answered no member" when the guild accepted.
  std::string failure = "unknown user " + target.user_id + ": no guild to ask and no message kept";
  if (!guildId.empty()) {
    const GuildReply reply = GetMember(context, guildId, target.user_id);
    const JsonDocument member = GuildAnswer(reply, JsonKind::kObject);
    if (member.TypeOf() == JsonKind::kObject) {
      nickname = member.GetText("user.username");
    } else {
      failure = reply.accepted ? "guild answered no member" : reply.reason;
    }
  }
  // Fails only when no nickname came from either source. For example, a refused request still
  // succeeds with the stored author name when a kept message exists.
  if (nickname.empty()) return ActionReply::Failed(failure);
  JsonDocument data;
  data.Parse();
  SetIdMember(data, "user_id", IdKind::kUser, target.user_id, context.store,
              UsesIdNumbers(context.config));
  data.SetText("nickname", nickname);
  data.SetText("sex", "unknown");
  data.SetInt("age", 0);
  return ActionReply::Ok(data);
}

ActionReply GetGroupInfo(const ActionContext& context, const ActionRequest& request,
                         const ActionTarget& target) {
  const GuildReply reply =
      GuildGet(context.config, GuildUrl(context.config, "/guilds/" + PathSegment(target.guild_id)));
  if (!reply.accepted) return ActionReply::Failed(reply.reason);
  const JsonDocument guild = GuildAnswer(reply, JsonKind::kObject);
  if (guild.TypeOf() != JsonKind::kObject) return ActionReply::Failed("guild answered no guild");
  JsonDocument data;
  data.Parse();
  if (UsesIdNumbers(context.config)) {
    SetIdMember(data, "group_id", IdKind::kChannel, target.channel_id, context.store, true);
  } else {
    // In text-id mode the group_id the application sent is echoed back, and the guild id is used
    // only when the request named none.
    const std::string named = request.document.GetText("params.group_id");
    data.SetText("group_id", named.empty() ? target.guild_id : named);
  }
  data.SetText("group_name", guild.GetText("name"));
  data.SetLong("member_count", guild.GetLong("member_count"));
  data.SetLong("max_member_count", guild.GetLong("max_members"));
  return ActionReply::Ok(data);
}

}  // namespace guild
