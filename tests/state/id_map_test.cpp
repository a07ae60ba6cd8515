/*
 * Tests IdMap, which pairs string ids with numbers. A plain decimal id that fits in
 * 9007199254740991 keeps its own value as its number while that number is free. Every other id
 * takes the next number counted up from 1, skipping numbers already held. Assign reports whether a
 * pair is new, and IdOf and NumberOf look the pair up both ways. Restore and RestoreCounter
 * rebuild a map from saved pairs, and the counter is expected never to move back.
 */
#include "state/id_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace guild {
namespace {

// ids and numbers are parallel: numbers[k] is the number expected for ids[k], so both vectors must
// have the same length.
struct NumberingCase {
  const char* name;
  std::vector<std::string> ids;       // assigned in this order
  std::vector<std::int64_t> numbers;  // what each gets
};

// The uniqueness rule: a decimal id that fits is its own number while that number is free;
// everything else counts up from 1, stepping over numbers already taken.
const NumberingCase kNumbering[] = {
    {"real user ids sharing their first nine digits",
     {"144115218677563403", "144115218690031299", "144115218677563403"},
     {1, 2, 1}},
    {"small channel ids stay readable", {"634987215", "7", "634987215"}, {634987215, 7, 634987215}},
    {"a decimal id whose number was counted already gets another", {"ab", "1", "cd"}, {1, 2, 3}},
    {"counting steps over numbers decimal ids took", {"2", "1", "ab", "cd"}, {2, 1, 3, 4}},
    {"leading zeros, signs and blanks are not numbers",
     {"0", "007", "-5", "+5", " 5", "5"},
     {1, 2, 3, 4, 5, 6}},
    {"the largest number is its own; one past it is counted",
     {"9007199254740991", "9007199254740992", "99999999999999999999"},
     {9007199254740991, 1, 2}},
    {"hex message-like ids and openids are counted",
     {"08e0c1f2a3b4c5d6e7f8", "E2C7A3F0B41D4E6A9A7A0F3C5B7D1E20", "08E0C1F2A3B4C5D6E7F8"},
     {1, 2, 3}},
};

// Each case starts from a fresh map and checks the pair both ways after every Assign. For
// {"2","1","ab","cd"}: "2" and "1" keep their own values; "ab" counts from 1, finds 1 and 2 taken
// and gets 3; "cd" then gets 4.
TEST(IdMapTest, NumbersFollowTheUniquenessRule) {
  for (const NumberingCase& test : kNumbering) {
    SCOPED_TRACE(test.name);
    IdMap map;
    for (std::size_t k = 0; k < test.ids.size(); ++k) {
      const IdMap::Assigned assigned = map.Assign(test.ids[k]);
      EXPECT_EQ(assigned.number, test.numbers[k]) << test.ids[k];
      ASSERT_EQ(map.IdOf(assigned.number), test.ids[k]);
      ASSERT_EQ(map.NumberOf(test.ids[k]), assigned.number);
    }
  }
}

TEST(IdMapTest, OnlyNewPairsAreReportedAsAdded) {
  IdMap map;
  EXPECT_TRUE(map.Assign("144115218677563403").added);
  EXPECT_FALSE(map.Assign("144115218677563403").added);
  // An empty id gets 0, which is never stored, so IdOf(0) stays empty and Size counts only the one
  // real pair.
  const IdMap::Assigned empty = map.Assign("");
  EXPECT_EQ(empty.number, 0);
  EXPECT_FALSE(empty.added);
  EXPECT_EQ(map.IdOf(0), std::nullopt);
  EXPECT_EQ(map.IdOf(99), std::nullopt);
  EXPECT_EQ(map.Size(), 1u);
}

TEST(IdMapTest, RestoredPairsKeepTheirNumbersAndCountingGoesOn) {
  IdMap first;
  first.Assign("144115218677563403");
  first.Assign("634987215");
  first.Assign("144115218690031299");

  IdMap again;
  EXPECT_TRUE(again.Restore("144115218677563403", 1));
  EXPECT_TRUE(again.Restore("634987215", 634987215));
  EXPECT_TRUE(again.Restore("144115218690031299", 2));
  // first held 1, 634987215 and 2, so its counter hands on 3, which the Assign below then
  // receives.
  again.RestoreCounter(first.NextCounter());
  // Conflicting pairs from a damaged file change nothing.
  EXPECT_FALSE(again.Restore("other", 1));
  // Rejected: an id already restored with another number, a number one past 9007199254740991 (1 <<
  // 53), and zero.
  EXPECT_FALSE(again.Restore("634987215", 5));
  EXPECT_FALSE(again.Restore("huge", std::int64_t{1} << 53));
  EXPECT_FALSE(again.Restore("zero", 0));

  EXPECT_EQ(again.Assign("144115218690031299").number, 2);
  EXPECT_EQ(again.Assign("144115218699999999").number, 3);
  again.RestoreCounter(1);  // never moves back
  // The lower counter from the line above was ignored, so counting goes on from 4.
  EXPECT_EQ(again.Assign("144115218600000000").number, 4);
}

// The limit is 9007199254740991 (2^53 - 1); any 17-digit id is refused, and so are a full-width
// digit and every form with a sign, blank, dot or leading zero.
TEST(IdMapTest, SelfNumberAcceptsOnlyPlainDecimalsThatFit) {
  EXPECT_EQ(SelfNumber("1"), 1);
  EXPECT_EQ(SelfNumber("9007199254740991"), 9007199254740991);
  EXPECT_EQ(SelfNumber("9007199254740992"), std::nullopt);
  EXPECT_EQ(SelfNumber("12345678901234567"), std::nullopt);
  for (const char* id : {"", "0", "01", "1a", "-1", "+1", "1 ", "1.0", "１"}) {
    EXPECT_EQ(SelfNumber(id), std::nullopt) << id;
  }
}

}  // namespace
}  // namespace guild
