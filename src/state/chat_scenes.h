#pragma once
// The chats outside guild channels the bot has heard from: guild direct messages (by user,
// with the DM's own guild), QQ groups (by group openid) and one-to-one chats (by user
// openid). For each, the newest message to reply to, when it came, and the msg_seq numbers
// already given for it, since the platform drops a second post with the same pair.
// Written by the event path, read by the actions; thread-safe. Grows with the chats seen.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace guild {

enum class ChatKind { kDirect, kGroup, kOneToOne };

struct ChatReply {
  std::string messageId;        // "" when no message of the chat is known
  std::int64_t receivedAt = 0;  // unix seconds
  std::int64_t seq = 1;         // never given before for this message
};

struct PrivateChat {
  ChatKind kind = ChatKind::kOneToOne;
  std::string dmGuildId{};  // kDirect: the DM's own guild, where posts go
};

// Whether `id` has the shape of an openid (32 hexadecimal digits, some of them letters), which
// guild ids (decimal) never have: a chat forgotten since a restart still takes its own road.
bool LooksLikeOpenid(std::string_view id);

class ChatScenes {
 public:
  void RecordGroupMessage(const std::string& groupOpenid, const std::string& messageId,
                          std::int64_t now);
  void RecordOneToOneMessage(const std::string& userOpenid, const std::string& messageId,
                             std::int64_t now);
  void RecordDirectMessage(const std::string& userId, const std::string& dmGuildId,
                           const std::string& messageId, std::int64_t now);
  // A DM session made for `userId` (no message yet).
  void RecordDirectSession(const std::string& userId, const std::string& dmGuildId);

  bool IsGroup(const std::string& id) const;
  std::optional<PrivateChat> PrivateChatWith(const std::string& userId) const;

  // The message a post into the chat answers, with a msg_seq of its own; a chat never heard
  // from gives an empty message id.
  ChatReply NextReply(ChatKind kind, const std::string& id);

 private:
  struct Chat {
    std::string dmGuildId;
    std::string newestId;
    std::int64_t receivedAt = 0;
    std::int64_t nextSeq = 1;
  };
  void Record(std::unordered_map<std::string, Chat>& chats, const std::string& id,
              const std::string& messageId, std::int64_t now);
  std::unordered_map<std::string, Chat>& ChatsOf(ChatKind kind);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Chat> groups_;
  std::unordered_map<std::string, Chat> oneToOne_;
  std::unordered_map<std::string, Chat> direct_;  // by the user's guild id
};

}  // namespace guild
