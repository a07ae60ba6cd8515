#include "onebot/message_events.h"

#include <random>

#include "core/clock.h"
#include "core/console.h"
#include "onebot/event_translation.h"

namespace guild {
namespace {

std::int32_t RandomMessageSeq() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::int32_t>(1000, 2000)(generator);
}

}  // namespace

void MessageEventSender::Send(const JsonDocument& payload) {
  const TranslationModes modes{config_.groupMode, config_.arrayMessageMode, config_.numericIdMode};
  TranslatedMessage translated = TranslateMessageCreate(payload, modes, session_.SelfId(),
                                                        UnixNow(), RandomMessageSeq(), store_);
  messages_.Record(translated.channelId, translated.guildId, translated.messageId,
                   translated.moderationExempt, config_.groupMode);
  // Kept before the event goes out: the application may ask about it (or reply to it) at once.
  if (!translated.messageId.empty()) store_.RecordMessage(std::move(translated.stored));
  for (const std::string& line : translated.consoleLines) LogLine(line);
  onebot_.Send(std::move(translated.eventText));
}

}  // namespace guild
