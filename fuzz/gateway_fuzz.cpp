// Feeds arbitrary bytes as gateway text frames through the gateway session: op dispatch,
// READY, sequence numbers and the translation of guild messages into OneBot events, against
// fake links (no sockets). The first byte picks the run modes; the rest is split into frames
// at each 0x1E byte, so one input can carry a READY and the messages after it. Any crash,
// sanitizer report or broken invariant (a trap) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/run_config.h"
#include "fuzz_input.h"
#include "guild/gateway_session.h"
#include "json/json_document.h"
#include "onebot/event_buffer.h"
#include "onebot/message_events.h"
#include "state/guild_messages.h"
#include "state/session_state.h"
#include "state/store.h"
#include "support/fake_link.h"

namespace {

// Names the broken invariant before trapping: optimised builds merge the traps, so the
// stack alone does not say which one fired.
#define Check(condition) CheckThat((condition), #condition)
void CheckThat(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "broken invariant: %s\n", invariant);
  __builtin_trap();
}

// Every frame the session sends is one JSON object, whatever it was given.
void CheckSentFrames(const guild::testing::FakeLink& link) {
  for (const auto& frame : link.Frames()) {
    guild::JsonDocument sent;
    Check(sent.Parse(frame.payload));
    Check(sent.TypeOf() == guild::JsonKind::kObject);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    guild::SetLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;

  guild::RunConfig config = guild::fuzz::ConfigForModes(data[0]);
  config.gatewayInfoUrl = "http://127.0.0.1:9/gateway";
  guild::SessionState state;
  guild::GuildMessages messages;
  guild::ChatScenes chats;
  guild::Store store({.path = std::string(guild::Store::kInMemory)});
  guild::testing::FakeLink gateway;
  guild::testing::FakeLink onebot;
  guild::EventBuffer buffer(onebot, {.bytes = 1 << 20});
  buffer.OnConnected();
  guild::MessageEventSender events(config, state, messages, chats, store, buffer);
  guild::GatewaySession session(
      config, state, gateway,
      {.lookup = [](const std::string&, std::string&) { return std::string(); },
       .onMessage = [&events](const guild::JsonDocument& payload) { events.Send(payload); }});

  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const std::string_view frame : guild::fuzz::SplitFrames(input)) {
    if (guild::fuzz::IsValidUtf8(frame)) {
      session.OnGatewayMessage({guild::MessageKind::Text, std::string(frame)});
    }
  }
  CheckSentFrames(gateway);
  CheckSentFrames(onebot);
  return 0;
}
