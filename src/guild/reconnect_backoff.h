#pragma once
// Pacing of repeated tries: a wait that doubles from 1 s up to 60 s, so a platform that is
// down is not hammered and a burned sign-in budget recovers.

#include <chrono>
#include <cstdint>
#include <random>

namespace guild {

// Seconds before the next try after `failuresInARow` (from 1) failures: 1, 2, 4, ... 60.
std::int64_t RetryDelay(int failuresInARow);

class ReconnectBackoff {
 public:
  explicit ReconnectBackoff(std::uint64_t seed = std::random_device{}());

  // The wait before the next try: the doubling delay, less up to a quarter of it at random,
  // so that many bots dropped at once do not come back at once.
  std::chrono::milliseconds Next();
  // After a session is running again.
  void Reset() { failures_ = 0; }

 private:
  int failures_ = 0;
  std::mt19937_64 random_;
};

}  // namespace guild
