// A megabyte of each shape that has made message handling slow or wrong, through the whole
// sending action: each is posted as it should be and answered. The times are the
// benchmark's.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "action_fixture.h"

namespace guild {
namespace {

// Builds each hostile message from repeated pieces until it passes a megabyte, keeping in step the
// content the guild post must carry. The test then sends it through send_guild_channel_msg, in
// reply to a recorded message in channel c1, and checks three things: the answer is ok, exactly
// one post reached the guild, and its content equals the expected text. kShapes feeds one
// parameterised test per shape, each named after its shape.
constexpr std::size_t kMiB = 1 << 20;

// params.message and the content that must be posted for it.
struct Sent {
  std::string message;
  std::string content;
};

// Pieces `n` = 0, 1, ... until the message holds a megabyte; a segment array when `segments`.
Sent Repeated(const std::function<Sent(std::size_t)>& piece, bool segments = false) {
  Sent sent;
  // The size is checked before each piece, so the message ends at most one piece past a megabyte.
  // The expected content grows in the same loop. In a segment array the comma goes only between
  // pieces.
  for (std::size_t n = 0; sent.message.size() < kMiB; ++n) {
    const Sent next = piece(n);
    if (segments && n > 0) sent.message += ",";
    sent.message += next.message;
    sent.content += next.content;
  }
  // The wrap turns the message into a JSON string or array literal that can be spliced into the
  // request as it stands. No piece contains a quote character, so no escaping is needed. The
  // quotes and brackets never reach the expected content.
  sent.message = segments ? "[" + sent.message + "]" : "\"" + sent.message + "\"";
  return sent;
}

// A piece that must be posted exactly as it was given.
Sent Same(std::string text) {
  return {text, text};
}

struct HostileShape {
  const char* name;
  std::function<Sent()> make;
};

const HostileShape kShapes[] = {
    {"AtCodes",
     [] {
       return Repeated([](std::size_t n) {
         const std::string id = std::to_string(n);
         // Each at code must become a mention followed by one space, so n = 12 gives
         // "[CQ:at,qq=12]" and "<@!12> ".
         return Sent{"[CQ:at,qq=" + id + "]", "<@!" + id + "> "};
       });
     }},
    {"ReplyCodes",
     [] {
       return Repeated([](std::size_t n) {
         // A reply code adds nothing to the posted text.
         return Sent{"[CQ:reply,id=" + std::to_string(n) + "]", ""};
       });
     }},
    {"CodeOpenings", [] { return Repeated([](std::size_t) { return Same("[CQ:"); }); }},
    {"NestedBrackets", [] { return Repeated([](std::size_t) { return Same("[[[CQ:at,qq=["); }); }},
    {"Unterminated", [] { return Repeated([](std::size_t) { return Same("[CQ:at,qq=1"); }); }},
    {"CqEscapes",
     [] { return Repeated([](std::size_t) {
            // The entities must be decoded, so each piece is posted as "[]&".
            return Sent{"&#91;&#93;&amp;", "[]&"};
          }); }},
    {"Urls",
     [] { return Repeated([](std::size_t) {
            // Each address must not be posted as given but replaced by the fixed text shown.
            return Sent{"http://a.bc/ ", "zaz-Tamsel "};
          }); }},
    {"TextSegments",
     [] {
       return Repeated(
           [](std::size_t) {
             return Sent{R"({"type":"text","data":{"text":"[a]"}})", "[a]"};
           },
           /*segments=*/true);
     }},
    {"AtSegments",
     [] {
       return Repeated(
           [](std::size_t n) {
             const std::string id = std::to_string(n);
             return Sent{R"({"type":"at","data":{"qq":")" + id + R"("}})", "<@!" + id + "> "};
           },
           /*segments=*/true);
     }},
};

class HostileInputTest : public testing::ActionTest,
                         public ::testing::WithParamInterface<HostileShape> {};

TEST_P(HostileInputTest, IsPostedWholeAndAnswered) {
  // The recorded message in c1 gives the send something to reply to. The fourth argument is the
  // moderation exemption, and it is off here.
  messages.Record("c1", "g1", "m-c1", false, false);
  const Sent sent = GetParam().make();
  const std::string answer = Act(
      R"({"action":"send_guild_channel_msg","params":{"guild_id":"g1","channel_id":"c1","message":)" +
      sent.message + R"(},"echo":1})");
  // On failure only the first 300 bytes of the answer are printed, not the whole megabyte.
  EXPECT_NE(answer.find(R"("status":"ok")"), std::string::npos) << answer.substr(0, 300);
  const auto posts = guild.Requests();
  ASSERT_EQ(posts.size(), 1u);
  // EXPECT_TRUE on == keeps a failure from printing two megabyte strings; only the note is shown.
  EXPECT_TRUE(PostedContent(posts[0]) == sent.content) << "posted content differs";
}

// The name generator makes each shape's own name the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(AMegabyteOf, HostileInputTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace guild
