#pragma once
// The bot's own account from GET /users/@me: what READY tells a gateway session, for a bot
// that receives its events by callbacks and never sees a READY.

#include <string>
#include <variant>

#include "core/run_config.h"

namespace guild {

struct OwnAccount {
  std::string id;
  std::string name;
};

// The account, or why it could not be read.
std::variant<OwnAccount, std::string> FetchOwnAccount(const RunConfig& config);

}  // namespace guild
