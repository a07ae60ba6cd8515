/*
 * Turns the OneBot ban actions into guild mute requests. Each action builds the mute URL, either
 * for one member or for the whole guild, and hands it with a duration to Mute. Mute logs the URL
 * and the body, sends mute_seconds in a PATCH, and answers with an empty object or with the
 * guild's failure reason.
 */
#include "onebot/actions/mute_actions.h"

#include <string>

#include "core/console.h"
#include "guild/guild_rest.h"

namespace guild {
namespace {

// The whole-guild mute length used when enabling: 7 × 86400 = 604800 seconds.
constexpr std::int64_t kWholeBanSeconds = 604800;

ActionReply Mute(const ActionContext& context, const std::string& url, std::int64_t seconds,
                 const std::string& logPrefix) {
  LogLine(logPrefix + url);
  JsonDocument body;
  body.Parse();
  // The count goes out as a JSON string, not a number; SetGroupWholeBan passes 0 here when enable
  // is false.
  body.SetText("mute_seconds", std::to_string(seconds));
  const std::string bodyText = body.ToText();
  LogLine(logPrefix + bodyText);
  const GuildReply reply = GuildPatch(context.config, url, bodyText);
  // The guild's reason is passed through unchanged as the failed answer's reason.
  if (!reply.accepted) return ActionReply::Failed(reply.reason);
  return ActionReply::Ok(JsonDocument());
}

}  // namespace

ActionReply SetGroupBan(const ActionContext& context, const ActionRequest& request,
                        const ActionTarget& target) {
  const std::string& member = target.user_id;
  const std::string url = GuildUrl(context.config, "/guilds/" + PathSegment(target.guild_id) +
                                                       "/members/" + PathSegment(member) + "/mute");
  // 64 bits: a 32-bit read would turn a long duration into a short one.
  return Mute(context, url, request.document.GetLong("params.duration"), "禁言请求:");
}

ActionReply SetGroupWholeBan(const ActionContext& context, const ActionRequest& request,
                             const ActionTarget& target) {
  const std::string url =
      GuildUrl(context.config, "/guilds/" + PathSegment(target.guild_id) + "/mute");
  const bool enable = request.document.GetBool("params.enable");
  // Traced: enable true sends "604800", enable false sends "0".
  return Mute(context, url, enable ? kWholeBanSeconds : 0, "全体禁言请求:");
}

}  // namespace guild
