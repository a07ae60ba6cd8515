/*
 * Checks LogLine through LogCapture: CRLF pairs become line feeds, an overlong text is cut at a
 * character boundary with a count of the omitted bytes, and lines written from several threads
 * arrive whole.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/log_capture.h"

namespace guild {
namespace {

TEST(LogLine, WritesCrLfAsLineFeed) {
  testing::LogCapture capture;
  LogLine("");
  LogLine("a\r\nb\r\n");
  // A lone carriage return is kept.
  LogLine("x\ry");
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"", "a\nb\n", "x\ry"}));
}

TEST(LogLine, AHugeTextIsCutAtACharacterAndSaysHowMuchIsLeftOut) {
  testing::LogCapture capture;
  const std::string fits(kLongestLogLine, 'a');
  LogLine(fits);
  // "中" is three bytes: the cut falls inside the last one that would straddle the limit.
  std::string chinese;
  while (chinese.size() < 3 * kLongestLogLine) chinese += "中";
  LogLine(chinese);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fits);
  // Only whole three-byte characters fit; with a limit of 100 bytes, 33 characters (99 bytes)
  // would be shown.
  const std::size_t shown = kLongestLogLine / 3 * 3;
  EXPECT_EQ(lines[1], chinese.substr(0, shown) + "...(" + std::to_string(chinese.size() - shown) +
                          " more bytes not shown)");
}

TEST(LogLine, LinesFromManyThreadsStayWhole) {
  testing::LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LogLine(std::string(50, static_cast<char>('a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 800u);
  // Each line must be 50 copies of one letter, which shows that no two threads' output mixed.
  for (const auto& line : lines) EXPECT_EQ(line, std::string(50, line[0]));
}

}  // namespace
}  // namespace guild
