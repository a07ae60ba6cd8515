#pragma once
// Where the cloud moderation service lives and how it is reached.

#include <string>

#include "core/tls_settings.h"

namespace guild {

struct ModerationService {
  std::string base{};   // the service's origin, without a trailing "/"
  std::string token{};  // its access token; without one nothing is ever sent
  TlsSettings tls{};
};

}  // namespace guild
