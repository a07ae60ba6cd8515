#include "util/unicode.h"

#include <vector>

#include "util/text.h"

namespace guild {
namespace {

// What every invalid sequence or code point turns into.
constexpr char32_t kReplacement = 0xFFFD;

// Bytes of the form 10xxxxxx, which may only follow a lead byte.
bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Copies each valid sequence's own bytes, so the output differs from the input only where a
// sequence was invalid: "a\xFFb" decodes 0xFF as a one-byte replacement and gives "a", U+FFFD,
// "b".
std::string ToValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const char32_t cp = DecodeUtf8(bytes, pos);
    const std::string_view consumed = bytes.substr(start, pos - start);
    // A U+FFFD result is an error only when the consumed bytes are not a genuine U+FFFD; a real
    // one is copied unchanged.
    if (cp == kReplacement && consumed != "\xEF\xBF\xBD") {
      AppendUtf8(out, kReplacement);
    } else {
      out.append(consumed);
    }
  }
  return out;
}

// Most significant digit first: unit 0x00E9 gives "00E9".
void AppendHex4(std::string& out, char16_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// Only upper case, so escapes with lower-case digits are not among those EscapeForGuild keeps.
bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The code unit of the escape at `pos`, or -1 when none begins there.
int EscapedUnit(std::string_view text, std::size_t pos) {
  // The size test comes first so that text.size() - 6 cannot wrap around on a short text.
  if (text.size() < 6 || pos > text.size() - 6 || text.substr(pos, 2) != "\\u") return -1;
  int unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The \u escapes (a backslash, u, then pairs of upper-case hex digits, greedy) already in
// the text, in order, each once.
std::vector<std::string_view> FindExistingEscapes(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t pos = 0;
  while ((pos = text.find("\\u", pos)) != std::string_view::npos) {
    std::size_t end = pos + 2;
    while (end + 2 <= text.size() && IsUpperHex(text[end]) && IsUpperHex(text[end + 1])) {
      end += 2;
    }
    if (end == pos + 2) {
      pos += 2;
      continue;
    }
    const std::string_view escape = text.substr(pos, end - pos);
    bool seen = false;
    // Duplicates are dropped so that each escape is put back only once.
    for (std::string_view known : found) seen = seen || known == escape;
    if (!seen) found.push_back(escape);
    pos = end;
  }
  return found;
}

}  // namespace

// Requires pos < text.size().
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  // The second byte's range narrows for E0, ED, F0 and F4, which shuts out overlong forms,
  // surrogates and values above 0x10FFFF. For example, E0 80 80 fails because 0x80 is below 0xA0.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0 and C1 are left out, since they could only start overlong forms; continuation bytes and F5
  // to FF fall through to the replacement.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  std::size_t i = pos + 1;
  for (std::size_t n = 1; n < length; ++n, ++i) {
    // Past the end, 0 stands in and fails both checks, so a truncated sequence gives a
    // replacement.
    const unsigned char next = i < text.size() ? byte(i) : 0;
    const bool ok =
        i < text.size() && (n == 1 ? (next >= low && next <= high) : IsContinuation(next));
    if (!ok) {
      // For E2 82 41, pos stops at 0x41, which is decoded on its own next time.
      pos = i;  // the maximal invalid prefix, as one replacement
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  pos = i;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  // U+20AC takes the three-byte branch: 0x20AC>>12 gives E2, (0x20AC>>6)&0x3F gives 82, and
  // 0x20AC&0x3F gives AC.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A null pointer gives an empty string.
std::string Utf8ToLocal(const char* text) {
  return text == nullptr ? std::string() : ToValidUtf8(std::string_view(text));
}

std::string Utf8BytesToLocal(std::string_view bytes) {
  return ToValidUtf8(bytes);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Each byte yields at most one unit, so the input size is an upper bound.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = DecodeUtf8(text, pos);
    // For U+1F600, 0xF600>>10 is 0x3D and 0xF600&0x3FF is 0x200, which gives D83D DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // A BMP unit needs at most 3 bytes and a pair 4 for two units, so 3 per unit is enough.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate is combined only when a low one follows; otherwise each unit goes to
    // AppendUtf8 on its own.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD here
  }
  return out;
}

std::size_t CutAtCharBoundary(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  std::size_t cut = maxBytes;
  while (cut > 0 && !IsCharStart(static_cast<unsigned char>(text[cut]))) --cut;
  return cut;
}

std::string UnicodeEscape(std::string_view text, std::string_view prefix, bool restoreBrackets,
                          bool restorePunctuation) {
  std::string out;
  const std::u16string units = Utf8ToUtf16(text);
  out.reserve(units.size() * (prefix.size() + 4));
  for (char16_t unit : units) {
    out.append(prefix);
    AppendHex4(out, unit);
  }
  const auto restore = [&](const char* hex, const char* raw) {
    ReplaceAll(out, std::string(prefix) + hex, raw);
  };
  if (restoreBrackets) {
    restore("007B", "{");
    restore("007D", "}");
    restore("005B", "[");
    restore("005D", "]");
  }
  if (restorePunctuation) {
    restore("003A", ":");
    restore("002C", ",");
    restore("0022", "\"");
  }
  return out;
}

std::string DecodeUnicodeEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = text.find("\\u", pos);
    // With no escape left, at is npos and substr clamps, so the rest is copied before the break.
    out.append(text.substr(pos, at - pos));
    if (at == std::string_view::npos) break;
    const int unit = EscapedUnit(text, at);
    if (unit < 0) {
      out.append("\\u");
      pos = at + 2;
      continue;
    }
    pos = at + 6;
    char32_t cp = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = EscapedUnit(text, pos);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
        pos += 6;
      }
    }
    AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD here
  }
  return out;
}

std::string EscapeForGuild(std::string_view text) {
  std::string escaped = UnicodeEscape(text, "\\u", true, true);
  for (std::string_view existing : FindExistingEscapes(text)) {
    ReplaceAll(escaped, UnicodeEscape(existing, "\\u", true, true), existing);
  }
  return escaped;
}

}  // namespace guild
