#pragma once
// The numbers applications know platform ids by. A OneBot id is a JSON number, and the
// platform's ids are 18-19 digit texts or openids, so each id of a kind gets a number of its
// own: unique within the kind, never reused, positive and below 2^53 (JavaScript
// applications read numbers as doubles). A decimal id that fits is its own number while that
// number is free, so small channel ids stay readable. Not thread-safe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace guild {

// What an id names.
enum class IdKind : int { kUser = 1, kChannel = 2, kGuild = 3 };

inline constexpr std::int64_t kLargestIdNumber = (std::int64_t{1} << 53) - 1;

// The number a decimal id is by itself, or nullopt when it is not one (leading zeros, signs
// and anything beyond the largest number included).
std::optional<std::int64_t> SelfNumber(std::string_view id);

// Lets string_view keys be looked up without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

class IdMap {
 public:
  struct Assigned {
    std::int64_t number = 0;  // 0: no number (an empty id, or every number taken)
    bool added = false;       // a new pair, still to be kept
  };

  // The number of `id`, giving it one when it has none.
  Assigned Assign(std::string_view id);
  std::optional<std::int64_t> NumberOf(std::string_view id) const;
  std::optional<std::string> IdOf(std::int64_t number) const;

  // A pair read back from where it was kept; false (and nothing changed) when the id or the
  // number is already taken.
  bool Restore(std::string_view id, std::int64_t number);
  // Where counting goes on; a restored counter never moves back.
  std::int64_t NextCounter() const { return nextCounter_; }
  void RestoreCounter(std::int64_t next);
  std::size_t Size() const { return numberById_.size(); }

 private:
  void Add(std::string_view id, std::int64_t number);

  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> numberById_;
  // Points into the keys of numberById_, whose nodes never move.
  std::unordered_map<std::int64_t, const std::string*> idByNumber_;
  std::int64_t nextCounter_ = 1;
};

}  // namespace guild
