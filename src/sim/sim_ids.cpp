/*
 * Produces random lowercase hex and decimal strings from a 64-bit Mersenne Twister seeded once per
 * IdSource. Each message id ends in the instance's counter, written as 8 hex digits, so no two ids
 * from one IdSource repeat until the 32-bit counter wraps.
 */
#include "sim/sim_ids.h"

#include <cstdio>

namespace guild::sim {
namespace {

std::string Counter(std::uint32_t value) {
  // Eight hex digits plus the terminating NUL; "%08x" pads, so 26 becomes "0000001a".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

IdSource::IdSource() : random_(std::random_device{}()) {}

std::string IdSource::Hex(std::size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  while (text.size() < digits) {
    std::uint64_t bits = random_();
    // Each 64-bit draw yields up to 16 digits, lowest nibble first. Nothing is left over, so
    // Hex(20) uses two draws and discards the last 12 nibbles of the second.
    for (int i = 0; i < 16 && text.size() < digits; ++i, bits >>= 4) text += kHex[bits & 15];
  }
  return text;
}

std::string IdSource::Decimal(std::size_t digits) {
  std::string text;
  while (text.size() < digits) text += static_cast<char>('0' + random_() % 10);
  return text;
}

std::string IdSource::GuildMessageId() {
  // The counter keeps them unique.
  return "08" + Hex(42) + Counter(Next());
}

std::string IdSource::SceneMessageId() {
  // Unlike guild ids these hold '.' and '-', which an adapter has to keep intact.
  return "ROBOT1.0_" + Hex(24) + "-" + Hex(10) + Counter(Next());
}

std::string IdSource::Uuid() {
  // Gives the 8-4-4-4-12 UUID layout, with the version nibble fixed at 4 and the variant nibble at
  // 'a'.
  return Hex(8) + "-" + Hex(4) + "-4" + Hex(3) + "-a" + Hex(3) + "-" + Hex(12);
}

}  // namespace guild::sim
