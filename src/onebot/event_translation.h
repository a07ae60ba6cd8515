#pragma once
// Turning a guild MESSAGE_CREATE dispatch into the OneBot v11 message event the
// application receives. Pure: the caller records the returned facts and sends the text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_document.h"
#include "onebot/message_content.h"
#include "state/store.h"
#include "state/stored_message.h"

namespace guild {

struct TranslationModes {
  bool groupMode = false;         // group events (group_id = channel id), else guild events
  bool arrayMessageMode = false;  // group events: "message" as an array of segments
  bool numericIdMode = false;     // group events: ids as integers
};

struct TranslatedMessage {
  std::string channelId;
  std::string guildId;
  std::string messageId;
  bool moderationExempt = false;
  std::vector<std::string> consoleLines;  // in the order they are written
  std::string eventText;                  // the event, compact JSON
  StoredMessage stored;                   // what the store keeps of it
};

// What the store keeps of a received message, its ids taken from `out`; numbered now.
StoredMessage StoredReceived(const TranslatedMessage& out, const std::string& authorId,
                             const std::string& nickname, std::int64_t now, Store& store);

// Who and where a message in the group or the private form is.
struct ChatEventParts {
  const MessageContent& message;
  std::string_view groupId;  // a channel or a QQ group; "" for a private message
  std::string_view authorId;
  std::string_view nickname;
  std::string_view avatar;
};

// The group or private form of a message event, into out.eventText and out.stored (whose
// number and ids the caller has set); the array form also adds its console line.
void WriteChatEvent(const ChatEventParts& parts, const TranslationModes& modes,
                    const std::string& selfId, std::int64_t now, std::int32_t messageSeq,
                    Store& store, TranslatedMessage& out);

// `payload` is the whole dispatch as parsed with \u escapes kept in strings; the event
// carries the decoded text, CQ-escaped where the message is CQ-code text (the string forms,
// raw_message). Missing members read as "". `now` fills "time"; `messageSeq` is the numeric
// form's message_seq.
// Ids that the numeric form sends as integers are the numbers `store` gives them; every
// message gets its message number there.
TranslatedMessage TranslateMessageCreate(const JsonDocument& payload, const TranslationModes& modes,
                                         const std::string& selfId, std::int64_t now,
                                         std::int32_t messageSeq, Store& store);

}  // namespace guild
