#include "state/stored_message.h"

namespace guild {

std::optional<std::int64_t> RecentMessages::Find(std::string_view platformId) const {
  const auto found = numbers_.find(std::string(platformId));
  if (found == numbers_.end()) return std::nullopt;
  return found->second;
}

void RecentMessages::Add(std::string platformId, std::int64_t number) {
  if (!numbers_.emplace(platformId, number).second) return;
  order_.push_back(std::move(platformId));
  if (order_.size() > limit_) {
    numbers_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace guild
