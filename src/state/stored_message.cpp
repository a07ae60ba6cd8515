/*
 * Gives each recent message id a two-hash digest and maps it to a number. Add and SeenBefore both
 * insert through Insert, which keeps insertion order in a deque and drops the oldest digest once
 * more than the limit are held, so Find only answers for the newest ids.
 */
#include "state/stored_message.h"

#include <functional>

namespace guild {

RecentMessages::Digest RecentMessages::DigestOf(std::string_view platformId) {
  std::uint64_t fnv = 0xcbf29ce484222325ULL;  // FNV-1a, unrelated to the library's hash
  for (const char c : platformId) {
    fnv = (fnv ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  return {std::hash<std::string_view>{}(platformId), fnv};
}

std::optional<std::int64_t> RecentMessages::Find(std::string_view platformId) const {
  const auto found = numbers_.find(DigestOf(platformId));
  if (found == numbers_.end()) return std::nullopt;
  return found->second;
}

void RecentMessages::Add(std::string_view platformId, std::int64_t number) {
  Insert(DigestOf(platformId), number);
}

bool RecentMessages::SeenBefore(std::string_view platformId) {
  return !Insert(DigestOf(platformId), 0);
}

bool RecentMessages::Insert(const Digest& digest, std::int64_t number) {
  // A digest already present keeps its first number and is not queued again, so Add of a known id
  // changes nothing and eviction follows first insertion, not last use.
  if (!numbers_.emplace(digest, number).second) return false;
  order_.push_back(digest);
  if (order_.size() > limit_) {
    numbers_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace guild
