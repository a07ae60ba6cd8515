/*
 * Checks ToPlatformIds, which rewrites the small numbers in a OneBot request's params into the
 * platform ids a Store has numbered, or returns why it refused. The fixture registers users, a
 * channel, a guild and a message in an in-memory store. Mapped then wraps a params text in a
 * request, runs the mapping in place, and returns either the refusal or the resulting params text.
 * One test covers ids in plain fields, in segment objects and arrays, and inside CQ codes in a
 * message string; the other covers numbers that must be refused.
 */
#include "onebot/actions/id_params.h"

#include <gtest/gtest.h>

#include <string>

namespace guild {
namespace {

class IdParamsTest : public ::testing::Test {
 protected:
  // The numbers in the trailing comments depend on this order of registration. The cases below use
  // them: user 2 maps to the second user id, and reply id 1 maps to "08aa".
  IdParamsTest() {
    store.NumberFor(IdKind::kUser, "144115218677563300");     // 1
    store.NumberFor(IdKind::kUser, "144115218690031299");     // 2
    store.NumberFor(IdKind::kChannel, "634987215");           // itself
    store.NumberFor(IdKind::kGuild, "15387653211876098741");  // 1, shared with channels
    const std::int64_t number = store.MessageNumberFor("08aa");
    // The message is recorded with its channel as well as numbered, so a reply id can be resolved
    // to it.
    store.RecordMessage({.number = number, .platformId = "08aa", .channelId = "634987215"});
  }

  // The request after mapping, or the reason it was refused.
  std::string Mapped(const std::string& params) {
    JsonDocument request;
    EXPECT_TRUE(request.Parse(R"({"action":"x","params":)" + params + "}")) << params;
    // A failure leaves the request in whatever state the mapping reached, so it is returned alone.
    if (const std::optional<std::string> failure = ToPlatformIds(request, store)) return *failure;
    // Only the params object is compared, as text.
    return request.ToText("params");
  }

  // An in-memory store is built again for each test, so numbering always starts afresh.
  Store store{{.path = std::string(Store::kInMemory)}};
};

TEST_F(IdParamsTest, NumbersBecomePlatformIdsWhereverTheyNameAnId) {
  const struct {
    const char* params;
    const char* mapped;
  } cases[] = {
      {R"({"group_id":634987215,"user_id":2})",
       R"({"group_id":"634987215","user_id":"144115218690031299"})"},
      {R"({"guild_id":"1","channel_id":"634987215"})",
       R"({"guild_id":"15387653211876098741","channel_id":"634987215"})"},
      // Platform ids given as they are, and the compatibility "guild|channel", stay.
      {R"({"group_id":"g1|c1","user_id":"144115218677563300x"})",
       R"({"group_id":"g1|c1","user_id":"144115218677563300x"})"},
      {R"({"message":[{"type":"at","data":{"qq":1}},{"type":"reply","data":{"id":"1"}}]})",
       R"({"message":[{"type":"at","data":{"qq":"144115218677563300"}},)"
       R"({"type":"reply","data":{"id":"08aa"}}]})"},
      {R"({"message":{"type":"at","data":{"qq":"all"}}})",
       R"({"message":{"type":"at","data":{"qq":"all"}}})"},
      {R"({"message":"[CQ:reply,id=1]hi [CQ:at,qq=2,name=x] [CQ:at,qq=all]"})",
       R"({"message":"[CQ:reply,id=08aa]hi [CQ:at,qq=144115218690031299,name=x] [CQ:at,qq=all]"})"},
      // A message that only looks like a code is left alone.
      {R"({"message":"[CQ:at,qq=1"})", R"({"message":"[CQ:at,qq=1"})"},
  };
  // For example, group_id 634987215 is a channel that numbers as itself, so only its type changes,
  // from number to string "634987215".
  for (const auto& c : cases) EXPECT_EQ(Mapped(c.params), c.mapped) << c.params;
}

TEST_F(IdParamsTest, AnUnknownNumberIsRefusedByName) {
  const struct {
    const char* params;
    const char* reason;
  } cases[] = {
      {R"({"user_id":3})", "unknown user_id 3"},
      {R"({"group_id":"7"})", "unknown group_id 7"},
      {R"({"user_id":-2})", "unknown user_id -2"},
      {R"({"user_id":1.5})", "unknown user_id 1.5"},
      {R"({"user_id":0})", "unknown user_id 0"},
      // Beyond 2^53 no number was ever given: a cut or rounded id is refused, not guessed.
      {R"({"user_id":144115218677563300})", "unknown user_id 144115218677563300"},
      {R"({"message":[{"type":"at","data":{"qq":9}}]})", "unknown qq 9"},
      {R"({"message":"[CQ:reply,id=5]x"})", "unknown reply id 5"},
  };
  for (const auto& c : cases) {
    const std::string reason = Mapped(c.params);
    // starts_with is used because the reason may carry more text after the named id.
    EXPECT_TRUE(reason.starts_with(c.reason)) << c.params << " -> " << reason;
  }
}

}  // namespace
}  // namespace guild
