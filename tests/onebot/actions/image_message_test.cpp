/*
 * Tests how send_guild_channel_msg handles images, from CQ codes or segments, with addresses,
 * base64 data or local files. ImageMessageTest runs a relay that answers each upload with an
 * address built from the uploaded data, and a moderation server whose verdict Judge sets. Posts go
 * to the fixture's guild server, so the tests can check order and bodies: text first, then the
 * image. DirectImageTest posts instead to a GuildSimulator that records each multipart part. It
 * covers sending the bytes themselves, either when the relay does not serve or when
 * directImageUpload is set. Two last tests check the rejection threshold and the relay upload URL.
 */
#include "onebot/actions/image_message.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "action_fixture.h"
#include "http/url_encoding.h"
#include "sim/guild_simulator.h"
#include "temp_folder.h"

namespace guild {
namespace {

using testing::HttpResponse;
using testing::HttpTestServer;
using testing::ReceivedRequest;
using namespace std::string_literals;

class ImageMessageTest : public testing::ActionTest {
 protected:
  ImageMessageTest() {
    config.relayAddress = "127.0.0.1:" + std::to_string(relay.Port());
    config.moderationToken = "mod-token";
    config.environment.moderationBase = moderation.Url("");
    // Message m1 in c1 is what the posts below reply to, as their msg_id shows.
    messages.Record("c1", "g1", "m1", false, false);
    relay.SetHandler([](const ReceivedRequest& request) {
      // Each upload is stored under a name made from its data.
      JsonDocument upload;
      upload.Parse(request.body, true);
      return std::optional<std::string>(HttpResponse(
          "200 OK", R"({"d":"http://cdn.example/)" + upload.GetText("base64Image") + R"(.png"})"));
    });
    // This default verdict lets images through, although every answer still lists a 0.9 hit; the
    // conclusion decides, not the score alone.
    Judge("合规");
  }

  void Judge(const std::string& conclusion) {
    // The conclusion is captured by value, and each call replaces the previous handler.
    moderation.SetHandler([conclusion](const ReceivedRequest&) {
      return std::optional<std::string>(HttpResponse(
          "200 OK",
          R"({"conclusion":")" + conclusion + R"(","data":[{"msg":"违规","probability":0.9}]})"));
    });
  }

  // Only channel_id is given; no guild_id is needed for the post.
  std::string Send(const std::string& message) {
    return Act(R"({"action":"send_guild_channel_msg","params":{"channel_id":"c1","message":)" +
               message + R"(},"echo":1})");
  }

  HttpTestServer relay;
  HttpTestServer moderation;
};

TEST_F(ImageMessageTest, TheTextIsPostedFirstThenTheImage) {
  AnswerGuild("200 OK", R"({"id":"posted-2"})");
  EXPECT_EQ(
      Send(R"("hello[CQ:image,file=https://img.example/a.png?x=1&amp;y=2]")"),
      R"({"data":{"message_id":"posted-2"},"message":"","retcode":0,"status":"ok","echo":1})");
  const auto posts = guild.Requests();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].RequestLine(), "POST /channels/c1/messages HTTP/1.1");
  EXPECT_NE(posts[0].HeaderLines().find("\r\nContent-Type:application/json\r\n"), std::string::npos)
      << posts[0].head;
  EXPECT_EQ(posts[0].body, R"({"content":"\u0068\u0065\u006C\u006C\u006F","msg_id":"m1"})");
  EXPECT_EQ(posts[1].RequestLine(), "POST /channels/c1/messages HTTP/1.1");
  EXPECT_EQ(posts[1].Header("Content-Type"), "application/json");
  // The second post carries the image address, with the &amp; entity decoded to & and each slash
  // escaped as \/ by the JSON writer.
  const std::string body = R"({"image":"https:\/\/img.example\/a.png?x=1&y=2","msg_id":"m1"})";
  EXPECT_EQ(posts[1].body, body);
  // An http address is posted directly, so the relay is never asked.
  EXPECT_TRUE(relay.Requests().empty());
  // The image check, then the text check of the accompanying text.
  const auto checks = moderation.Requests();
  ASSERT_EQ(checks.size(), 2u);
  // The image is checked by address, and every byte of it is percent-encoded, letters too.
  EXPECT_NE(checks[0].Target().find(
                "img_censor/v2/user_defined?access_token=mod-token&imgUrl=%68%74%74%70%73"),
            std::string::npos);
  // The caption is checked after the image, plain letters unencoded.
  EXPECT_NE(
      checks[1].Target().find("text_censor/v2/user_defined?access_token=mod-token&text=hello"),
      std::string::npos);
  EXPECT_TRUE(Logged("提交审核链接：https://img.example/a.png?x=1&y=2"));
  EXPECT_TRUE(Logged(R"(图文信息结果:{"id":"posted-2"})"));
  EXPECT_TRUE(Logged("提交内容:" + body));
}

TEST_F(ImageMessageTest, Base64DataIsUploadedToTheRelay) {
  EXPECT_EQ(
      Send(R"([{"type":"image","data":{"file":"base64://QUJD"}}])"),
      R"({"data":{"message_id":"posted-1"},"message":"","retcode":0,"status":"ok","echo":1})");
  const auto uploads = relay.Requests();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].RequestLine(), "POST /UploadImage.aspx/UploadBase64Image HTTP/1.1");
  EXPECT_EQ(uploads[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(uploads[0].body, R"({"base64Image":"QUJD"})");
  const auto posts = guild.Requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"image":"http:\/\/cdn.example\/QUJD.png","msg_id":"m1"})");
}

TEST_F(ImageMessageTest, OnlyTheFirstOfSeveralUploadsIsSentWithTheText) {
  // Both codes hold base64 data. Only the first is uploaded and posted as an image, while the
  // caption between them is posted first as text.
  Send(R"("[CQ:image,file=base64://QUFB]caption[CQ:image,file=base64://QkJC]")");
  ASSERT_EQ(relay.Requests().size(), 1u);
  EXPECT_EQ(relay.Requests()[0].body, R"({"base64Image":"QUFB"})");
  const auto posts = guild.Requests();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(PostedContent(posts[0]), "caption");
  EXPECT_EQ(posts[1].body, R"({"image":"http:\/\/cdn.example\/QUFB.png","msg_id":"m1"})");
  // Unlike a second address, a second upload logs no multi-image warning.
  EXPECT_FALSE(Logged("QQ频道多图内容暂不适配"));
}

TEST_F(ImageMessageTest, ASecondAddressIsNotSent) {
  Send(R"("[CQ:image,file=http://a.example/1.png][CQ:image,file=http://a.example/2.png]")");
  const auto posts = guild.Requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"image":"http:\/\/a.example\/1.png","msg_id":"m1"})");
  // The second address is dropped silently from the post, but logged with the warning.
  EXPECT_TRUE(Logged("QQ频道多图内容暂不适配"));
}

TEST_F(ImageMessageTest, UploadedDataIsNeverTakenForAnAddress) {
  // A later address must not make the first image's base64 data its URL.
  Send(R"("[CQ:image,file=base64://QUJD][CQ:image,file=http://a.example/2.png]")");
  ASSERT_EQ(relay.Requests().size(), 1u);
  const auto posts = guild.Requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"image":"http:\/\/cdn.example\/QUJD.png","msg_id":"m1"})");
}

TEST_F(ImageMessageTest, ARejectedImageIsNotPostedAndTheAnswerSaysWhy) {
  Judge("不合规");
  // The reason shows the moderation hit and its probability as a percentage, 0.9 giving 90%. A
  // rejection answers with retcode 100.
  EXPECT_EQ(Send(R"("text[CQ:image,file=http://a.example/x.png]")"),
            R"({"data":null,"message":"image rejected by moderation: 图片审核:违规 确认率:90%",)"
            R"("retcode":100,"status":"failed","echo":1})");
  // The text before the image is not posted either, since the image check comes first.
  EXPECT_TRUE(guild.Requests().empty());
  const auto lines = LogLines();
  // The log line with the path is followed by a separate line holding the reason.
  const auto rejected = std::find(lines.begin(), lines.end(), "图片未过审，路径:");
  ASSERT_NE(rejected, lines.end());
  ASSERT_NE(rejected + 1, lines.end());
  EXPECT_EQ(*(rejected + 1), "图片审核:违规\n确认率:90%\n");  // the console writes CR LF as LF
}

TEST_F(ImageMessageTest, ASuspectImageIsRejectedToo) {
  Judge("疑似");
  // A suspect conclusion fails the send just as a rejection does.
  EXPECT_NE(Send(R"("[CQ:image,file=http://a.example/x.png]")").find(R"("status":"failed")"),
            std::string::npos);
  EXPECT_TRUE(guild.Requests().empty());
}

TEST_F(ImageMessageTest, ModerationIsSkippedWhenExemptOrWithoutToken) {
  Judge("不合规");
  // The image check is skipped once a message marked exempt is recorded; clearing the token later
  // skips it too.
  messages.Record("c1", "g1", "m2", /*moderationExempt=*/true, false);
  EXPECT_NE(Send(R"("[CQ:image,file=http://a.example/x.png]")").find(R"("status":"ok")"),
            std::string::npos);
  messages.Record("c1", "g1", "m3", /*moderationExempt=*/false, false);
  config.moderationToken.clear();
  EXPECT_NE(Send(R"("[CQ:image,file=http://a.example/x.png]")").find(R"("status":"ok")"),
            std::string::npos);
  // Neither send reached moderation, so no text check ran either; both images were posted.
  EXPECT_TRUE(moderation.Requests().empty());
  EXPECT_EQ(guild.Requests().size(), 2u);
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("提交审核链接"), std::string::npos) << line;
  }
}

TEST_F(ImageMessageTest, ExemptionDoesNotSpareTheAccompanyingText) {
  messages.Record("c1", "g1", "m2", /*moderationExempt=*/true, false);
  moderation.SetHandler([](const ReceivedRequest&) {
    // This answer has no conclusion and only a hit word, which the text check uses to mask the
    // text.
    return std::optional<std::string>(
        HttpResponse("200 OK", R"({"data":[{"hits":[{"words":["坏"]}]}]})"));
  });
  Send(R"("很坏[CQ:image,file=http://a.example/x.png]")");
  ASSERT_EQ(moderation.Requests().size(), 1u);  // the text check; no image check
  // The hit word is replaced by "~" in the posted text, although the image itself was exempt.
  EXPECT_EQ(PostedContent(guild.Requests().at(0)), "很~");
}

TEST_F(ImageMessageTest, AFailedTextIsReportedThoughTheImageWentOut) {
  guild.SetHandler([](const ReceivedRequest& request) {
    // Text posts are told from image posts by their "content" key: text gets a 400, images a 200.
    const bool text = request.body.find("\"content\"") != std::string::npos;
    return std::optional<std::string>(
        text ? HttpResponse("400 Bad Request", R"({"message":"bad text"})")
             : HttpResponse("200 OK", R"({"id":"i1"})"));
  });
  // The text's failure becomes the answer, named as part of the image message, even though the
  // image post also went out.
  EXPECT_EQ(Send(R"("t[CQ:image,file=http://a.example/x.png]")"),
            R"({"data":null,"message":"text of the image message: guild answered 400: bad text",)"
            R"("retcode":100,"status":"failed","echo":1})");
  EXPECT_EQ(guild.Requests().size(), 2u);
}

// Images that reach the simulated platform as bytes: it records each part of a multipart
// post exactly as sent.
class DirectImageTest : public testing::ActionTest {
 protected:
  static constexpr const char* kChannel = "1234567";

  DirectImageTest() {
    // REST calls go to the simulator, so these tests read sim.Posts() rather than the fixture's
    // guild requests.
    config.restBase = sim.BaseUrl();
    config.botAuthorization = "Bot 102003.sim-token";
    config.moderationToken = "mod-token";
    config.environment.moderationBase = moderation.Url("");
    config.relayAddress = "127.0.0.1:" + std::to_string(relay.Port());
    messages.Record(kChannel, "9876543210987654321", "m1", false, false);
    // By default the relay serves an address, so images go through it unless a test changes this
    // or sets directImageUpload.
    RelayAnswers("200 OK", R"({"d":"http://cdn.example/up.png"})");
    Judge("合规");
  }
  // The constructor can only record whether setup worked, so both outcomes are asserted here
  // before each test body.
  void SetUp() override {
    ASSERT_TRUE(started);
    ASSERT_TRUE(temp.Created());
  }

  void RelayAnswers(std::string status, std::string body) {
    relay.SetHandler([status, body](const ReceivedRequest&) {
      return std::optional<std::string>(HttpResponse(status, body));
    });
  }

  void Judge(const std::string& conclusion) {
    moderation.SetHandler([conclusion](const ReceivedRequest&) {
      return std::optional<std::string>(HttpResponse(
          "200 OK",
          R"({"conclusion":")" + conclusion + R"(","data":[{"msg":"违规","probability":0.9}]})"));
    });
  }

  // `message` is the JSON text of params.message.
  std::string Send(const std::string& message) {
    return Act(R"({"action":"send_guild_channel_msg","params":{"channel_id":")" +
               std::string(kChannel) + R"(","message":)" + message + R"(},"echo":1})");
  }
  static std::string Answered(const std::string& messageId) {
    return R"({"data":{"message_id":")" + messageId +
           R"("},"message":"","retcode":0,"status":"ok","echo":1})";
  }
  // The reason of a "failed" answer; "" for any other answer.
  static std::string FailureOf(const std::string& answer) {
    JsonDocument envelope;
    envelope.Parse(answer, /*decodeUnicode=*/true);
    // Only a failed answer with retcode 100 and echo 1 counts; any other answer gives "". The echo
    // is read as text.
    const bool failed = envelope.GetText("status") == "failed" &&
                        envelope.GetInt("retcode") == 100 && envelope.GetText("echo") == "1";
    return failed ? envelope.GetText("message") : "";
  }
  // The base64 data of the one upload the relay received.
  std::string Uploaded() const {
    const auto uploads = relay.Requests();
    // EXPECT rather than ASSERT lets the helper still return a value when the count is wrong.
    EXPECT_EQ(uploads.size(), 1u);
    JsonDocument upload;
    upload.Parse(uploads.empty() ? "" : uploads[0].body, /*decodeUnicode=*/true);
    return upload.GetText("base64Image");
  }

  // A port nothing listens on: connections to it are refused at once.
  static std::uint16_t ClosedPort() {
    // The server is destroyed on return, so its port is left with nothing listening.
    HttpTestServer gone;
    return gone.Port();
  }

  // The one image part of a multipart post, after the fields named before it.
  static void ExpectParts(const sim::PostRecord& post, const std::vector<std::string>& fields,
                          const std::string& bytes, const std::string& filename,
                          const std::string& contentType) {
    EXPECT_TRUE(post.contentType.starts_with("multipart/form-data; boundary=")) << post.contentType;
    // The parts are the named fields in order, followed by exactly one image part.
    ASSERT_EQ(post.parts.size(), fields.size() + 1) << post.rawBody;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(post.parts[i].name, fields[i]);
      // Plain fields carry no filename; only the image part does.
      EXPECT_EQ(post.parts[i].filename, "");
    }
    const sim::FormPart& image = post.parts.back();
    EXPECT_EQ(image.name, "file_image");
    EXPECT_EQ(image.filename, filename);
    EXPECT_EQ(image.contentType, contentType);
    // Comparing with == prints only the byte count on failure, not the binary data.
    EXPECT_TRUE(image.bytes == bytes) << image.bytes.size() << " bytes arrived";
  }

  sim::GuildSimulator sim;
  // Members are initialised in declaration order, so the simulator starts before the constructor
  // body sets restBase from it.
  bool started = sim.Start();
  HttpTestServer relay;
  HttpTestServer moderation;
  testing::TempFolder temp;
  // Bytes a framer must carry untouched: a zero byte, CR LF, "--" and high bytes.
  const std::string png =
      "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\r\n--\r\n\xFF\xFE"s + std::string(3000, 'p');
  // The png as a JSON string literal holding a base64 CQ image code.
  const std::string pngCode = R"("[CQ:image,file=base64://)" + Base64Encode(png) + R"(]")";
};

TEST_F(DirectImageTest, WithoutAServingRelayTheBytesArePostedThemselves) {
  const struct {
    const char* relay;
    std::string address;
    std::string status;
    std::string body;
  } cases[] = {
      {"unreachable", "127.0.0.1:" + std::to_string(ClosedPort()), "", ""},
      {"refusing", "", "500 Internal Server Error", "oops"},
      {"answering without d", "", "200 OK", R"({"e":"http://cdn.example/x.png"})"},
      {"none known", "-", "", ""},
  };
  for (const auto& [what, address, status, body] : cases) {
    SCOPED_TRACE(what);
    const std::size_t before = sim.Posts().size();
    relay.ClearRequests();
    // In the table, an empty address means this fixture's relay, and "-" means no relay address at
    // all.
    config.relayAddress = address.empty()  ? "127.0.0.1:" + std::to_string(relay.Port())
                          : address == "-" ? ""
                                           : address;
    RelayAnswers(status, body);

    const std::string answer = Send(pngCode);
    const auto posts = sim.Posts();
    ASSERT_EQ(posts.size(), before + 1) << answer;
    // The answer's message_id is the one the simulator gave the post.
    EXPECT_EQ(answer, Answered(posts.back().messageId));
    EXPECT_EQ(posts.back().status, 200);
    EXPECT_EQ(posts.back().Field("msg_id"), "m1");
    // The file name and content type follow the recognised format: PNG bytes give image.png and
    // image/png.
    ExpectParts(posts.back(), {"msg_id"}, png, "image.png", "image/png");
    // The relay was asked only in the cases where it answered; an unreachable or unset relay
    // records nothing.
    if (!status.empty()) {
      EXPECT_TRUE(Uploaded() == Base64Encode(png));
    }
  }
}

TEST_F(DirectImageTest, DirectUploadSkipsEvenAServingRelay) {
  Send(pngCode);
  ASSERT_EQ(relay.Requests().size(), 1u);
  ASSERT_EQ(sim.Posts().size(), 1u);
  // Through the relay, the post names the image by the relay's address instead of sending its
  // bytes.
  EXPECT_EQ(sim.Posts()[0].Field("image"), "http://cdn.example/up.png");

  config.environment.directImageUpload = true;
  const std::string answer = Send(pngCode);
  // With direct upload on, the relay is not asked again, so its count stays at one.
  EXPECT_EQ(relay.Requests().size(), 1u);
  const auto posts = sim.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(answer, Answered(posts[1].messageId));
  ExpectParts(posts[1], {"msg_id"}, png, "image.png", "image/png");
}

TEST_F(DirectImageTest, ALocalFileIsPostedByItsBytes) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s + std::string(5000, '\xAB');
  // The name holds a space and non-ASCII characters, yet the post names the file image.jpg after
  // its format.
  const std::string path = temp.Write("照片 1.jpg", jpeg).string();
  const std::string code = R"("[CQ:image,file=file://)" + path + R"(]")";

  // Through a serving relay the file goes up as base64, like data would.
  Send(code);
  EXPECT_TRUE(Uploaded() == Base64Encode(jpeg));

  config.environment.directImageUpload = true;
  const std::string answer = Send(code);
  const auto posts = sim.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(answer, Answered(posts[1].messageId));
  ExpectParts(posts[1], {"msg_id"}, jpeg, "image.jpg", "image/jpeg");
}

TEST_F(DirectImageTest, AnImageThatCannotBeReadIsAnsweredFailedAndNothingIsSent) {
  const std::string folder = temp.Path().string();
  const struct {
    std::string message;
    std::string reason;
    bool direct;
  } cases[] = {
      {R"("caption[CQ:image,file=file://)" + folder + R"(/missing.png]")",
       "image file not found: " + folder + "/missing.png", false},
      {R"("[CQ:image,file=file://)" + folder + R"(]")",
       "image file is not a regular file: " + folder, false},
      // Not even the relay gets a local file that is no image.
      {R"("[CQ:image,file=file://)" + temp.Write("notes.txt", "secret").string() + R"(]")",
       "image format not recognised (PNG, JPEG, GIF, WebP or BMP expected)", false},
      {R"("caption[CQ:image,file=base64://iVBORw0KGgo*]")", "image data is not valid base64",
       false},
      // Only a direct post looks at the bytes: the relay judges what it is given.
      {R"("caption[CQ:image,file=base64://QUJD]")",
       "image format not recognised (PNG, JPEG, GIF, WebP or BMP expected)", true},
  };
  for (const auto& [message, reason, direct] : cases) {
    SCOPED_TRACE(message);
    config.environment.directImageUpload = direct;
    EXPECT_EQ(FailureOf(Send(message)), reason);
    // Each reason is also logged after the same prefix.
    EXPECT_TRUE(Logged("图片未发送:" + reason));
  }
  EXPECT_TRUE(sim.Posts().empty());
  EXPECT_TRUE(relay.Requests().empty());
  // No case reached the simulator, the relay or moderation.
  EXPECT_TRUE(moderation.Requests().empty());  // neither the image nor its caption
}

TEST_F(DirectImageTest, TheTextGoesInTheSamePostAsATextPostWouldCarryIt) {
  config.environment.directImageUpload = true;
  const std::string text = R"(你好😀 [CQ:at,qq=144115218677563300] a&amp;b\\c see a.png\r\nnext)";
  Send("\"" + text + "\"");
  const std::string answer =
      Send(R"(")" + text + R"([CQ:image,file=base64://)" + Base64Encode(png) + R"(]")");
  const auto posts = sim.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(answer, Answered(posts[1].messageId));
  const std::string asText = posts[0].Field("content").value_or("");
  // The mention ends in a space, which meets the text's own space to leave two. &amp; is decoded,
  // and the address is replaced.
  EXPECT_EQ(asText, "你好😀 <@!144115218677563300>  a&b\\c see zaz-Tamsel\rnext");
  // msg_id and then content come before the image part, and the content equals the text-only
  // post's content.
  ExpectParts(posts[1], {"msg_id", "content"}, png, "image.png", "image/png");
  EXPECT_EQ(posts[1].Field("content"), asText);
  EXPECT_EQ(posts[1].Field("msg_id"), "m1");
}

TEST_F(DirectImageTest, TheBytesAreModeratedBeforeThePost) {
  config.environment.directImageUpload = true;
  Send(pngCode);
  ASSERT_EQ(sim.Posts().size(), 1u);
  ASSERT_EQ(moderation.Requests().size(), 1u);
  const ReceivedRequest check = moderation.Requests()[0];
  EXPECT_NE(check.Target().find("img_censor/v2/user_defined?access_token=mod-token"),
            std::string::npos);
  // The bytes themselves are checked, in the body rather than by address.
  EXPECT_EQ(check.Target().find("imgUrl"), std::string::npos);
  // The body is one form field: the base64 data, URL-encoded.
  EXPECT_EQ(check.body, "image=" + UrlEncodePrintable(Base64Encode(png)));

  Judge("不合规");
  EXPECT_EQ(FailureOf(Send(R"("caption[CQ:image,file=base64://)" + Base64Encode(png) + R"(]")")),
            "image rejected by moderation: 图片审核:违规 确认率:90%");
  // A rejected image adds no post.
  EXPECT_EQ(sim.Posts().size(), 1u);
  EXPECT_TRUE(Logged("图片未过审，路径:"));
}

TEST_F(DirectImageTest, APlatformRefusalIsTheAnswer) {
  config.environment.directImageUpload = true;
  // The simulator answers the channel post with a 500. The answer's reason carries the status, the
  // platform's code and its message.
  sim.FailRest(500, R"({"code":500000,"message":"internal error"})", 1, "/channels/");
  EXPECT_EQ(FailureOf(Send(pngCode)), "guild answered 500 (code 500000): internal error");
}

TEST(ImageRulesTest, ScoresAbove0Point2Reject) {
  EXPECT_FALSE(ImageRejected(0.0));
  // The rule is strictly above 0.2: 0.2 passes, while 0.21 is rejected.
  EXPECT_FALSE(ImageRejected(0.2));
  EXPECT_TRUE(ImageRejected(0.21));
  EXPECT_TRUE(ImageRejected(0.5));
}

TEST(ImageRulesTest, TheRelayListensOnPort5400UnlessTold) {
  // A bare host gets port 5400; a given port is kept.
  EXPECT_EQ(RelayUploadUrl("1.2.3.4"), "http://1.2.3.4:5400/UploadImage.aspx/UploadBase64Image");
  EXPECT_EQ(RelayUploadUrl("127.0.0.1:8080"),
            "http://127.0.0.1:8080/UploadImage.aspx/UploadBase64Image");
}

}  // namespace
}  // namespace guild
