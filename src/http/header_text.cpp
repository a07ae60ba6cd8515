/*
 * Splits, cleans and assembles the CR LF header texts that the request routines pass around.
 * SplitLines is the base of most of the other functions, and it keeps empty pieces. HeaderLinesOf
 * then drops those empty pieces, so a text built with stray or doubled CR LFs still gives only
 * real lines. Cookie extraction picks the qualifying Set-Cookie lines, cuts one cookie from each
 * with CookieOfSetCookieLine and joins them in order.
 */
#include "http/header_text.h"

#include <algorithm>

#include "util/text.h"

namespace guild {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kWideBlank = "\u3000";

// ASCII only: bytes outside a to z, UTF-8 included, pass through unchanged.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Removes every "Set-Cookie:" from the line, letter case ignored.
std::string WithoutSetCookieMarker(std::string_view line) {
  static constexpr std::string_view kMarker = "Set-Cookie:";
  std::string out;
  // FindText is used here with 1-based positions, where 0 means not found. So `from` stays one
  // past the 0-based start of the text not yet copied.
  std::size_t from = 1;
  for (std::size_t at; (at = FindText(line, kMarker, from, true)) != 0;) {
    out.append(line.substr(from - 1, at - from));
    from = at + kMarker.size();
  }
  // For "Set-Cookie: a=1" the marker is found at 1, nothing is copied before it, and from becomes
  // 12. This step then copies " a=1", which the caller trims.
  out.append(line.substr(std::min(from - 1, line.size())));
  return out;
}

bool Qualifies(std::string_view line, SetCookieLines rule) {
  if (rule == SetCookieLines::kContaining) return line.find("Set-Cookie") != std::string_view::npos;
  // With no ": " the whole line is compared, so only a line that is exactly "Set-Cookie"
  // qualifies.
  return line.substr(0, line.find(": ")) == "Set-Cookie";
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(kLineEnd, from)) != std::string_view::npos;) {
    lines.emplace_back(text.substr(from, at - from));
    from = at + kLineEnd.size();
  }
  // The rest after the last CR LF is always added, so "a\r\nb\r\n" gives {"a", "b", ""}.
  lines.emplace_back(text.substr(from));
  return lines;
}

std::vector<std::string> HeaderLinesOf(std::string_view text) {
  std::vector<std::string> lines = SplitLines(text);
  std::erase_if(lines, [](const std::string& line) { return line.empty(); });
  return lines;
}

std::string NormalizeHeaderNames(std::string_view text) {
  std::string out;
  for (const std::string& line : SplitLines(text)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    bool pieceStart = true;
    for (char& c : name) {
      if (pieceStart) c = Upper(c);
      // This is tested after uppercasing, so only the letter right after a "-" starts a new piece.
      // Later letters keep their case, which is why "ID" stays "ID".
      pieceStart = c == '-';
    }
    // Everything from the colon on is copied verbatim, spacing included.
    out.append(name).append(line, colon).append(kLineEnd);
  }
  // Removes only the separator appended after the last kept line. Empty and colon-less lines are
  // already gone.
  if (!out.empty()) out.resize(out.size() - kLineEnd.size());
  return out;
}

std::string TrimBlanks(std::string_view text) {
  // Strips one blank per pass, front before back, until neither end starts or ends with a space or
  // the wide blank.
  for (;;) {
    if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else if (text.starts_with(kWideBlank)) {
      text.remove_prefix(kWideBlank.size());
    } else if (text.ends_with(' ')) {
      text.remove_suffix(1);
    } else if (text.ends_with(kWideBlank)) {
      text.remove_suffix(kWideBlank.size());
    } else {
      return std::string(text);
    }
  }
}

std::string CookieOfSetCookieLine(std::string_view line) {
  // The two branches differ. Without ";", every marker occurrence anywhere in the line is cut out,
  // letter case ignored. With ";", the text is taken between the marker and the semicolon.
  if (line.find(';') == std::string_view::npos) return TrimBlanks(WithoutSetCookieMarker(line));
  return TrimBlanks(TextBetween(line, "Set-Cookie:", ";"));
}

std::string CollectSetCookies(std::string_view headerLines, SetCookieLines rule) {
  std::string cookies;
  for (const std::string& line : SplitLines(headerLines)) {
    if (!Qualifies(line, rule)) continue;
    const std::string cookie = CookieOfSetCookieLine(line);
    // "Set-Cookie: a=1; Path=/" followed by "Set-Cookie: b=2" gives "a=1; b=2".
    if (cookie.empty()) continue;
    if (!cookies.empty()) cookies.append("; ");
    cookies.append(cookie);
  }
  return cookies;
}

std::string CompleteHeaders(std::string text, const std::vector<DefaultHeaderLine>& defaults) {
  for (const DefaultHeaderLine& entry : defaults) {
    // Each probe is checked against the text as grown so far. An empty text therefore starts with
    // CR LF, and HeaderLinesOf later drops that as an empty piece.
    if (FindText(text, entry.probe, 1, true) == 0) text.append(kLineEnd).append(entry.line);
  }
  return text;
}

}  // namespace guild
