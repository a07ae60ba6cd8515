#pragma once
// Finding the URL-like pieces of a text in one pass: what the pattern
//   ((http[s]{0,1}|ftp)://H\.T(:\d+)?(/P*)?)|((www.)|H\.T(:\d+)?(/P*)?)
// with H = [a-zA-Z0-9.-]+, T = [a-zA-Z]{2,4} and P = [a-zA-Z0-9.-~!@#$%^&*+?:_/=<>] finds
// with a backtracking engine, leftmost first, but in time linear in the text: a backtracking
// engine tries every start of a long run of letters again, which took seconds on long texts.

#include <cstddef>
#include <string_view>
#include <vector>

namespace guild {

struct TextSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

std::vector<TextSpan> FindUrlLikeSpans(std::string_view text);

}  // namespace guild
