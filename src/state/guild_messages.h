#pragma once
// What the action side needs to know about the guild messages received: the id to reply
// to, each channel's guild and whether moderation is waived. Written on the gateway's
// callback thread, read on the OneBot side; one lock keeps each reading consistent.
//
// Memory stays small however long the program runs: only the newest message id of each
// channel (and overall) is kept.

#include <cstdint>
#include <mutex>
#include <string>

#include "state/compact_id_map.h"

namespace guild {

class GuildMessages {
 public:
  // One MESSAGE_CREATE arrived. With `rememberGuild` the channel's guild is recorded.
  void Record(const std::string& channelId, const std::string& guildId,
              const std::string& messageId, bool moderationExempt, bool rememberGuild);

  std::int32_t MessageCount() const;
  std::string NewestMessageId() const;
  // The passive-reply id for a post into `channelId`: that channel's newest message, else
  // the newest overall ("" before any message).
  std::string ReplyIdFor(const std::string& channelId) const;
  bool ModerationExempt() const;
  // The guild of a channel seen in group mode; "" when unknown.
  std::string GuildOfChannel(const std::string& channelId) const;

 private:
  mutable std::mutex mutex_;
  std::int32_t messageCount_ = 0;
  std::string newestMessageId_;
  bool moderationExempt_ = false;
  CompactIdMap newestByChannel_;
  CompactIdMap channelGuildMap_;  // found in constant time, whatever the number of channels
};

}  // namespace guild
