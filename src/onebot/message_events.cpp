#include "onebot/message_events.h"

#include <random>

#include "core/clock.h"
#include "core/console.h"
#include "onebot/chat_events.h"
#include "onebot/event_translation.h"

namespace guild {
namespace {

std::int32_t RandomMessageSeq() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::int32_t>(1000, 2000)(generator);
}

}  // namespace

void MessageEventSender::Send(const JsonDocument& payload) {
  if (const std::optional<ChatKind> kind = ChatKindOf(payload.GetText("t"))) {
    return SendChatMessage(payload, *kind);
  }
  const TranslationModes modes{config_.groupMode, config_.arrayMessageMode, config_.numericIdMode};
  TranslatedMessage translated = TranslateMessageCreate(payload, modes, session_.SelfId(),
                                                        UnixNow(), RandomMessageSeq(), store_);
  messages_.Record(translated.channelId, translated.guildId, translated.messageId,
                   translated.moderationExempt, config_.groupMode);
  Deliver(std::move(translated));
}

// Chats have no guild form: their events are always in the group or private form, with
// ids as numbers where the actions read numbers.
void MessageEventSender::SendChatMessage(const JsonDocument& payload, ChatKind kind) {
  const TranslationModes modes{true, config_.arrayMessageMode, UsesIdNumbers(config_)};
  const std::int64_t now = UnixNow();
  TranslatedChatMessage chat = TranslateChatMessage(payload, kind, modes, session_.SelfId(), now,
                                                    RandomMessageSeq(), store_);
  const std::string& messageId = chat.message.messageId;
  if (kind == ChatKind::kGroup) chats_.RecordGroupMessage(chat.chatId, messageId, now);
  if (kind == ChatKind::kOneToOne) chats_.RecordOneToOneMessage(chat.chatId, messageId, now);
  if (kind == ChatKind::kDirect) {
    chats_.RecordDirectMessage(chat.chatId, chat.message.guildId, messageId, now);
  }
  Deliver(std::move(chat.message));
}

void MessageEventSender::Deliver(TranslatedMessage translated) {
  // Kept before the event goes out: the application may ask about it (or reply to it) at once.
  if (!translated.messageId.empty()) store_.RecordMessage(std::move(translated.stored));
  for (const std::string& line : translated.consoleLines) LogLine(line);
  onebot_.Send(std::move(translated.eventText));
}

}  // namespace guild
