#pragma once
// A message as the store keeps it, and the short memory of recent message ids that gives a
// message delivered twice the number it got the first time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace guild {

struct StoredMessage {
  std::int64_t number = 0;
  std::string platformId{};
  std::string channelId{};
  std::string guildId{};
  std::string authorId{};
  std::string authorName{};
  std::string message{};     // as delivered, when a segment array; "" when it was rawMessage
  std::string rawMessage{};  // the CQ-code text
  std::int64_t time = 0;     // Unix seconds
  bool own = false;          // posted by the bot
};

// Forgets its oldest entry beyond `limit`. An id is kept as a 128-bit digest of two
// independent hashes rather than as its text: a few megabytes less for a full memory, and
// a chance of two ids agreeing that no bot will meet. Not thread-safe.
class RecentMessages {
 public:
  explicit RecentMessages(std::size_t limit = 65536) : limit_(limit) {}
  std::optional<std::int64_t> Find(std::string_view platformId) const;
  void Add(std::string_view platformId, std::int64_t number);
  // True when `platformId` is among the recent ones; otherwise it is added (number 0).
  bool SeenBefore(std::string_view platformId);

 private:
  struct Digest {
    std::uint64_t first;
    std::uint64_t second;
    bool operator==(const Digest&) const = default;
  };
  struct DigestHash {
    std::size_t operator()(const Digest& digest) const { return digest.first; }
  };
  static Digest DigestOf(std::string_view platformId);
  // False when the digest was there already.
  bool Insert(const Digest& digest, std::int64_t number);

  std::size_t limit_;
  std::unordered_map<Digest, std::int64_t, DigestHash> numbers_;
  std::deque<Digest> order_;  // oldest first
};

}  // namespace guild
