#pragma once
// Fresh ids in the shapes the platform uses. Not thread-safe: its owner guards it.

#include <cstdint>
#include <random>
#include <string>

namespace guild::sim {

class IdSource {
 public:
  IdSource();
  std::string Hex(std::size_t digits);  // lowercase
  std::string Decimal(std::size_t digits);
  // A guild or DM message id: 52 hex digits starting "08".
  std::string GuildMessageId();
  // A group or one-to-one message id: "ROBOT1.0_" and opaque characters.
  std::string SceneMessageId();
  std::string Uuid();
  // A counter for ids that must be unique: it ends each id made above.
  std::uint32_t Next() { return ++counter_; }

 private:
  std::mt19937_64 random_;
  std::uint32_t counter_ = 0;
};

}  // namespace guild::sim
