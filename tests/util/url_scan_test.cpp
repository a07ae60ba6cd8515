/*
 * Checks FindUrlLikeSpans against the regular expression engine running kUrlPattern. It uses fixed
 * texts with the expected pieces, then 20000 random texts, and in both the spans must be
 * identical.
 */
#include "util/url_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/regex_object.h"

namespace guild {
namespace {

// The pattern the scanner stands in for, run by the regular expression engine as the
// reference.
constexpr std::string_view kUrlPattern =
    R"(((http[s]{0,1}|ftp)://[a-zA-Z0-9\.\-]+\.([a-zA-Z]{2,4})(:\d+)?(/[a-zA-Z0-9\.\-~!@#$%^&*+?:_/=<>]*)?)|((www.)|[a-zA-Z0-9\.\-]+\.([a-zA-Z]{2,4})(:\d+)?(/[a-zA-Z0-9\.\-~!@#$%^&*+?:_/=<>]*)?))";

// Matches are numbered from 1. GetMatch gives the matched text and its start, so each span is
// [start, start + length).
std::vector<TextSpan> ReferenceSpans(const std::string& text) {
  RegexObject regex;
  EXPECT_TRUE(regex.Create(kUrlPattern, text, /*caseSensitive=*/true));
  std::vector<TextSpan> spans;
  for (int n = 1; n <= regex.MatchCount(); ++n) {
    std::size_t position = 0;
    const std::string match = regex.GetMatch(n, &position);
    spans.push_back({position, position + match.size()});
  }
  return spans;
}

// Turns spans into substrings so that failures print readable text.
std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  for (const TextSpan& span : FindUrlLikeSpans(text)) {
    pieces.push_back(text.substr(span.start, span.end - span.start));
  }
  return pieces;
}

TEST(FindUrlLikeSpans, FindsWhatThePatternFinds) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // "www\n" finds nothing because the dot does not match a newline. "host.io:/a" stops at the host
  // because a port needs digits. The non-ASCII text around "a.cn" falls outside every character
  // class.
  for (const Case& c : std::vector<Case>{
           {"see https://a.example.com:8080/p?q=1#x now", {"https://a.example.com:8080/p?q=1#x"}},
           {"ftp://files.org and http://x", {"ftp://files.org"}},
           {"www.google.com", {"www.", "google.com"}},  // "www" and any character come first
           {"abc.defgh", {"abc.defg"}},                 // at most four letters
           {"a.b.cd.e", {"a.b.cd"}},
           {"x.y.z", {}},
           {".com", {}},
           {"wwwé", {"wwwé"}},
           {"www\n", {}},
           {"file a.png and b.jpegs", {"a.png", "b.jpeg"}},
           {"host.io:12/a/b<c>", {"host.io:12/a/b<c>"}},
           {"host.io:/a", {"host.io"}},
           {"中文a.cn中文", {"a.cn"}},
       }) {
    EXPECT_EQ(Pieces(c.text), c.pieces) << c.text;
    EXPECT_EQ(FindUrlLikeSpans(c.text), ReferenceSpans(c.text)) << c.text;
  }
}

TEST(FindUrlLikeSpans, AgreesWithThePatternOnRandomTexts) {
  // Short texts from the characters that matter, so every branch of the pattern is met.
  const std::vector<std::string> pieces = {
      "a",    "b",     "Z",   "0",   "7",   ".", "-",  ":", "/",  "?", "w", "ww", "www",
      "http", "https", "ftp", "://", "com", " ", "\n", "é", "中", "_", "~", "<",  "x."};
  // A fixed seed makes any failure repeatable, and the assertion prints the failing text.
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Lengths run from 0 to 16 pieces, so the empty text is tested too.
    const int length = std::uniform_int_distribution(0, 16)(random);
    for (int k = 0; k < length; ++k) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
    ASSERT_EQ(FindUrlLikeSpans(text), ReferenceSpans(text)) << "\"" << text << "\"";
  }
}

}  // namespace
}  // namespace guild
