/*
 * Unit tests for the text helpers that turn an application's message into a guild post: URL
 * masking, mention conversion, backslash guarding, body building, and rendering segments into CQ
 * text. The MaskUrls and ConvertMentions cases include megabyte inputs of hostile shapes, which
 * must be handled whole. Each produced body is parsed back with JsonDocument to show that it is
 * valid JSON. Request wraps a message as params.message, so RenderMessage reads it the way it
 * reads an action frame.
 */
#include "onebot/actions/message_text.h"

#include <gtest/gtest.h>

#include <functional>
#include "json/json_document.h"
#include "onebot/actions/message_segments.h"

namespace guild {
namespace {

TEST(MessageTextTest, MaskUrlsReplacesEveryUrlLikePiece) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"see https://example.com/a?b=1 now", "see zaz-Tamsel now"},
      {"ftp://files.example.org:21/x", "zaz-Tamsel"},
      {"open a.png please", "open zaz-Tamsel please"},
      // The pattern's "www." alternative matches on its own, before the name after it.
      {"www.example.com twice www.example.com", "zaz-Tamselzaz-Tamsel twice zaz-Tamselzaz-Tamsel"},
      {"pi is 3.14, 你好", "pi is 3.14, 你好"},
      {"HTTPS://EXAMPLE.COM", "HTTPS://zaz-Tamsel"},  // the scheme is matched with its case
      // Each piece is replaced where it was found, not wherever its text stands again.
      {"see x.io and ax.io", "see zaz-Tamsel and zaz-Tamsel"},
      {"", ""},
  };
  // Each case prints its input on failure.
  for (const auto& c : cases) EXPECT_EQ(MaskUrls(c.text), c.expected) << c.text;
}

// Appends whole copies of piece while they still fit, so the result never exceeds bytes. For
// example, the 16-byte "[CQ:at,qq=12345]" fits exactly 65536 times in 1 MiB.
std::string Repeated(std::string_view piece, std::size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text.append(piece);
  return text;
}

// Counts non-overlapping occurrences, resuming the search just past each match.
std::size_t Count(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// A megabyte of each shape that made a backtracking or rescanning pass take seconds to
// minutes; these now take one pass (the benchmark has the times).
TEST(MessageTextTest, AMegabyteOfHostileTextIsHandledWhole) {
  constexpr std::size_t kMiB = 1 << 20;
  const auto same = [](const std::string& id) { return id; };
  const std::string atCodes = Repeated("[CQ:at,qq=12345]", kMiB);
  // Each 16-byte at code becomes exactly one mention, so the count is size/16, which is 65536.
  EXPECT_EQ(Count(ConvertMentions(atCodes, same), "<@!12345> "), atCodes.size() / 16);
  const std::string unterminated = Repeated("[CQ:at,qq=1", kMiB);
  // Codes with no closing bracket are left untouched.
  EXPECT_EQ(ConvertMentions(unterminated, same), unterminated);
  const std::string nested = Repeated("[[[CQ:at,qq=[", kMiB) + "]";
  // With a single closing bracket at the very end, exactly one mention may come out.
  EXPECT_EQ(Count(ConvertMentions(nested, same), "<@!"), 1u);
  // Dotted pairs, a single letter, CJK text and dotted digits hold no URL-like piece and must come
  // back unchanged.
  for (const std::string& text : {Repeated("x.", kMiB), Repeated("a", kMiB), Repeated("中文", kMiB),
                                  Repeated("1.2.", kMiB)}) {
    EXPECT_EQ(MaskUrls(text), text);
  }
  const std::string urls = Repeated("http://a.bc/ ", kMiB);
  EXPECT_EQ(Count(MaskUrls(urls), "zaz-Tamsel"), urls.size() / 13);
  const std::string letters = Repeated("a", kMiB) + ".com";
  // A megabyte of letters ending in ".com" is one piece and is masked as a whole.
  EXPECT_EQ(MaskUrls(letters), "zaz-Tamsel");
}

TEST(MessageTextTest, MentionsBecomeGuildMentionsOfTheExpandedId) {
  // Only id "1" is expanded; every other id passes through unchanged.
  const std::function<std::string(const std::string&)> expand = [](const std::string& id) {
    return id == "1" ? std::string("144115218677563300") : id;
  };
  // Each mention is followed by a space in the converted text.
  EXPECT_EQ(ConvertMentions("[CQ:at,qq=1]hi", expand), "<@!144115218677563300> hi");
  EXPECT_EQ(ConvertMentions("[CQ:at,qq=42]a[CQ:at,qq=7]b[CQ:at,qq=42]", expand),
            "<@!42> a<@!7> b<@!42> ");
  // Parameters after qq are dropped with the code. The trailing unterminated code stays as text,
  // after the mention's space and the original space.
  EXPECT_EQ(ConvertMentions("[CQ:at,qq=42,name=x] [CQ:at,qq=", expand), "<@!42>  [CQ:at,qq=");
}

TEST(MessageTextTest, BackslashesThatWouldBreakTheBodyAreEscaped) {
  const struct {
    std::string content;
    bool keepNewline;
    std::string expected;
  } cases[] = {
      {R"(\u4F60\u4f60)", false, R"(\u4F60\u4f60)"},
      {R"(a\"b\)", false, R"(a\u005C"b\u005C)"},
      {R"(\u41x)", false, R"(\u005Cu41x)"},
      {R"(a\nb)", true, R"(a\nb)"},
      {R"(a\nb)", false, R"(a\u005Cnb)"},
      {std::string("a\x01\tb"), false, "a\\u0001\tb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GuardBackslashes(c.content, c.keepNewline), c.expected) << c.content;
  }
}

TEST(MessageTextTest, BodiesCarryEscapesTheGuildReads) {
  // CR LF (made "\n" before escaping) reaches the guild as one CR; a lone LF stays.
  EXPECT_EQ(TextMessageBody(GuildContent("a\\nb", false), "m1"),
            R"({"content":"\u0061\u000d\u0062","msg_id":"m1"})");
  EXPECT_EQ(TextMessageBody(GuildContent("a\nb", false), ""),
            R"({"content":"\u0061\u000A\u0062","msg_id":""})");
  EXPECT_EQ(TextMessageBody(GuildContent(R"({"x":1})", false), ""),
            R"({"content":"{\"\u0078\":\u0031}","msg_id":""})");
  // Escapes the text already carries are posted as they are, in either case.
  EXPECT_EQ(TextMessageBody(GuildContent(R"(\u4F60 x)", false), ""),
            R"({"content":"\u4F60\u0020\u0078","msg_id":""})");
  EXPECT_EQ(
      TextMessageBody(GuildContent(R"(\u4f60 zaz-Tamsel\n!)", true), ""),
      R"({"content":"\u4f60 \u6216\u007A\u0061\u007A\u002D\u0054\u0061\u006D\u0073\u0065\u006C\n!","msg_id":""})");
}

TEST(MessageTextTest, EveryBodyIsValidJsonWhateverTheText) {
  // Texts that end in or around a backslash or a quote, or hold a control byte. Each body is
  // parsed with decodeUnicode in both modes.
  for (const std::string text : {R"(a\)", R"(\u41")", "x\x02y", R"(\\u0041")", R"(\")"}) {
    for (bool compatibility : {false, true}) {
      JsonDocument body;
      EXPECT_TRUE(body.Parse(TextMessageBody(GuildContent(text, compatibility), "m"),
                             /*decodeUnicode=*/true))
          << text << " " << compatibility;
    }
  }
  JsonDocument image;
  // An image URL holding a backslash and a quote must come back intact after parsing.
  ASSERT_TRUE(image.Parse(ImageMessageBody(R"(http://x/a\b")", "m"), true));
  EXPECT_EQ(image.GetText("image"), R"(http://x/a\b")");
  // Forward slashes in the URL are written as \/.
  EXPECT_EQ(ImageMessageBody("https://img.example/a.png", "m1"),
            R"({"image":"https:\/\/img.example\/a.png","msg_id":"m1"})");
}

// Wraps a message as params.message, so RenderMessage reads it as it would read an action frame.
JsonDocument Request(const std::string& message) {
  JsonDocument request;
  EXPECT_TRUE(request.Parse(R"({"params":{"message":)" + message + "}}", true)) << message;
  return request;
}

TEST(MessageSegmentsTest, RendersSegmentsIntoCqText) {
  const std::string voice = R"({"type":"voice","data":{"file":"F"}})";
  // Text and at segments become CQ text, and face is dropped. A voice becomes a record code or its
  // bare file depending on VoiceForm, but only inside an array. Key order and a numeric qq do not
  // matter, and a segment without a type is skipped. A string message passes unchanged, and
  // CQ-looking text inside a text segment is CQ-escaped.
  const struct {
    std::string message;
    VoiceForm voice;
    std::string expected;
  } cases[] = {
      {R"([{"type":"text","data":{"text":"hi "}},{"type":"at","data":{"qq":"42"}}])",
       VoiceForm::kRecordCode, "hi [CQ:at,qq=42]"},
      {R"([{"type":"text","data":{"text":"a"}},{"type":"face","data":{"id":"1"}}])",
       VoiceForm::kRecordCode, "a"},
      {"[" + voice + "]", VoiceForm::kRecordCode, "[CQ:record,file=F]"},
      {"[" + voice + "]", VoiceForm::kBareFile, "F"},
      {voice, VoiceForm::kBareFile, "[CQ:record,file=F]"},  // a single object keeps the code
      {R"({"type":"at","data":{"qq":42}})", VoiceForm::kBareFile, "[CQ:at,qq=42]"},
      {R"({"data":{"file":"x.png"},"type":"image"})", VoiceForm::kBareFile,
       "[CQ:image,file=x.png]"},
      {R"([{"data":{"text":"no type"}},{"type":"text","data":{"text":"b"}}])",
       VoiceForm::kRecordCode, "b"},
      {R"("[CQ:at,qq=1] plain")", VoiceForm::kRecordCode, "[CQ:at,qq=1] plain"},
      {R"([{"type":"text","data":{"text":"[CQ:at,qq=1] & co"}}])", VoiceForm::kRecordCode,
       "&#91;CQ:at,qq=1&#93; &amp; co"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderMessage(Request(c.message), c.voice), c.expected) << c.message;
  }
}

TEST(MessageSegmentsTest, CqEscapesRoundTrip) {
  // Either escaper followed by UnescapeCq must return the original, including text that already
  // looks like an escape.
  for (const std::string text : {"a&b", "[x]", "&#91;", "&amp;", "a,b", "你好"}) {
    EXPECT_EQ(UnescapeCq(EscapeCqParameter(text)), text);
    EXPECT_EQ(UnescapeCq(EscapeCqText(text)), text);
  }
}

}  // namespace
}  // namespace guild
