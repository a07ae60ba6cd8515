/*
 * Checks that JsonBuilder, which appends members one call at a time, produces text byte-for-byte
 * equal to what JsonDocument writes for the same members, including escaping and 64-bit limits. It
 * also checks that commas are placed between every kind of array element.
 */
#include "json/json_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/json_document.h"

namespace guild {
namespace {

// The builder stands in for documents on the event path: it must write what they write.
TEST(JsonBuilder, WritesWhatADocumentGivenTheSameMembersWrites) {
  // The texts cover quotes and backslashes, control characters, multibyte UTF-8, invalid or
  // truncated UTF-8 and a literal backslash-u. Whatever the document writes for each of them, the
  // builder must write the same.
  const std::string texts[] = {
      "",
      "plain",
      R"(quote " backslash \ slash /)",
      "\b\t\n\f\r and \x01\x1f raw",
      "中文 😀 ✓",
      "bad \xff byte, cut \xe4\xb8, lone surrogate \xed\xa0\x80",
      "\\u003c not an escape",
  };
  for (const std::string& text : texts) {
    JsonDocument document;
    document.Parse();
    document.SetText("a", text);
    document.SetText("b.c", text);
    document.SetLong("b.n", std::numeric_limits<std::int64_t>::min());
    document.SetLong("m", std::numeric_limits<std::int64_t>::max());
    document.SetInt("z", 0);
    // The last key depends on the text's length, for example "k5" for "plain", so keys built at
    // run time are compared as well as the literal ones.
    document.SetText(text.empty() ? "k" : "k" + std::to_string(text.size()), "v");

    JsonBuilder builder;
    // The builder's calls follow the order of the SetText/SetLong/SetInt calls above, with "b.c"
    // and "b.n" becoming the nested object "b". Equality therefore requires the document to write
    // members in the order they were set.
    builder.BeginObject().Member("a", text).Key("b").BeginObject().Member("c", text);
    builder.Member("n", std::numeric_limits<std::int64_t>::min()).EndObject();
    builder.Member("m", std::numeric_limits<std::int64_t>::max()).Member("z", 0);
    builder.Member(text.empty() ? "k" : "k" + std::to_string(text.size()), "v").EndObject();
    EXPECT_EQ(builder.Text(), document.ToText()) << text;
  }
}

TEST(JsonBuilder, ArraysOfObjectsAndRawValuesTakeTheirCommas) {
  JsonBuilder builder;
  builder.BeginArray().BeginObject().Member("type", "at").EndObject();
  builder.BeginArray().EndArray().BeginObject().EndObject().Number(-7).String("s");
  builder.Raw(R"({"x":[1,2]})").EndArray();
  // Each element is separated by exactly one comma, whether it is an object, an empty array, a
  // number, a string or raw text, and Raw inserts its text unchanged.
  EXPECT_EQ(builder.Take(), R"([{"type":"at"},[],{},-7,"s",{"x":[1,2]}])");
}

}  // namespace
}  // namespace guild
