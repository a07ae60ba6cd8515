#include "guild/own_account.h"

#include "guild/guild_rest.h"

namespace guild {

std::variant<OwnAccount, std::string> FetchOwnAccount(const RunConfig& config) {
  const GuildReply reply = GuildGet(config, GuildUrl(config, "/users/@me"));
  if (!reply.accepted) {
    if (!reply.reason.empty()) return reply.reason;
    return "HTTP " + std::to_string(reply.statusCode);
  }
  const JsonDocument answer = GuildAnswer(reply, JsonKind::kObject);
  OwnAccount account{.id = answer.GetText("id"), .name = answer.GetText("username")};
  if (account.id.empty()) return std::string("the answer names no id");
  return account;
}

}  // namespace guild
