#pragma once
// How https and wss peers are trusted; read once at startup and handed to every connection.

#include <string>

namespace guild {

struct TlsSettings {
  // A PEM bundle trusted beside the system's authorities; "" for none.
  std::string caFile{};
  // Certificates are not verified at all (the bot token could then be read on the way).
  bool insecure = false;
};

}  // namespace guild
