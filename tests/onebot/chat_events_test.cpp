/*
 * Tests that dispatch names map to a chat kind, and that TranslateChatMessage turns a direct,
 * group or one-to-one payload into event JSON. The table test runs each kind through the text form
 * with ids left as text. It checks the chat id, the message type, decoding and escaping, the
 * console prefix and the stored author. The numeric test reuses one store across two translations:
 * group openids are numbered as channels and authors as users, and attachments lead the array
 * form.
 */
#include "onebot/chat_events.h"

#include <gtest/gtest.h>

namespace guild {
namespace {

// The parse failure is only an expectation, so the document is still returned and later checks
// fail with the offending text beside them.
JsonDocument Parsed(const std::string& text) {
  JsonDocument document;
  EXPECT_TRUE(document.Parse(text)) << text;
  return document;
}

// The escaped angle brackets reach the event decoded as "hi <there>". The translated message takes
// guild_id 555, not src_guild_id.
const std::string kDirect =
    R"({"op":0,"t":"DIRECT_MESSAGE_CREATE","id":"E1","d":{"id":"dm-1","guild_id":"555",)"
    R"("src_guild_id":"9876","channel_id":"777","content":"hi \u003cthere\u003e",)"
    R"("author":{"id":"144115218677563300","username":"\u5c0f\u660e","avatar":"http://a"}}})";
// The leading blanks and the command slash are stripped to give "help me". The one image
// attachment becomes a {url}.jpg marker in text form and a leading image segment in array form.
const std::string kGroup =
    R"({"op":0,"t":"GROUP_AT_MESSAGE_CREATE","id":"E2","d":{"id":"g-1",)"
    R"("group_openid":"GROUPOPENID1","group_id":"GROUPOPENID1","content":"  /help me",)"
    R"("author":{"id":"MEMBER1","member_openid":"MEMBER1"},)"
    R"("attachments":[{"content_type":"image/png","filename":"a.png","url":"https://i/a.png"}]}})";
// The square brackets come out as &#91; and &#93; in the text form.
const std::string kOneToOne =
    R"({"op":0,"t":"C2C_MESSAGE_CREATE","id":"E3","d":{"id":"c-1","content":"[x]",)"
    R"("author":{"id":"USER1","user_openid":"USER1"}}})";

// Both group dispatch names give kGroup; plain MESSAGE_CREATE and GUILD_CREATE give no chat kind.
TEST(ChatEventsTest, EachDispatchNamesItsChat) {
  EXPECT_EQ(ChatKindOf("DIRECT_MESSAGE_CREATE"), ChatKind::kDirect);
  EXPECT_EQ(ChatKindOf("GROUP_AT_MESSAGE_CREATE"), ChatKind::kGroup);
  EXPECT_EQ(ChatKindOf("GROUP_MESSAGE_CREATE"), ChatKind::kGroup);
  EXPECT_EQ(ChatKindOf("C2C_MESSAGE_CREATE"), ChatKind::kOneToOne);
  EXPECT_EQ(ChatKindOf("MESSAGE_CREATE"), std::nullopt);
  EXPECT_EQ(ChatKindOf("GUILD_CREATE"), std::nullopt);
}

TEST(ChatEventsTest, TextFormsCarryThePlatformIds) {
  Store store({.path = std::string(Store::kInMemory)});
  // numericIdMode stays off, so every id in these events is text.
  const TranslationModes modes{.groupMode = true};
  struct Case {
    // A reference is enough because each payload is a namespace-level string that outlives the
    // table.
    const std::string& payload;
    ChatKind kind;
    const char* chatId;
    const char* messageType;
    const char* subType;
    const char* userId;
    const char* message;
    const char* consoleStart;
  };
  const Case cases[] = {
      {kDirect, ChatKind::kDirect, "144115218677563300", "private", "friend", "144115218677563300",
       "hi <there>", "[频道私信]user_id[144115218677563300]guild_id[555]"},
      {kGroup, ChatKind::kGroup, "GROUPOPENID1", "group", "normal", "MEMBER1",
       "help me{https://i/a.png}.jpg",
       "[QQ群消息]group_openid[GROUPOPENID1]member_openid[MEMBER1]"},
      {kOneToOne, ChatKind::kOneToOne, "USER1", "private", "friend", "USER1", "&#91;x&#93;",
       "[QQ单聊消息]user_openid[USER1]"},
  };
  for (const Case& c : cases) {
    const TranslatedChatMessage chat =
        TranslateChatMessage(Parsed(c.payload), c.kind, modes, "BOT", 100, 1500, store);
    // The chat id is the author id for a direct message, the group openid for a group, and the
    // user openid for one-to-one.
    EXPECT_EQ(chat.chatId, c.chatId);
    const JsonDocument event = Parsed(chat.message.eventText);
    EXPECT_EQ(event.GetText("message_type"), c.messageType) << chat.message.eventText;
    EXPECT_EQ(event.GetText("sub_type"), c.subType);
    EXPECT_EQ(event.GetText("user_id"), c.userId);
    EXPECT_EQ(event.GetText("sender.user_id"), c.userId);
    EXPECT_EQ(event.GetText("self_id"), "BOT");
    EXPECT_EQ(event.GetText("message"), c.message);
    // Only group events carry group_id, and there it is text; private events have no such member.
    EXPECT_EQ(event.TypeOf("group_id"),
              c.kind == ChatKind::kGroup ? JsonKind::kString : JsonKind::kNone);
    ASSERT_FALSE(chat.message.consoleLines.empty());
    // Only the prefix is compared, because the console line goes on with the message content.
    EXPECT_TRUE(chat.message.consoleLines[0].starts_with(c.consoleStart))
        << chat.message.consoleLines[0];
    EXPECT_EQ(chat.message.stored.authorId, c.userId);
  }
}

TEST(ChatEventsTest, NumericFormNumbersGroupsLikeChannelsAndUsersLikeUsers) {
  Store store({.path = std::string(Store::kInMemory)});
  const TranslationModes modes{.groupMode = true, .arrayMessageMode = true, .numericIdMode = true};
  const TranslatedChatMessage group =
      TranslateChatMessage(Parsed(kGroup), ChatKind::kGroup, modes, "1234", 100, 1500, store);
  const JsonDocument event = Parsed(group.message.eventText);
  EXPECT_EQ(event.TypeOf("group_id"), JsonKind::kInteger);
  // The group openid is numbered under kChannel, while the member id is numbered under kUser.
  EXPECT_EQ(store.IdFor(IdKind::kChannel, event.GetLong("group_id")), "GROUPOPENID1");
  EXPECT_EQ(store.IdFor(IdKind::kUser, event.GetLong("user_id")), "MEMBER1");
  // The message id is the store's number for the platform message id "g-1".
  EXPECT_EQ(event.GetLong("message_id"), store.MessageNumberFor("g-1"));
  EXPECT_EQ(event.GetText("message[0].type"), "image") << group.message.eventText;
  EXPECT_EQ(event.GetText("message[1].data.text"), "help me");

  // The same store is reused, so the direct message's numbers come after the group's.
  const TranslatedChatMessage direct =
      TranslateChatMessage(Parsed(kDirect), ChatKind::kDirect, modes, "1234", 100, 1500, store);
  const JsonDocument dm = Parsed(direct.message.eventText);
  // The 18-digit author id is sent as the store's number for it, not as its own digits.
  EXPECT_EQ(dm.GetLong("user_id"), store.NumberFor(IdKind::kUser, "144115218677563300"));
  EXPECT_EQ(direct.message.guildId, "555");
  EXPECT_EQ(direct.message.channelId, "777");
}

}  // namespace
}  // namespace guild
