// The REST side of guild DMs, QQ groups and one-to-one chats: replies and what refuses them,
// reply windows and counts, file uploads and where their file_info may be used, and DM
// sessions.

#include <gtest/gtest.h>

#include <regex>

#include "json/json_document.h"
#include "sim/guild_simulator.h"
#include "sim/sim_test_client.h"

namespace guild::sim {
namespace {

using namespace std::chrono_literals;
using testing::HttpAnswer;

// The guild that default DMs come from.
const std::string kGuild = "9876543210987654321";
// The default DM author, whom DmGuild opens a session for unless told otherwise.
const std::string kAuthor = "144115218677563300";
const std::string kGroup = DefaultGroups().front().openid;
const std::string kUser = DefaultC2cOpenids().front();

JsonDocument Parsed(const std::string& text) {
  JsonDocument doc;
  doc.Parse(text, true);
  return doc;
}

// The platform error code from an error answer's JSON body.
int CodeOf(const HttpAnswer& answer) {
  return Parsed(answer.body).GetInt("code");
}

// One chat the bot can answer in.
struct Chat {
  std::string scene;
  std::string eventType;
  std::string target;  // DM guild id, group openid or user openid
  // Path of the chat's message endpoint.
  std::string messages;
  std::string files;  // "" for DMs
};

class SceneRestTest : public ::testing::Test {
 protected:
  // Every test gets its own started simulator, so posts and uploads begin empty.
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }

  // Bot-authorised POST. A failed fetch yields a default-constructed HttpAnswer, so expectations
  // on its status or code fail instead of the test crashing.
  HttpAnswer Post(const std::string& path, const std::string& body,
                  const std::string& contentType = "application/json") {
    const auto answer = testing::Fetch(
        sim_.Port(),
        {.method = "POST",
         .target = path,
         .headers = {{"Authorization", testing::kBotAuthorization}, {"Content-Type", contentType}},
         .body = body});
    return answer.value_or(HttpAnswer{});
  }

  // The DM session of `user` from `guild`, opened through the REST API.
  std::string DmGuild(const std::string& user = kAuthor, const std::string& guild = kGuild) {
    const HttpAnswer answer =
        Post("/users/@me/dms",
             R"({"recipient_id":")" + user + R"(","source_guild_id":")" + guild + "\"}");
    return Parsed(answer.body).GetText("guild_id");
  }

  // Tests index into this list by position: 0 is the DM, 1 the group, 2 the one-to-one chat.
  // Opening the DM session here is not counted among Posts(), which the first test's final size
  // check relies on.
  std::vector<Chat> Chats() {
    const std::string dm = DmGuild();
    return {{"dm", "DIRECT_MESSAGE_CREATE", dm, "/dms/" + dm + "/messages", ""},
            {"group", "GROUP_AT_MESSAGE_CREATE", kGroup, "/v2/groups/" + kGroup + "/messages",
             "/v2/groups/" + kGroup + "/files"},
            {"c2c", "C2C_MESSAGE_CREATE", kUser, "/v2/users/" + kUser + "/messages",
             "/v2/users/" + kUser + "/files"}};
  }

  // A message a user sent in the chat, to be replied to.
  std::string Receive(const Chat& chat) {
    // A default DM comes from kAuthor in kGuild, the same pair DmGuild opens, so it lands in the
    // DM session of chats[0].
    return sim_.InjectMessage({.eventType = chat.eventType});
  }

  // The file_info of a fresh upload for the chat.
  std::string Upload(const Chat& chat) {
    // Must not be called with the DM chat, whose files path is "".
    const HttpAnswer answer = Post(chat.files, R"({"file_type":1,"url":"https://x.cn/a.png"})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Parsed(answer.body).GetText("file_info");
  }

  GuildSimulator sim_;
};

std::string Reply(const std::string& msgId, const std::string& members = R"("content":"ok")") {
  // msg_id is pasted in unescaped, so ids containing quotes would break the body.
  return R"({"msg_id":")" + msgId + "\"," + members + "}";
}

TEST_F(SceneRestTest, RepliesAreAnsweredAndRecordedInEveryScene) {
  const auto chats = Chats();
  for (const Chat& chat : chats) {
    SCOPED_TRACE(chat.scene);
    const std::string msgId = Receive(chat);
    const std::string body = Reply(msgId, R"("msg_type":0,"content":"\u56de\u590d <x>")");
    const HttpAnswer answer = Post(chat.messages, body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const JsonDocument reply = Parsed(answer.body);
    if (chat.scene == "dm") {
      EXPECT_TRUE(std::regex_match(reply.GetText("id"), std::regex("08[0-9a-f]{50}")));
      EXPECT_EQ(reply.GetText("guild_id"), chat.target);
      EXPECT_EQ(reply.GetLiteral("direct_message"), "true");
      EXPECT_EQ(reply.GetText("author.id"), "1234567890123");
    } else {
      // Group and one-to-one replies answer with only an id and a timestamp, unlike the full
      // message a DM reply returns.
      EXPECT_EQ(reply.CountOf(), 2u) << answer.body;  // {"id","timestamp"}
      EXPECT_TRUE(reply.GetText("id").starts_with("ROBOT1.0_")) << answer.body;
      EXPECT_FALSE(reply.GetText("timestamp").empty());
    }

    // Each scene is checked right after its own reply, so exactly one post per scene is expected.
    const auto posts = sim_.WaitForScenePosts(chat.scene, 1, 10s);
    ASSERT_TRUE(posts);
    ASSERT_EQ(posts->size(), 1u);
    const PostRecord& post = posts->front();
    EXPECT_EQ(post.target, chat.target);
    EXPECT_EQ(post.path, chat.messages);
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.errorCode, 0);
    EXPECT_EQ(post.messageId, reply.GetText("id"));
    EXPECT_EQ(post.rawBody, body);
    EXPECT_EQ(post.Field("content"), "回复 <x>");
    EXPECT_EQ(post.Field("msg_id"), msgId);
    // Only DM posts record a guild and a channel; the other scenes leave both empty.
    EXPECT_EQ(post.guildId, chat.scene == "dm" ? chat.target : "");
    EXPECT_EQ(post.channelId, chat.scene == "dm" ? reply.GetText("channel_id") : "");
  }
  // One post per chat: injected messages and the DM session request add none.
  EXPECT_EQ(sim_.Posts().size(), chats.size());

  // A DM takes multipart bodies as channels do.
  const Chat& dm = chats.front();
  const std::string boundary = "b0undary";
  // A msg_id field and a three-byte image part; parts[1] below is the image.
  const std::string multipart =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"msg_id\"\r\n\r\n" +
      Receive(dm) + "\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"file_image\"; filename=\"a.png\"\r\n"
      "Content-Type: image/png\r\n\r\nPNG\r\n--" +
      boundary + "--\r\n";
  const HttpAnswer answer =
      Post(dm.messages, multipart, "multipart/form-data; boundary=" + boundary);
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto posts = sim_.WaitForScenePosts("dm", 2, 10s);
  ASSERT_TRUE(posts);
  ASSERT_EQ(posts->back().parts.size(), 2u);
  EXPECT_EQ(posts->back().parts[1].bytes, "PNG");
}

TEST_F(SceneRestTest, RepliesMustNameAMessageOfTheSameChat) {
  const auto chats = Chats();
  // Makes OTHERGROUP known, so its messages are refused for being in another chat, not for naming
  // an unknown group.
  sim_.InjectMessage({.eventType = "GROUP_AT_MESSAGE_CREATE", .groupOpenid = "OTHERGROUP"});
  const std::string otherGroup =
      sim_.InjectMessage({.eventType = "GROUP_AT_MESSAGE_CREATE", .groupOpenid = "OTHERGROUP"});
  // A guild channel message, which no DM, group or one-to-one reply may name.
  const std::string channelMessage = sim_.InjectMessage({});
  for (std::size_t i = 0; i < chats.size(); ++i) {
    const Chat& chat = chats[i];
    // A message from the next chat in the list, so each chat is tried with one from a different
    // scene.
    const std::string elsewhere = Receive(chats[(i + 1) % chats.size()]);
    // A missing or empty msg_id gives 40034102; an id that is unknown or belongs to another chat
    // gives 40034024.
    const std::pair<std::string, int> cases[] = {
        {R"({"content":"unprompted"})", 40034102},
        {R"({"content":"unprompted","msg_id":""})", 40034102},
        {Reply("ROBOT1.0_never"), 40034024},
        {Reply(elsewhere), 40034024},
        {Reply(otherGroup), 40034024},
        {Reply(channelMessage), 40034024},
    };
    for (const auto& [body, code] : cases) {
      SCOPED_TRACE(chat.scene + " " + body);
      const std::size_t before = sim_.Posts().size();
      const HttpAnswer answer = Post(chat.messages, body);
      EXPECT_EQ(answer.status, 400);
      EXPECT_EQ(CodeOf(answer), code) << answer.body;
      const auto posts = sim_.Posts();
      // Each refusal still adds exactly one post, with the status and code but no message id.
      ASSERT_EQ(posts.size(), before + 1);
      EXPECT_EQ(posts.back().status, 400);
      EXPECT_EQ(posts.back().errorCode, code);
      EXPECT_EQ(posts.back().messageId, "");
    }
  }
}

TEST_F(SceneRestTest, ReplyWindowsDifferPerScene) {
  const auto chats = Chats();
  struct Case {
    std::size_t chat;
    std::chrono::milliseconds age;
    int status;
  };
  // DM and group messages can be answered for five minutes, one-to-one messages for an hour; each
  // limit is tested one second either side.
  const Case cases[] = {
      {0, 4min + 59s, 200}, {0, 5min + 1s, 400}, {1, 4min + 59s, 200},
      {1, 5min + 1s, 400},  {2, 59min, 200},     {2, 60min + 1s, 400},
  };
  for (const auto& [index, age, status] : cases) {
    const Chat& chat = chats[index];
    SCOPED_TRACE(chat.scene + " after " + std::to_string(age.count()) + " ms");
    const std::string msgId = Receive(chat);
    // Moves the message's receive time back by `age`, so no test has to wait.
    ASSERT_TRUE(sim_.AgeMessage(msgId, age));
    const HttpAnswer answer = Post(chat.messages, Reply(msgId));
    EXPECT_EQ(answer.status, status) << answer.body;
    if (status != 200) {
      // Only refusals for age carry this code.
      EXPECT_EQ(CodeOf(answer), 304027);
    }
  }
  // AgeMessage fails for an id it never issued and for channel messages, which have no reply
  // window.
  EXPECT_FALSE(sim_.AgeMessage("ROBOT1.0_never", 1s));
  EXPECT_FALSE(sim_.AgeMessage(sim_.InjectMessage({}), 1s));  // channel messages have none
}

TEST(SceneReplyWindows, AreSetInTheConfiguration) {
  SimulatorConfig config;
  // Only the one-to-one window is changed; the message two minutes old is then past it.
  config.c2cReplyWindow = 1min;
  GuildSimulator sim(config);
  ASSERT_TRUE(sim.Start());
  const std::string fresh = sim.InjectMessage({.eventType = "C2C_MESSAGE_CREATE"});
  const std::string old = sim.InjectMessage({.eventType = "C2C_MESSAGE_CREATE"});
  ASSERT_TRUE(sim.AgeMessage(old, 2min));
  for (const auto& [msgId, status] : {std::pair{fresh, 200}, std::pair{old, 400}}) {
    const auto answer =
        testing::Fetch(sim.Port(), {.method = "POST",
                                    .target = "/v2/users/" + kUser + "/messages",
                                    .headers = {{"Authorization", testing::kBotAuthorization}},
                                    .body = Reply(msgId)});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << answer->body;
  }
}

// Only the group and one-to-one chats are checked here.
TEST_F(SceneRestTest, EachMessageTakesFiveRepliesWithDistinctSeqs) {
  const auto chats = Chats();
  for (const Chat& chat : {chats[1], chats[2]}) {
    SCOPED_TRACE(chat.scene);
    const std::string msgId = Receive(chat);
    // Sends one reply with the given msg_seq, or none when empty, and returns 0 on success or the
    // error code.
    const auto send = [&](std::string_view seq) {
      std::string members = R"("content":"r")";
      if (!seq.empty()) members += R"(,"msg_seq":)" + std::string(seq);
      const HttpAnswer answer = Post(chat.messages, Reply(msgId, members));
      return answer.status == 200 ? 0 : CodeOf(answer);
    };
    // A missing msg_seq counts as 1, so it clashes with the first reply. Repeats of a used seq
    // give 40054005, and after five delivered replies the sixth, though new, gives 40034105.
    const std::pair<std::string, int> steps[] = {
        {"1", 0},        {"", 40054005},  // no msg_seq is 1
        {"1", 40054005}, {"2", 0},       {"3", 0},        {"2", 40054005},
        {"4", 0},        {"5", 0},       {"6", 40034105},  // five replies made: the sixth is
                                                           // refused
    };
    for (const auto& [seq, code] : steps) EXPECT_EQ(send(seq), code) << "msg_seq " << seq;

    // Refused duplicates were never delivered.
    const auto posts = sim_.WaitForScenePosts(chat.scene, std::size(steps), 10s);
    ASSERT_TRUE(posts);
    const auto delivered = std::count_if(posts->begin(), posts->end(),
                                         [](const PostRecord& p) { return !p.messageId.empty(); });
    EXPECT_EQ(delivered, 5);

    // Sequence numbers belong to their message.
    EXPECT_EQ(Post(chat.messages, Reply(Receive(chat), R"("content":"r","msg_seq":1)")).status,
              200);
  }
}

TEST_F(SceneRestTest, MessageBodiesFollowTheirMsgType) {
  const Chat group = Chats()[1];
  const std::string fileInfo = Upload(group);
  const std::string media = R"("media":{"file_info":")" + fileInfo + "\"}";
  // 50006 marks a body without the content its msg_type needs; 40034 marks a wrong type, a value
  // out of range or a malformed media object; 850019 marks a file_info not issued for this chat.
  const std::pair<std::string, int> cases[] = {
      {R"("content":"")", 50006},
      {R"("msg_type":0)", 50006},
      {R"("msg_type":2,"markdown":{"content":"# hi"})", 0},
      {R"("msg_type":2,"content":"no markdown")", 50006},
      {R"("msg_type":3,"ark":{"template_id":23})", 0},
      {R"("msg_type":4,"embed":{"title":"t"})", 0},
      {R"("msg_type":9,"content":"x")", 40034},
      {R"("msg_type":"0","content":"x")", 40034},
      {R"("content":"x","msg_seq":0)", 40034},
      {R"("content":"x","msg_seq":"2")", 40034},
      {R"("msg_type":7,"content":" ",)" + media, 0},
      {R"("msg_type":7,)" + media, 50006},  // media needs content, if only a blank
      {R"("msg_type":7,"content":" ","media":{})", 40034},
      {R"("msg_type":7,"content":" ","media":{"file_info":"forged"})", 850019},
  };
  for (const auto& [members, code] : cases) {
    SCOPED_TRACE(members);
    // Each case replies to a fresh message, so reply counts and seqs never interfere.
    const HttpAnswer answer = Post(group.messages, Reply(Receive(group), members));
    EXPECT_EQ(answer.status, code == 0 ? 200 : 400) << answer.body;
    if (code != 0) {
      EXPECT_EQ(CodeOf(answer), code);
    }
  }
  // A form-encoded body is refused as malformed before any msg_id check.
  EXPECT_EQ(CodeOf(Post(group.messages, "content=x", "application/x-www-form-urlencoded")), 40034);
}

TEST_F(SceneRestTest, FileInfoServesOnlyTheChatItWasUploadedFor) {
  const auto chats = Chats();
  const Chat& group = chats[1];
  const Chat& user = chats[2];
  // The first message from SECONDGROUP makes it known, so a reply there can fail only on the
  // file_info.
  sim_.InjectMessage({.eventType = "GROUP_AT_MESSAGE_CREATE", .groupOpenid = "SECONDGROUP"});
  const Chat secondGroup{"group", "GROUP_AT_MESSAGE_CREATE", "SECONDGROUP",
                         "/v2/groups/SECONDGROUP/messages", "/v2/groups/SECONDGROUP/files"};
  const std::string forGroup = Upload(group);
  const std::string forUser = Upload(user);
  struct Case {
    std::string fileInfo;
    const Chat* to;
    int status;
  };
  // A file_info works only in the chat it was uploaded to, even for another group of the same
  // scene.
  const Case cases[] = {
      {forGroup, &group, 200}, {forGroup, &user, 400}, {forGroup, &secondGroup, 400},
      {forUser, &user, 200},   {forUser, &group, 400},
  };
  for (const auto& [fileInfo, to, status] : cases) {
    SCOPED_TRACE((fileInfo == forGroup ? "group's file to " : "user's file to ") + to->target);
    const std::string members =
        R"("msg_type":7,"content":" ","media":{"file_info":")" + fileInfo + "\"}";
    const HttpAnswer answer = Post(to->messages, Reply(Receive(*to), members));
    EXPECT_EQ(answer.status, status) << answer.body;
    if (status != 200) {
      EXPECT_EQ(CodeOf(answer), 850019);
    }
  }
}

// Every upload attempt, refused or not, adds one UploadRecord, so after case i there are i + 1
// records.
TEST_F(SceneRestTest, UploadsAreCheckedAndRecorded) {
  const std::string groupFiles = "/v2/groups/" + kGroup + "/files";
  const std::string userFiles = "/v2/users/" + kUser + "/files";
  struct Case {
    std::string path;
    std::string body;
    int status;
    int code;
    std::int64_t fileType;
    std::size_t bytes;
  };
  // fileDataBytes is the decoded size of file_data, five bytes from eight base64 characters, and
  // it is recorded even when the upload is refused for also naming a url. A file_type missing from
  // the body is recorded as 0.
  const Case cases[] = {
      {groupFiles, R"({"file_type":1,"url":"https://x.cn/a.png","srv_send_msg":false})", 200, 0, 1,
       0},
      {userFiles, R"({"file_type":4,"file_data":"aGVsbG8="})", 200, 0, 4, 5},
      {groupFiles, R"({"file_type":2,"url":"https://x.cn/v.mp4","file_data":"aGVsbG8="})", 400,
       40034, 2, 5},
      {groupFiles, R"({"file_type":3})", 400, 40034, 3, 0},
      {groupFiles, R"({"file_type":5,"url":"https://x.cn/a"})", 400, 40034, 5, 0},
      {userFiles, R"({"url":"https://x.cn/a"})", 400, 40034, 0, 0},
      {userFiles, R"({"file_type":1,"file_data":"not base64!"})", 400, 40034, 1, 0},
      {groupFiles, R"({"file_type":1,"url":"https://x.cn/a.png","srv_send_msg":true})", 400,
       40034102, 1, 0},
      {"/v2/groups/NOSUCHGROUP/files", R"({"file_type":1,"url":"https://x.cn/a"})", 404, 10004, 1,
       0},
      {"/v2/users/NOSUCHUSER/files", R"({"file_type":1,"url":"https://x.cn/a"})", 404, 10007, 1, 0},
      {userFiles, "file_type=1", 400, 40034, 0, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path + " " + c.body);
    const HttpAnswer answer = Post(c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // Waits for this case's record, then checks the latest one.
    const auto uploads = sim_.WaitForUploads(i + 1, 10s);
    ASSERT_TRUE(uploads);
    const UploadRecord& upload = uploads->back();
    EXPECT_EQ(upload.scene, c.path.starts_with("/v2/groups/") ? "group" : "c2c");
    EXPECT_EQ(upload.rawBody, c.body);
    EXPECT_EQ(upload.status, c.status);
    EXPECT_EQ(upload.errorCode, c.code);
    EXPECT_EQ(upload.fileType, c.fileType);
    EXPECT_EQ(upload.fileDataBytes, c.bytes);
    const JsonDocument reply = Parsed(answer.body);
    if (c.status == 200) {
      // find('/', 4) finds the slash after "groups" or "users"; the next 32 characters are the
      // openid. For example, "/v2/groups/" puts the openid at index 11.
      EXPECT_EQ(upload.target, c.path.substr(c.path.find('/', 4) + 1, 32));
      EXPECT_FALSE(upload.fileInfo.empty());
      EXPECT_EQ(reply.GetText("file_info"), upload.fileInfo);
      EXPECT_FALSE(reply.GetText("file_uuid").empty());
      // A successful upload answers with file_info, file_uuid and an integer ttl.
      EXPECT_EQ(reply.TypeOf("ttl"), JsonKind::kInteger);
    } else {
      EXPECT_EQ(CodeOf(answer), c.code);
      EXPECT_EQ(upload.fileInfo, "");
    }
  }
  const auto uploads = sim_.Uploads();
  // Record 0 is the first case; record 7 is the upload refused for srv_send_msg true, which is
  // still recorded with that flag.
  EXPECT_EQ(uploads[0].url, "https://x.cn/a.png");
  EXPECT_FALSE(uploads[0].srvSendMsg);
  EXPECT_TRUE(uploads[7].srvSendMsg);
}

TEST_F(SceneRestTest, DmSessionsAreMadeOncePerMemberAndGuild) {
  const std::string body =
      R"({"recipient_id":")" + kAuthor + R"(","source_guild_id":")" + kGuild + "\"}";
  const HttpAnswer first = Post("/users/@me/dms", body);
  ASSERT_EQ(first.status, 200) << first.body;
  const JsonDocument session = Parsed(first.body);
  const std::string dmGuild = session.GetText("guild_id");
  EXPECT_TRUE(std::regex_match(dmGuild, std::regex("[1-9][0-9]{18}"))) << first.body;
  EXPECT_NE(dmGuild, kGuild);
  EXPECT_FALSE(session.GetText("channel_id").empty());
  // create_time is Unix seconds as text; it must lie within a minute of now.
  const long long created = std::stoll(session.GetText("create_time"));
  EXPECT_LE(std::abs(created - static_cast<long long>(std::time(nullptr))), 60);
  // Repeating the request returns byte-identical JSON, so no second session is made.
  EXPECT_EQ(Post("/users/@me/dms", body).body, first.body);  // the same session again
  // This member belongs to the second guild, so the pair differs from the first one and must get
  // its own session.
  EXPECT_NE(DmGuild("144115218677563310", "1111111111111111111"), dmGuild);
  EXPECT_NE(DmGuild("144115218677563301", kGuild), dmGuild);

  // A DM from that member arrives in that session, so it can be answered there.
  const std::string msgId = sim_.InjectMessage({.eventType = "DIRECT_MESSAGE_CREATE"});
  EXPECT_EQ(Post("/dms/" + dmGuild + "/messages", Reply(msgId)).status, 200);
  // A DM guild id that no session has is unknown (10004), even with a valid msg_id.
  const HttpAnswer unknown = Post("/dms/42/messages", Reply(msgId));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(CodeOf(unknown), 10004);

  // Refused session requests: no source guild or a form body (400, 40034), an unknown source guild
  // (10004), and a member who is not in that guild (10007).
  const std::tuple<std::string, int, int> refusals[] = {
      {R"({"recipient_id":")" + kAuthor + "\"}", 400, 40034},
      {R"({"recipient_id":")" + kAuthor + R"(","source_guild_id":"42"})", 404, 10004},
      {R"({"recipient_id":"144115218677563310","source_guild_id":")" + kGuild + "\"}", 404, 10007},
      {"recipient_id=1", 400, 40034},
  };
  for (const auto& [refused, status, code] : refusals) {
    SCOPED_TRACE(refused);
    const HttpAnswer answer = Post("/users/@me/dms", refused);
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(CodeOf(answer), code) << answer.body;
  }
  // No method is given, so the request is not the POST this path takes and gets 405.
  const auto wrongMethod = testing::Fetch(
      sim_.Port(),
      {.target = "/users/@me/dms", .headers = {{"Authorization", testing::kBotAuthorization}}});
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 405);
}

TEST_F(SceneRestTest, ControlApiListsPostsAndUploadsOfEveryScene) {
  const Chat group = Chats()[1];
  const std::string fileInfo = Upload(group);
  // A reply without msg_id is refused but still listed.
  ASSERT_EQ(Post(group.messages, R"({"content":"x"})").status, 400);
  // The control endpoints are read without the bot Authorization header; a failed fetch parses as
  // "".
  const auto fetch = [&](const std::string& path) {
    const auto answer = testing::Fetch(sim_.Port(), {.target = path});
    return Parsed(answer ? answer->body : "");
  };
  const JsonDocument posts = fetch("/_sim/posts");
  // Only the refused reply appears under posts: the upload and the DM session opened by Chats() do
  // not.
  ASSERT_EQ(posts.CountOf(), 1u);
  EXPECT_EQ(posts.GetText("[0].scene"), "group");
  EXPECT_EQ(posts.GetText("[0].target"), kGroup);
  EXPECT_EQ(posts.GetText("[0].path"), group.messages);
  // Numbers in the control listings are read back as text.
  EXPECT_EQ(posts.GetText("[0].error_code"), "40034102");
  const JsonDocument uploads = fetch("/_sim/uploads");
  ASSERT_EQ(uploads.CountOf(), 1u);
  EXPECT_EQ(uploads.GetText("[0].file_info"), fileInfo);
  EXPECT_EQ(uploads.GetText("[0].url"), "https://x.cn/a.png");
  EXPECT_EQ(uploads.GetText("[0].file_type"), "1");
}

}  // namespace
}  // namespace guild::sim
