#include "util/url_scan.h"

#include <optional>

#include "util/unicode.h"

namespace guild {
namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHostChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '.' || c == '-';
}
bool IsPathChar(char c) {
  return IsHostChar(c) || std::string_view("~!@#$%^&*+?:_/=<>").find(c) != std::string_view::npos;
}

// The run of host characters a position lies in, with the rightmost dot of it that two
// letters follow: the dot a greedy H\. settles on, whichever start in the run it began at.
class HostRuns {
 public:
  explicit HostRuns(std::string_view text) : text_(text) {}

  // Where H\.T ends when it starts at `at` (a host character), or nullopt.
  std::optional<std::size_t> TldEndFrom(std::size_t at) {
    if (at >= runEnd_) Measure(at);
    if (dot_ == kNoDot || dot_ <= at) return std::nullopt;  // H needs a character before the dot
    std::size_t end = dot_ + 1;
    while (end < dot_ + 5 && end < text_.size() && IsLetter(text_[end])) ++end;
    return end;
  }

 private:
  void Measure(std::size_t at) {
    runEnd_ = at;
    while (runEnd_ < text_.size() && IsHostChar(text_[runEnd_])) ++runEnd_;
    dot_ = kNoDot;
    for (std::size_t q = runEnd_; q-- > at + 1;) {
      if (text_[q] == '.' && q + 2 < text_.size() && IsLetter(text_[q + 1]) &&
          IsLetter(text_[q + 2])) {
        dot_ = q;
        break;
      }
    }
  }

  static constexpr std::size_t kNoDot = std::string_view::npos;
  std::string_view text_;
  std::size_t runEnd_ = 0;
  std::size_t dot_ = kNoDot;
};

// (:\d+)?(/P*)? after the top-level domain.
std::size_t PortAndPathEnd(std::string_view text, std::size_t at) {
  if (at + 1 < text.size() && text[at] == ':' && IsDigit(text[at + 1])) {
    at += 2;
    while (at < text.size() && IsDigit(text[at])) ++at;
  }
  if (at < text.size() && text[at] == '/') {
    ++at;
    while (at < text.size() && IsPathChar(text[at])) ++at;
  }
  return at;
}

// The length of the whole UTF-8 character at `at` that '.' would match (not CR or LF), or
// 0 when there is none.
std::size_t AnyCharLength(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  std::size_t end = at;
  const char32_t c = DecodeUtf8(text, end);
  // DecodeUtf8 stands U+FFFD in for an invalid sequence, which '.' does not match.
  const bool valid = c != U'\uFFFD' || text.substr(at, 3) == "\xEF\xBF\xBD";
  if (!valid || c == U'\r' || c == U'\n') return 0;
  return end - at;
}

std::optional<std::size_t> SchemeUrlEnd(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  std::size_t host = 0;
  for (std::string_view scheme : {"https://", "http://", "ftp://"}) {
    if (rest.starts_with(scheme)) {
      host = at + scheme.size();
      break;
    }
  }
  if (host == 0 || host >= text.size() || !IsHostChar(text[host])) return std::nullopt;
  // A '/' stands before the host, so its run is one no other start shares.
  const std::optional<std::size_t> tldEnd = HostRuns(text).TldEndFrom(host);
  if (!tldEnd) return std::nullopt;
  return PortAndPathEnd(text, *tldEnd);
}

}  // namespace

std::vector<TextSpan> FindUrlLikeSpans(std::string_view text) {
  std::vector<TextSpan> spans;
  HostRuns runs(text);
  std::size_t at = 0;
  while (at < text.size()) {
    std::optional<std::size_t> end = SchemeUrlEnd(text, at);
    if (!end && text.substr(at).starts_with("www")) {
      if (const std::size_t length = AnyCharLength(text, at + 3)) end = at + 3 + length;
    }
    if (!end && IsHostChar(text[at])) {
      if (const std::optional<std::size_t> tldEnd = runs.TldEndFrom(at)) {
        end = PortAndPathEnd(text, *tldEnd);
      }
    }
    if (end) {
      spans.push_back({at, *end});
      at = *end;
    } else {
      ++at;
    }
  }
  return spans;
}

}  // namespace guild
