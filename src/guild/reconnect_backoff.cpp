#include "guild/reconnect_backoff.h"

#include <algorithm>

namespace guild {

std::int64_t RetryDelay(int failuresInARow) {
  return failuresInARow >= 7 ? 60 : std::min<std::int64_t>(60, 1LL << (failuresInARow - 1));
}

ReconnectBackoff::ReconnectBackoff(std::uint64_t seed) : random_(seed) {}

std::chrono::milliseconds ReconnectBackoff::Next() {
  failures_ = std::min(failures_ + 1, 7);
  const std::int64_t full = RetryDelay(failures_) * 1000;
  std::uniform_int_distribution<std::int64_t> jitter(0, full / 4);
  return std::chrono::milliseconds(full - jitter(random_));
}

}  // namespace guild
