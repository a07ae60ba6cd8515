/*
 * Tests RecentMessages, a bounded memory of platform message ids and their numbers. Add keeps the
 * first number of an id that arrives again and does not move it, so the oldest first arrival is
 * forgotten first. SeenBefore records each id it is asked about under the same limit.
 */
#include "state/stored_message.h"

#include <gtest/gtest.h>

#include <string>

namespace guild {
namespace {

// Limit 3: "08a", "08b" and "08c" fill it, the repeat of "08a" changes nothing, and "08d" pushes
// out "08a".
TEST(RecentMessages, KeepsTheFirstNumberOfAnIdUntilItIsAmongTheOldestForgotten) {
  RecentMessages recent(3);
  recent.Add("08a", 1);
  recent.Add("08b", 2);
  recent.Add("08a", 9);  // delivered again: keeps its number and its place
  recent.Add("08c", 3);
  EXPECT_EQ(recent.Find("08a"), 1);
  recent.Add("08d", 4);
  EXPECT_EQ(recent.Find("08a"), std::nullopt);
  EXPECT_EQ(recent.Find("08b"), 2);
  EXPECT_EQ(recent.Find("08d"), 4);
}

// Limit 2: "a" and "b" fill it, and asking about "c" forgets "a".
TEST(RecentMessages, SeenBeforeRemembersWhatItIsAskedAboutWithinTheLimit) {
  RecentMessages recent(2);
  EXPECT_FALSE(recent.SeenBefore("a"));
  EXPECT_TRUE(recent.SeenBefore("a"));
  EXPECT_FALSE(recent.SeenBefore("b"));
  EXPECT_FALSE(recent.SeenBefore("c"));  // "a" is forgotten now
  EXPECT_FALSE(recent.SeenBefore("a"));
  EXPECT_TRUE(recent.SeenBefore("c"));
}

TEST(RecentMessages, IdsThatDifferLittleAreTold) {
  RecentMessages recent;
  const std::string base = "08e0c1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8";
  for (int i = 0; i < 20000; ++i) recent.Add(base + std::to_string(i), i);
  recent.Add("", -1);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(recent.Find(base + std::to_string(i)), i) << i;
  EXPECT_EQ(recent.Find(""), -1);
  EXPECT_EQ(recent.Find(base), std::nullopt);
  EXPECT_EQ(recent.Find(base + "20000"), std::nullopt);
}

}  // namespace
}  // namespace guild
