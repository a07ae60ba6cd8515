/*
 * Parses the leading integer of text the way C's atoi does, also accepting full-width digits,
 * signs and spaces, and wrapping in 32 bits.
 */
#include "core/text_to_int.h"

#include "util/unicode.h"

namespace guild {
namespace {

char32_t HalfWidth(char32_t cp) {
  // Moves U+FF01..U+FF5E down onto U+0021..U+007E, so "－１２" reads as -12.
  if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - 0xFEE0;
  if (cp == 0x3000) return U' ';
  return cp;
}

bool IsSpace(char32_t cp) {
  return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
}

}  // namespace

std::int32_t TextToInt(std::string_view text) {
  std::size_t pos = 0;
  char32_t cp = 0;
  const auto next = [&] {
    cp = pos < text.size() ? HalfWidth(DecodeUtf8(text, pos)) : 0;
    return cp;
  };
  while (IsSpace(next())) {
  }
  bool negative = false;
  if (cp == U'+' || cp == U'-') {
    negative = cp == U'-';
    next();
  }
  std::uint32_t value = 0;  // unsigned, so the wrap is defined
  while (cp >= U'0' && cp <= U'9') {
    value = value * 10 + (cp - U'0');
    next();
  }
  // Negation is done on the unsigned value, so "-2147483648" gives INT32_MIN and "4294967297"
  // gives 1.
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

}  // namespace guild
