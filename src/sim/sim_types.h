#pragma once
// The simulated platform's data, its configuration and what it records: plain copyable values.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tls_settings.h"

namespace guild::sim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Value of the first header of that name (letter case ignored), or nullopt.
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name);

struct SimMember {
  std::string id{};
  std::string username{};
  std::string avatar{};
  std::string nick{};
  std::vector<std::string> roles{"1"};
  std::string joinedAt = "2026-01-01T00:00:00+08:00";
  bool bot = false;
};

struct SimChannel {
  std::string id{};
  std::string name{};
};

struct SimGuild {
  std::string id{};
  std::string name{};
  std::string icon{};
  std::string ownerId{};
  std::string description{};
  std::string joinedAt = "2026-01-01T00:00:00+08:00";
  int maxMembers = 2000;
  std::vector<SimChannel> channels{};
  std::vector<SimMember> members{};  // member_count is their number
};

// Two guilds: "9876543210987654321" with channels "1234567" and "1234568" and the users
// "144115218677563300" (小明, the default author) and "144115218677563301" (owner), and
// "1111111111111111111" with channel "7654321". User ids have the platform's shape: 18
// digits starting with the common "144115218", so their first nine digits never tell them
// apart.
std::vector<SimGuild> DefaultGuilds();

// A QQ group the bot is in. Openids are the platform's per-scene user ids: the same person
// has one openid in each group and another one-to-one.
struct SimGroup {
  std::string openid{};
  std::string name{};
  std::vector<std::string> memberOpenids{};
};

// One group, "8B1F4C2E9A7D3E5F6C0B1A2D3E4F5A6B" (模拟群), with the members
// "E4F5A6B7C8D9E0F1A2B3C4D5E6F7A8B9" (the default author) and
// "0A1B2C3D4E5F60718293A4B5C6D7E8F9".
std::vector<SimGroup> DefaultGroups();
// One user who talks to the bot one-to-one: "7D3E5F6C0B1A2D3E4F5A6B8B1F4C2E9A".
std::vector<std::string> DefaultC2cOpenids();

// Decides whether an Authorization value is accepted; it sees both the REST header value
// and the identify token, so a later token scheme only swaps this function.
using AuthorizationCheck = std::function<bool(std::string_view authorization)>;

struct SimulatorConfig {
  std::string appId = "102003";
  std::string token = "sim-token";
  AuthorizationCheck authorize{};  // empty: exactly "Bot " + appId + "." + token
  std::string botId = "1234567890123";
  std::string botName = "模拟机器人";
  std::vector<SimGuild> guilds = DefaultGuilds();
  std::uint16_t port = 0;            // 0: a free port
  std::string tlsCertificateFile{};  // both PEM files given: https and wss
  std::string tlsKeyFile{};
  int heartbeatInterval = 41250;  // announced in hello, not enforced
  // Dispatches a session keeps for resumes; a resume from before the oldest kept one is
  // refused.
  std::size_t replayLimit = 10000;
  // With a secret, POST /app/getAppAccessToken issues access tokens for appId + secret, and
  // "QQBot <token>" is accepted while the token lives.
  std::string appSecret{};
  int accessTokenLifetimeSeconds = 7200;
  // Set ("http://127.0.0.1:PORT/qqbot", or https): dispatches are POSTed there, signed with
  // the key of appSecret, instead of going to gateway sessions. In this mode an empty
  // appSecret stands for kDefaultWebhookSecret, for access tokens as well.
  std::string webhookUrl{};
  TlsSettings webhookTls{};                        // how an https webhook address is trusted
  std::chrono::milliseconds webhookTimeout{5000};  // for each answer, connecting included
  // Further tries of a dispatch not acknowledged in time (no answer, a late one, a status
  // other than 200 or a body other than op 12).
  int webhookRetries = 2;
  // Notable events as readable lines (connections, identify, posts, mutes, webhook
  // dispatches left unacknowledged). Runs on the simulator's own threads, so it must be
  // quick.
  std::function<void(std::string_view line)> log{};
  // Scenes beyond guild channels. Users met in injected messages join these lists.
  std::vector<SimGroup> groups = DefaultGroups();
  std::vector<std::string> c2cOpenids = DefaultC2cOpenids();
  // How long a received message may be replied to, and how often, per scene (DM replies
  // are not counted). GuildSimulator::AgeMessage tests the windows without waiting.
  std::chrono::milliseconds dmReplyWindow = std::chrono::minutes(5);
  std::chrono::milliseconds groupReplyWindow = std::chrono::minutes(5);
  std::chrono::milliseconds c2cReplyWindow = std::chrono::minutes(60);
  int repliesPerMessage = 5;
};

inline constexpr std::string_view kDefaultWebhookSecret = "sim-secret";

struct SimAttachment {
  std::string contentType = "image/png";
  std::string filename = "a.png";
  int height = 10;
  int width = 10;
  std::string id = "1";
  std::int64_t size = 100;
  std::string url = "gchat.qpic.cn/qmeetpic/0/0-0-ABC/0";  // no scheme, as the platform sends
};

// A message from a user. Empty ids and names take defaults. Guild channels (MESSAGE_CREATE,
// AT_MESSAGE_CREATE): the first channel of the first guild, the guild holding the channel,
// that guild's first member who is not a bot, and the name and avatar the guild lists for
// the author. An author the guild does not list becomes a member of it.
// DIRECT_MESSAGE_CREATE: a DM to the bot from authorId, a member of srcGuildId (default: the
// first guild and its first member who is not a bot); guildId and channelId are set to the
// DM session of that user and guild, made on first use.
// GROUP_AT_MESSAGE_CREATE, GROUP_MESSAGE_CREATE: authorId is a member openid of groupOpenid
// (default: the first group and its first member). C2C_MESSAGE_CREATE: authorId is a user
// openid (default: the first one configured). Unknown groups, members and users are added.
struct InjectedMessage {
  std::string eventType = "MESSAGE_CREATE";
  std::string channelId{};
  std::string guildId{};
  std::string authorId{};
  std::string authorName{};
  std::string avatar{};
  std::string content{};
  std::vector<SimAttachment> attachments{};
  std::string messageId{};  // empty: a new one
  std::string groupOpenid{};
  std::string srcGuildId{};
};

// One HTTP request as it arrived (control requests under /_sim/ are not recorded).
struct RecordedRequest {
  std::string method{};
  std::string target{};
  HeaderList headers{};  // in the order received
  std::string body{};
  std::optional<std::string> Header(std::string_view name) const {
    return FindHeader(headers, name);
  }
};

// A gateway frame the client sent: identify, resume or anything else kept for tests.
struct GatewayFrame {
  std::size_t connection = 0;  // gateway connections are numbered from 0 in accept order
  std::string text{};
  bool binary = false;
};

struct IdentifyRecord {
  GatewayFrame frame{};
  std::string token{};       // "d.token"
  std::int64_t intents = 0;  // "d.intents"
  bool accepted = false;     // READY was sent; otherwise the connection was closed with 4004
  std::string sessionId{};   // the session READY named; "" when refused
};

// An op 6 a client sent to pick up a session again.
struct ResumeRecord {
  std::size_t connection = 0;
  std::string token{};                // "d.token"
  std::string sessionId{};            // "d.session_id"
  std::optional<std::int64_t> seq{};  // "d.seq"; nullopt when it is not an integer
  // The missed dispatches and RESUMED were sent. Otherwise a wrong token closed the
  // connection with 4004, or an unknown or ended session or a seq out of range was answered
  // with op 9 false.
  bool accepted = false;
};

struct HeartbeatRecord {
  std::size_t connection = 0;
  std::string d{};  // the JSON text of "d": "null", "7", ...; "" when absent
  bool binary = false;
};

struct FormPart {
  std::string name{};
  std::string filename{};  // "" for a plain field
  std::string contentType{};
  std::string bytes{};  // exactly as sent
};

// A message POSTed in any scene that passed authorization, refused ones too.
struct PostRecord {
  // Channels and DMs (the DM's own guild and channel); "" in groups and one-to-one.
  std::string channelId{};
  std::string guildId{};      // "" for a channel the simulator does not know
  std::string contentType{};  // the request's Content-Type
  std::string rawBody{};
  // JSON members (strings with \u escapes decoded, other values as JSON text) or the plain
  // multipart fields, in order.
  std::vector<std::pair<std::string, std::string>> fields{};
  std::vector<FormPart> parts{};  // multipart bodies only, every part
  int status = 0;                 // what the simulator answered
  std::string messageId{};        // the id of the stored message; "" when refused
  std::string referenceId{};      // "message_reference.message_id"; "" when absent
  std::optional<std::string> Field(std::string_view name) const;
  std::string scene = "channel";  // "channel", "dm", "group" or "c2c"
  // The channel id, the DM's guild id, the group openid or the user openid of the path.
  std::string target{};
  std::string path{};  // the request's path, query left out
  int errorCode = 0;   // "code" of a refusal's body; 0 when accepted
};

// A POST of a file to a group's or user's files, kept whether accepted or not.
struct UploadRecord {
  std::string scene{};   // "group" or "c2c"
  std::string target{};  // group openid or user openid
  std::string rawBody{};
  std::int64_t fileType = 0;      // 1 image, 2 video, 3 voice, 4 file; 0 when absent
  std::string url{};              // "" when the file came as file_data
  std::size_t fileDataBytes = 0;  // decoded size of file_data
  bool srvSendMsg = false;
  int status = 0;
  int errorCode = 0;       // "code" of a refusal's body; 0 when accepted
  std::string fileInfo{};  // what the answer handed out; "" when refused
};

// A DELETE of a channel message that passed authorization.
struct DeleteRecord {
  std::string channelId{};
  std::string messageId{};
  std::string query{};  // what followed "?", e.g. "hidetip=false"; "" when none
  int status = 0;
};

struct MuteRecord {
  std::string guildId{};
  std::string userId{};  // "" for the whole guild
  std::string rawBody{};
  std::string muteSeconds{};       // "" when absent
  std::string muteEndTimestamp{};  // "" when absent
  int status = 0;
};

// One POST of a webhook callback and what came back.
struct WebhookAttempt {
  int status = 0;      // 0: no whole answer within the time limit
  std::string body{};  // the answer's body
};

// A dispatch POSTed to the webhook address, finished: acknowledged or given up.
struct WebhookDelivery {
  std::string eventId{};
  std::string type{};
  std::int64_t seq = 0;
  std::string payload{};                   // the body every try sent
  std::vector<WebhookAttempt> attempts{};  // in order
  bool acknowledged = false;               // the last try was answered 200 with op 12
  bool repeated = false;                   // sent by DeliverAgain
};

// An address validation (op 13) and the bot's answer.
struct WebhookValidation {
  bool passed = false;  // the answer named plainToken and signed eventTs + plainToken
  std::string plainToken{};
  std::string eventTs{};
  int status = 0;  // 0: no whole answer within the time limit
  std::string body{};
};

// A fault for the next matching platform requests: answer with a status and body, hold the
// connection without ever answering (`stall`), cut it without an answer (`hangUp`), or answer
// as usual (`asUsual`); any answer can be held back for `delay` first.
struct RestFault {
  std::string method{};      // "" matches any
  std::string pathPrefix{};  // "" matches any path, "/gateway" the gateway lookups
  int count = 1;             // requests it applies to
  int status = 500;
  std::string body = R"({"code":500,"message":"internal error"})";
  bool stall = false;
  bool hangUp = false;
  bool asUsual = false;  // the request is carried out; only the delay applies
  std::chrono::milliseconds delay{0};
};

}  // namespace guild::sim
