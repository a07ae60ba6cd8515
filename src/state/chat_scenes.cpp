/*
 * Keeps, for each kind of chat, the newest message heard and when it came, and hands out msg_seq
 * numbers for replies to it. The three Record*Message calls all go through Record under one mutex,
 * and NextReply finds the map through ChatsOf and counts that chat's nextSeq up. Recording a
 * different message id starts the count at 1 again. Entries are created on first sight and never
 * removed.
 */
#include "state/chat_scenes.h"

#include "util/text.h"

namespace guild {

// Fails at the first character that HexDigitValue gives a negative value for. It needs at least
// one digit worth 10 or more, so 32 decimal digits give false. The empty string also gives false.
bool LooksLikeOpenid(std::string_view id) {
  bool letter = false;
  for (const char c : id) {
    const int value = HexDigitValue(c);
    if (value < 0) return false;
    letter = letter || value >= 10;
  }
  return id.size() == 32 && letter;
}

void ChatScenes::Record(std::unordered_map<std::string, Chat>& chats, const std::string& id,
                        const std::string& messageId, std::int64_t now) {
  // operator[] creates a default Chat (nextSeq 1, empty ids) for an id not seen before.
  Chat& chat = chats[id];
  // The same message id recorded again keeps its counter, so seq numbers already given for it are
  // not handed out a second time.
  if (chat.newestId != messageId) chat.nextSeq = 1;  // a new message starts its own numbering
  chat.newestId = messageId;
  chat.receivedAt = now;
}

void ChatScenes::RecordGroupMessage(const std::string& groupOpenid, const std::string& messageId,
                                    std::int64_t now) {
  std::lock_guard lock(mutex_);
  Record(groups_, groupOpenid, messageId, now);
}

void ChatScenes::RecordOneToOneMessage(const std::string& userOpenid, const std::string& messageId,
                                       std::int64_t now) {
  std::lock_guard lock(mutex_);
  Record(oneToOne_, userOpenid, messageId, now);
}

void ChatScenes::RecordDirectMessage(const std::string& userId, const std::string& dmGuildId,
                                     const std::string& messageId, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Record(direct_, userId, messageId, now);
  // Record has already made the entry, so this lookup only sets the DM's guild.
  direct_[userId].dmGuildId = dmGuildId;
}

void ChatScenes::RecordDirectSession(const std::string& userId, const std::string& dmGuildId) {
  std::lock_guard lock(mutex_);
  // Creates the entry with an empty newestId: PrivateChatWith then answers kDirect, and NextReply
  // gives an empty message id while still counting its seq up.
  direct_[userId].dmGuildId = dmGuildId;
}

bool ChatScenes::IsGroup(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return groups_.contains(id);
}

std::optional<PrivateChat> ChatScenes::PrivateChatWith(const std::string& userId) const {
  std::lock_guard lock(mutex_);
  // Direct is checked first, so a user present in both maps is treated as a direct chat.
  if (const auto direct = direct_.find(userId); direct != direct_.end()) {
    return PrivateChat{.kind = ChatKind::kDirect, .dmGuildId = direct->second.dmGuildId};
  }
  if (oneToOne_.contains(userId)) return PrivateChat{.kind = ChatKind::kOneToOne};
  return std::nullopt;
}

// Any kind other than group or direct falls to the one-to-one map; callers already hold mutex_.
std::unordered_map<std::string, ChatScenes::Chat>& ChatScenes::ChatsOf(ChatKind kind) {
  if (kind == ChatKind::kGroup) return groups_;
  if (kind == ChatKind::kDirect) return direct_;
  return oneToOne_;
}

ChatReply ChatScenes::NextReply(ChatKind kind, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto& chats = ChatsOf(kind);
  const auto found = chats.find(id);
  // An unknown chat gets ChatReply's defaults (empty id, time 0, seq 1), and no entry is created.
  if (found == chats.end()) return {};
  Chat& chat = found->second;
  // Post-increment: the first call after a Record returns 1, the next 2, and so on.
  return {.messageId = chat.newestId, .receivedAt = chat.receivedAt, .seq = chat.nextSeq++};
}

}  // namespace guild
