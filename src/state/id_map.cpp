/*
 * Assign returns a known id's number. Otherwise it uses the id's own decimal value when that
 * number is free, and else the next free counter value. Add fills both directions at once. Restore
 * and RestoreCounter rebuild the maps from storage without giving out new numbers.
 */
#include "state/id_map.h"

namespace guild {

std::optional<std::int64_t> SelfNumber(std::string_view id) {
  // At most 16 digits keeps the loop below the int64 limit. A 16-digit value above 2^53 - 1 still
  // passes the loop and is refused afterwards.
  if (id.empty() || id.size() > 16 || id.front() == '0') return std::nullopt;
  std::int64_t number = 0;
  for (const char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number > kLargestIdNumber) return std::nullopt;
  return number;
}

IdMap::Assigned IdMap::Assign(std::string_view id) {
  if (id.empty()) return {};
  if (const std::optional<std::int64_t> known = NumberOf(id)) return {*known, false};
  std::int64_t number = 0;
  if (const std::optional<std::int64_t> self = SelfNumber(id);
      self && !idByNumber_.contains(*self)) {
    number = *self;
  } else {
    while (nextCounter_ <= kLargestIdNumber && idByNumber_.contains(nextCounter_)) ++nextCounter_;
    // Every number is taken, so Assigned{} (number 0) is returned.
    if (nextCounter_ > kLargestIdNumber) return {};
    number = nextCounter_++;
  }
  Add(id, number);
  return {number, true};
}

std::optional<std::int64_t> IdMap::NumberOf(std::string_view id) const {
  const auto found = numberById_.find(id);
  if (found == numberById_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> IdMap::IdOf(std::int64_t number) const {
  const auto found = idByNumber_.find(number);
  if (found == idByNumber_.end()) return std::nullopt;
  return *found->second;
}

bool IdMap::Restore(std::string_view id, std::int64_t number) {
  if (id.empty() || number < 1 || number > kLargestIdNumber) return false;
  // A pair that clashes on either side is refused whole, so the two maps stay exact inverses.
  if (idByNumber_.contains(number) || numberById_.contains(id)) return false;
  Add(id, number);
  return true;
}

void IdMap::RestoreCounter(std::int64_t next) {
  if (next > nextCounter_) nextCounter_ = next;
}

void IdMap::Add(std::string_view id, std::int64_t number) {
  const auto [entry, added] = numberById_.emplace(std::string(id), number);
  (void)added;
  // Stores a pointer to the key inside the node, which stays valid when the map rehashes.
  idByNumber_.emplace(number, &entry->first);
}

}  // namespace guild
