/*
 * Tests CleanGuildContent and TranslateMessageCreate, which turn a platform MESSAGE_CREATE
 * dispatch into event JSON in one of three forms. TranslationModes picks the form: guild by
 * default, group text with groupMode, or array with arrayMessageMode added; numericIdMode replaces
 * ids with store numbers. Dispatch builds the payload as raw JSON text, and Translate runs it
 * against a fresh in-memory store. The tests pin member order, escaping in each form, attachment
 * markers, console lines, the moderation flag and the stored fields.
 */
#include "onebot/event_translation.h"

#include <gtest/gtest.h>

namespace guild {
namespace {

// A fixed Unix time that each event echoes as "time".
constexpr std::int64_t kNow = 1765425600;

// A dispatch as the platform writes it; `content` and `attachments` are raw JSON text.
JsonDocument Dispatch(const std::string& content, const std::string& attachments = "",
                      const std::string& channelId = "1234567") {
  std::string text =
      R"({"op":0,"s":5,"t":"MESSAGE_CREATE","d":{"author":{"avatar":"https://q/a.png","bot":false,)"
      R"("id":"144115218677563300","username":"小明"},"channel_id":")" +
      channelId + R"(","content":")" + content +
      R"(","guild_id":"9876543210987654321","id":"08a1b2c3d4e5f6a7b8")";
  // The member is added only when attachments are given, so the default leaves the key absent
  // rather than empty.
  if (!attachments.empty()) text += R"(,"attachments":)" + attachments;
  text += "}}";
  JsonDocument payload;
  EXPECT_TRUE(payload.Parse(text));
  return payload;
}

// A fresh store for each message: numbers in the numeric form then start from 1.
TranslatedMessage Translate(const JsonDocument& payload, const TranslationModes& modes,
                            const std::string& selfId, std::int64_t now, std::int32_t messageSeq) {
  Store store({.path = std::string(Store::kInMemory)});
  return TranslateMessageCreate(payload, modes, selfId, now, messageSeq, store);
}

const std::string kTwoImages =
    R"([{"content_type":"image/png","filename":"a-1.png","url":"gchat.qpic.cn/a"},)"
    R"({"content_type":"image/jpeg","filename":"{b}.jpg","url":"gchat.qpic.cn/b"}])";

struct ContentCase {
  std::string raw;
  std::string clean;
};

class CleanGuildContentTest : public ::testing::TestWithParam<ContentCase> {};

// The cleaning works on content still in its JSON-escaped form. A mention followed by a blank
// becomes [@id], and one command slash after the mentions is removed.
TEST_P(CleanGuildContentTest, RewritesMentionsAndTheCommandSlash) {
  EXPECT_EQ(CleanGuildContent(GetParam().raw), GetParam().clean);
}

// Only one slash is removed, so //x gives /x. A mention with no blank after it, even one standing
// alone, is left as written, and so is a lone escaped bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanGuildContentTest,
    ::testing::Values(ContentCase{"\\u003c@!42\\u003e /help", "[@42] help"},
                      ContentCase{"\\u003c@!42\\u003e hi", "[@42] hi"},
                      ContentCase{"/help", "help"}, ContentCase{"//x", "/x"}, ContentCase{"", ""},
                      ContentCase{"\\u003c@!1\\u003e \\u003c@!2\\u003e /x", "[@1] [@2] x"},
                      // The first mention has no blank after it: it must not swallow the text
                      // up to the second one.
                      ContentCase{"\\u003c@!1\\u003ea \\u003c@!2\\u003e /x",
                                  "\\u003c@!1\\u003ea [@2] x"},
                      ContentCase{"a\\u003cb", "a\\u003cb"},
                      ContentCase{"\\u003c@!42\\u003e", "\\u003c@!42\\u003e"}));

// The exact string pins member order. The ids are text, self_tiny_id repeats self_id, tiny_id
// repeats the author id, and the avatar's slashes are written as \/.
TEST(TranslateMessageCreate, GuildFormHasEveryMemberInOrder) {
  const TranslatedMessage out =
      Translate(Dispatch("\\u003c@!42\\u003e /help"), {}, "1234567890123", kNow, 0);
  EXPECT_EQ(
      out.eventText,
      R"({"channel_id":"1234567","guild_id":"9876543210987654321","message":"[@42] help",)"
      R"("raw_message":"[@42] help","message_id":"08a1b2c3d4e5f6a7b8","message_type":"guild",)"
      R"("post_type":"message","self_id":"1234567890123","self_tiny_id":"1234567890123",)"
      R"("sender":{"nickname":"小明","tiny_id":"144115218677563300",)"
      R"("user_id":"144115218677563300"},"sub_type":"channel","time":1765425600,)"
      R"("user_id":"144115218677563300","avatar":"https:\/\/q\/a.png"})");
  // The console line is a prefix, then the ids in brackets, then the cleaned text after a colon.
  EXPECT_EQ(out.consoleLines,
            std::vector<std::string>{"[腾讯私域频道信息]user_id[144115218677563300]channel_id["
                                     "1234567]guild_id[9876543210987654321]:[@42] help"});
  EXPECT_EQ(out.channelId, "1234567");
  EXPECT_EQ(out.guildId, "9876543210987654321");
  EXPECT_EQ(out.messageId, "08a1b2c3d4e5f6a7b8");
  EXPECT_EQ(out.stored.platformId, "08a1b2c3d4e5f6a7b8");
  EXPECT_EQ(out.stored.authorId, "144115218677563300");
  EXPECT_EQ(out.stored.message, "");  // the text form: the message was the raw text
  EXPECT_EQ(out.stored.rawMessage, "[@42] help");
}

TEST(TranslateMessageCreate, EscapedAngleBracketsReachTheApplicationAsText) {
  const TranslatedMessage out = Translate(Dispatch("a\\u003cb"), {}, "1", kNow, 0);
  EXPECT_NE(out.eventText.find(R"("message":"a<b")"), std::string::npos) << out.eventText;
}

// A message as the platform writes it and what each form of the event carries, written as
// it stands in the event's JSON.
struct TypedCase {
  std::string content;   // the dispatch's content, JSON string body
  std::string cqText;    // guild form and group text form: message and raw_message
  std::string segments;  // array form: message
  std::string arrayRaw;  // array form: raw_message
};

// gtest uses this to label a failing parameter by its content alone.
void PrintTo(const TypedCase& c, std::ostream* os) {
  *os << c.content;
}

class TypedTextTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedTextTest, ReachesEveryFormAsTyped) {
  const TypedCase& c = GetParam();
  // This is the exact pair of adjacent members expected in both the guild form and the group text
  // form.
  const std::string strings = R"("message":)" + c.cqText + R"(,"raw_message":)" + c.cqText + ",";

  const TranslatedMessage guildForm = Translate(Dispatch(c.content), {}, "1", kNow, 0);
  EXPECT_NE(guildForm.eventText.find(strings), std::string::npos) << guildForm.eventText;

  const TranslatedMessage textForm =
      Translate(Dispatch(c.content), {.groupMode = true}, "1", kNow, 0);
  // rfind from position 0 is a prefix check: the group form's object must open with message.
  EXPECT_EQ(textForm.eventText.rfind("{" + strings, 0), 0u) << textForm.eventText;

  const TranslatedMessage arrayForm =
      Translate(Dispatch(c.content), {.groupMode = true, .arrayMessageMode = true}, "1", kNow, 0);
  // In the array form, message is the segment array and raw_message is CQ text.
  EXPECT_EQ(arrayForm.eventText.rfind(
                R"({"message":)" + c.segments + R"(,"raw_message":)" + c.arrayRaw + ",", 0),
            0u)
      << arrayForm.eventText;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypedTextTest,
    ::testing::Values(
        TypedCase{R"(1\u003c2 \u0026 3\u003e2)", R"("1<2 &amp; 3>2")",
                  R"([{"type":"text","data":{"text":"1<2 & 3>2"}}])", R"("1<2 &amp; 3>2")"},
        // The parser reads a line break as CR LF; a lone CR is a line break too.
        TypedCase{R"(a\nb)", R"("a\nb")", R"([{"type":"text","data":{"text":"a\nb"}}])",
                  R"("a\nb")"},
        TypedCase{R"(a\r\nb\rc\u000d\u000ad)", R"("a\nb\nc\nd")",
                  R"([{"type":"text","data":{"text":"a\nb\nc\nd"}}])", R"("a\nb\nc\nd")"},
        // Commas are escaped only inside a code's parameters.
        TypedCase{"[CQ:face,id=1] a,b", R"("&#91;CQ:face,id=1&#93; a,b")",
                  R"([{"type":"text","data":{"text":"[CQ:face,id=1] a,b"}}])",
                  R"("&#91;CQ:face,id=1&#93; a,b")"},
        // Typed escapes are text: escaped once more, never undone.
        TypedCase{R"(\u0026#91;\u0026amp;)", R"("&amp;#91;&amp;amp;")",
                  R"([{"type":"text","data":{"text":"&#91;&amp;"}}])", R"("&amp;#91;&amp;amp;")"},
        TypedCase{R"(\ud83d\ude00 ok)", R"("😀 ok")", R"([{"type":"text","data":{"text":"😀 ok"}}])",
                  R"("😀 ok")"},
        TypedCase{
            R"(\u003c@!42\u003e /\u003cb\u003e \u0026 [x])", R"("[@42] <b> &amp; &#91;x&#93;")",
            R"([{"type":"at","data":{"qq":"42"}},{"type":"text","data":{"text":"<b> & [x]"}}])",
            R"("[CQ:at,qq=42] <b> &amp; &#91;x&#93;")"},
        TypedCase{R"(a\u0026 \u003c@!42\u003e b)", R"("a&amp; [@42] b")",
                  R"([{"type":"at","data":{"qq":"42"}},{"type":"text","data":{"text":"a& b"}}])",
                  R"("a&amp; [CQ:at,qq=42] b")"},
        // Typed markup is no mention.
        TypedCase{"[@42] hi", R"("&#91;@42&#93; hi")",
                  R"([{"type":"text","data":{"text":"[@42] hi"}}])", R"("&#91;@42&#93; hi")"},
        // What cannot be a character, or cannot stand raw in the event, becomes U+FFFD.
        TypedCase{R"(\ud83d x\u0001)", R"("� x�")", R"([{"type":"text","data":{"text":"� x�"}}])",
                  R"("� x�")"}));

TEST(TranslateMessageCreate, AttachmentTextsArriveDecodedAndEscapedWhereCq) {
  const std::string attachment =
      R"([{"content_type":"image/png","filename":"a-1.png","url":"q.cn/d?a=1\u0026b=2,3"}])";
  const TranslatedMessage guildForm =
      Translate(Dispatch("看\\u0026", attachment), {}, "1", kNow, 0);
  EXPECT_NE(guildForm.eventText.find(R"("message":"看&amp;{q.cn\/d?a=1&amp;b=2,3}.jpg")"),
            std::string::npos)
      << guildForm.eventText;
  EXPECT_EQ(
      guildForm.consoleLines,
      std::vector<std::string>{"[腾讯私域频道信息]user_id[144115218677563300]channel_id["
                               "1234567]guild_id[9876543210987654321]:看&{q.cn/d?a=1&b=2,3}.jpg"});

  const TranslatedMessage arrayForm =
      Translate(Dispatch("看\\u0026", attachment), {.groupMode = true, .arrayMessageMode = true},
                "1", kNow, 0);
  EXPECT_NE(arrayForm.eventText.find(R"("url":"http:\/\/q.cn\/d?a=1&b=2,3")"), std::string::npos)
      << arrayForm.eventText;
  EXPECT_NE(
      arrayForm.eventText.find(
          R"("raw_message":"看&amp;[CQ:image,file=a1.image,subType=0,url=q.cn\/d?a=1&amp;b=2&#44;3]")"),
      std::string::npos)
      << arrayForm.eventText;
}

// The nickname and avatar are decoded but not CQ-escaped, the same in the guild and group forms.
TEST(TranslateMessageCreate, SenderTextsArriveDecoded) {
  JsonDocument payload;
  ASSERT_TRUE(payload.Parse(
      R"({"op":0,"t":"MESSAGE_CREATE","d":{"author":{"avatar":"https://q/a?b=1\u0026c=2",)"
      R"("id":"7","username":"A\u0026B \u003c3"},"content":"hi"}})"));
  for (const bool group : {false, true}) {
    const TranslatedMessage out = Translate(payload, {.groupMode = group}, "1", kNow, 0);
    EXPECT_NE(out.eventText.find(R"("nickname":"A&B <3")"), std::string::npos) << out.eventText;
    EXPECT_NE(out.eventText.find(R"("avatar":"https:\/\/q\/a?b=1&c=2")"), std::string::npos)
        << out.eventText;
  }
}

// Each image attachment appends a {url}.jpg marker in order, even the jpeg; a non-image attachment
// adds nothing.
TEST(TranslateMessageCreate, ImageAttachmentsBecomeMarkersInTheText) {
  const TranslatedMessage out = Translate(Dispatch("看", kTwoImages), {}, "1", kNow, 0);
  EXPECT_NE(out.eventText.find(R"("message":"看{gchat.qpic.cn\/a}.jpg{gchat.qpic.cn\/b}.jpg")"),
            std::string::npos)
      << out.eventText;

  const std::string notImage = R"([{"content_type":"text/plain","filename":"a","url":"x/y"}])";
  const TranslatedMessage plain = Translate(Dispatch("看", notImage), {}, "1", kNow, 0);
  EXPECT_NE(plain.eventText.find(R"("message":"看")"), std::string::npos) << plain.eventText;
}

// Only the whole keyword counts. Its last two characters alone are not exempt, and the keyword
// written as JSON escapes is still reported.
TEST(TranslateMessageCreate, ExemptKeywordIsReported) {
  EXPECT_TRUE(Translate(Dispatch("疫情新闻"), {}, "1", kNow, 0).moderationExempt);
  EXPECT_FALSE(Translate(Dispatch("新闻"), {}, "1", kNow, 0).moderationExempt);
  EXPECT_TRUE(
      Translate(Dispatch("\\u75ab\\u60c5\\u65b0\\u95fb"), {}, "1", kNow, 0).moderationExempt);
}

// The group form opens with message, takes group_id from channel_id, and has no guild_id,
// self_tiny_id or tiny_id.
TEST(TranslateMessageCreate, GroupFormKeepsIdsAsText) {
  const TranslatedMessage out =
      Translate(Dispatch("hi"), {.groupMode = true}, "1234567890123", kNow, 0);
  EXPECT_EQ(out.eventText,
            R"({"message":"hi","raw_message":"hi","message_id":"08a1b2c3d4e5f6a7b8",)"
            R"("group_id":"1234567","message_type":"group","post_type":"message",)"
            R"("self_id":"1234567890123","sender":{"nickname":"小明",)"
            R"("user_id":"144115218677563300"},"sub_type":"normal","time":1765425600,)"
            R"("user_id":"144115218677563300","avatar":"https:\/\/q\/a.png"})");
}

// The fresh store makes the message and the 18-digit user both number 1. group_id and self_id are
// below 2^53 and stay their own values. Only this form adds message_seq, font and the extra sender
// members.
TEST(TranslateMessageCreate, NumericFormSendsTheStoresNumbers) {
  Store store({.path = std::string(Store::kInMemory)});
  const TranslationModes numeric{.groupMode = true, .numericIdMode = true};
  const TranslatedMessage out = TranslateMessageCreate(Dispatch("hi", "", "98765432109"), numeric,
                                                       "1234567890123", kNow, 1500, store);
  // Decimal ids below 2^53 are their own numbers; the 18-digit user id and the message id
  // are counted.
  EXPECT_EQ(out.eventText,
            R"({"message":"hi","raw_message":"hi","message_id":1,"group_id":98765432109,)"
            R"("message_type":"group","post_type":"message","self_id":1234567890123,)"
            R"("sender":{"nickname":"小明","user_id":1,"age":0,"area":"","level":"",)"
            R"("card":"","role":"member","sex":"unknown","title":""},"sub_type":"normal",)"
            R"("time":1765425600,"user_id":1,"avatar":"https:\/\/q\/a.png",)"
            R"("message_seq":1500,"font":0})");
  EXPECT_EQ(out.stored.number, 1);

  // Another member whose id shares the first nine digits is another number.
  std::string other = Dispatch("hi").ToText();
  // Replacing the author id in the serialized text keeps the rest of the dispatch, including its
  // message id, the same.
  const std::size_t at = other.find("144115218677563300");
  other.replace(at, 18, "144115218690031299");
  JsonDocument payload;
  ASSERT_TRUE(payload.Parse(other));
  const TranslatedMessage second =
      TranslateMessageCreate(payload, numeric, "1234567890123", kNow, 1500, store);
  // A second distinct author in the same store gets the next number, 2.
  EXPECT_NE(second.eventText.find(R"("user_id":2,)"), std::string::npos) << second.eventText;
  // The same message id (a dispatch delivered twice) keeps its number.
  EXPECT_NE(second.eventText.find(R"("message_id":1,)"), std::string::npos) << second.eventText;
  EXPECT_EQ(store.IdFor(IdKind::kUser, 2), "144115218690031299");
}

TEST(TranslateMessageCreate, ArrayFormOrdersMentionsImagesAndText) {
  const std::string oneImage =
      R"([{"content_type":"image/png","filename":"a-1.png","url":"gchat.qpic.cn/a"}])";
  const TranslatedMessage out =
      Translate(Dispatch("\\u003c@!42\\u003e hi", oneImage),
                {.groupMode = true, .arrayMessageMode = true}, "1", kNow, 0);
  const std::string segments =
      R"([{"type":"at","data":{"qq":"42"}},)"
      R"({"type":"image","data":{"file":"a1.image","subType":"0","url":"http:\/\/gchat.qpic.cn\/a"}},)"
      R"({"type":"text","data":{"text":"hi"}}])";
  // {"message": is 11 characters and the comma after the array is 1 more, so 12 plus the segment
  // length covers exactly the expected prefix.
  EXPECT_EQ(out.eventText.substr(0, 12 + segments.size()), R"({"message":)" + segments + ",")
      << out.eventText;
  // raw_message keeps the typed order and appends the image code after the text.
  EXPECT_NE(
      out.eventText.find(
          R"("raw_message":"[CQ:at,qq=42] hi[CQ:image,file=a1.image,subType=0,url=gchat.qpic.cn\/a]")"),
      std::string::npos)
      << out.eventText;
  // The array form adds a second console line holding the segment array.
  ASSERT_EQ(out.consoleLines.size(), 2u);
  EXPECT_EQ(out.consoleLines[1], "[array格式信息]" + segments);
}

// Content that is only a mention and a blank yields at and image segments with no text segment.
TEST(TranslateMessageCreate, ArrayFormWithoutTextHasNoTextSegment) {
  const TranslatedMessage out =
      Translate(Dispatch("\\u003c@!42\\u003e ", kTwoImages),
                {.groupMode = true, .arrayMessageMode = true}, "1", kNow, 0);
  EXPECT_EQ(
      out.consoleLines.back(),
      R"([array格式信息][{"type":"at","data":{"qq":"42"}},)"
      R"({"type":"image","data":{"file":"a1.image","subType":"0","url":"http:\/\/gchat.qpic.cn\/a"}},)"
      R"({"type":"image","data":{"file":"b.image","subType":"0","url":"http:\/\/gchat.qpic.cn\/b"}}])");
}

TEST(TranslateMessageCreate, ArrayFormEscapesCqSpecialCharactersInRawMessage) {
  const TranslatedMessage out =
      Translate(Dispatch("a[b]&c"), {.groupMode = true, .arrayMessageMode = true}, "1", kNow, 0);
  EXPECT_NE(out.eventText.find(R"("raw_message":"a&#91;b&#93;&amp;c")"), std::string::npos)
      << out.eventText;
}

// A dispatch with an empty d reads every missing member as empty. In array form, message is an
// empty array.
TEST(TranslateMessageCreate, MissingMembersReadAsEmpty) {
  JsonDocument bare;
  bare.Parse(R"({"op":0,"t":"MESSAGE_CREATE","d":{}})");
  const TranslatedMessage out = Translate(bare, {}, "", kNow, 0);
  EXPECT_NE(out.eventText.find(R"("message":"","raw_message":"")"), std::string::npos);
  const TranslatedMessage array =
      Translate(bare, {.groupMode = true, .arrayMessageMode = true}, "", kNow, 0);
  EXPECT_EQ(array.eventText.rfind(R"({"message":[],)", 0), 0u) << array.eventText;
}

}  // namespace
}  // namespace guild
