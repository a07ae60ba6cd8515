#pragma once
// The gateway address lookup as the platform answers it: GET /gateway with the bot's
// authorization.

#include <string>

#include "core/tls_settings.h"

namespace guild {

// GET `url` with the header text `headers`, which comes back completed so that the next
// lookup sends the same lines; returns the response body ("" on failure). At most 30
// seconds. Any thread.
std::string LookUpGateway(const TlsSettings& tls, const std::string& url, std::string& headers);

}  // namespace guild
