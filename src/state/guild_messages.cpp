/*
 * Holds the latest state of guild messages behind one mutex. Record updates the count, the newest
 * id overall and per channel, the exemption flag and, when asked, the channel's guild, all in one
 * step. Each getter copies its value under the same lock.
 */
#include "state/guild_messages.h"

namespace guild {

void GuildMessages::Record(const std::string& channelId, const std::string& guildId,
                           const std::string& messageId, bool moderationExempt,
                           bool rememberGuild) {
  std::lock_guard lock(mutex_);
  ++messageCount_;
  newestMessageId_ = messageId;
  // An empty id leaves the channel's stored id alone, but the overall newest id above is still set
  // to "".
  if (!messageId.empty()) newestByChannel_.Set(channelId, messageId);
  // Only the latest message's flag is kept.
  moderationExempt_ = moderationExempt;
  if (rememberGuild) channelGuildMap_.Set(channelId, guildId);
}

std::int32_t GuildMessages::MessageCount() const {
  std::lock_guard lock(mutex_);
  return messageCount_;
}

std::string GuildMessages::NewestMessageId() const {
  std::lock_guard lock(mutex_);
  return newestMessageId_;
}

std::string GuildMessages::ReplyIdFor(const std::string& channelId) const {
  std::lock_guard lock(mutex_);
  std::optional<std::string> found = newestByChannel_.Find(channelId);
  // A channel with no id of its own falls back to the overall newest.
  return found ? std::move(*found) : newestMessageId_;
}

bool GuildMessages::ModerationExempt() const {
  std::lock_guard lock(mutex_);
  return moderationExempt_;
}

std::string GuildMessages::GuildOfChannel(const std::string& channelId) const {
  std::lock_guard lock(mutex_);
  return channelGuildMap_.Find(channelId).value_or("");
}

}  // namespace guild
