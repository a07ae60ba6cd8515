#pragma once
// SceneBook: the chats beyond guild channels, guild DMs, QQ groups and one-to-one. It knows
// their groups, users and DM sessions, the messages users sent in them with the replies each
// got, and the files uploaded for them; it builds their dispatches and answers their REST
// calls. Unprompted messages are refused: a post must name in msg_id a message received in
// the same chat, within the scene's reply window and, in groups and one-to-one, within the
// reply count, and never repeat a msg_seq for it. A file_info serves only the group or user it
// was uploaded for. Error codes: sim/platform_errors.h.
//
// Not thread-safe: PlatformState calls it with its mutex held.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/sim_ids.h"
#include "sim/sim_types.h"
#include "sim/state_outputs.h"

namespace guild {
class JsonDocument;
}

namespace guild::sim {

// The author of a guild or DM message with defaults filled into `message` (authorId,
// authorName, avatar): the guild's first member who is not a bot, and the name and avatar it
// lists. An author the guild does not list becomes a member of it.
SimMember ResolveAuthor(SimGuild* guild, InjectedMessage& message);

// A REST answer and what it leaves on record.
template <class Record>
struct Answered {
  HttpReply reply{};
  Record record{};
};

class SceneBook {
 public:
  // `ids` and `guilds` belong to the owner and outlive the book.
  SceneBook(const SimulatorConfig& config, IdSource& ids, std::vector<SimGuild>& guilds);

  // True for DIRECT_MESSAGE_CREATE, GROUP_AT_MESSAGE_CREATE, GROUP_MESSAGE_CREATE and
  // C2C_MESSAGE_CREATE.
  static bool Handles(std::string_view eventType);
  // The dispatch of such a message with its defaults filled in (see InjectedMessage); it may
  // be replied to from now on.
  PreparedEvent Prepare(InjectedMessage message);

  // POST /users/@me/dms {"recipient_id","source_guild_id"}: the DM session of that member
  // and guild, made on first use.
  HttpReply OpenDm(const RecordedRequest& request, std::vector<std::string>& logLines);
  // POST /dms/{guild_id}/messages, JSON or multipart as in channels.
  Answered<PostRecord> PostDm(std::string_view dmGuildId, const RecordedRequest& request,
                              std::vector<std::string>& logLines);
  // POST /v2/groups/{openid}/messages (scene "group") or /v2/users/{openid}/messages ("c2c").
  Answered<PostRecord> PostV2(std::string_view scene, std::string_view target,
                              const RecordedRequest& request, std::vector<std::string>& logLines);
  // POST /v2/groups/{openid}/files or /v2/users/{openid}/files.
  Answered<UploadRecord> Upload(std::string_view scene, std::string_view target,
                                const RecordedRequest& request, std::vector<std::string>& logLines);

  // Moves a received message's arrival `by` into the past; false for one never received here.
  bool Age(std::string_view messageId, std::chrono::milliseconds by);

 private:
  struct Received {
    std::string scene{};
    std::string target{};  // DM guild id, group openid or user openid
    std::chrono::steady_clock::time_point arrived{};
    int replies = 0;
    std::set<std::int64_t> seqs{};  // msg_seq of the replies sent
  };
  struct DmSession {
    std::string guildId{};
    std::string channelId{};
    std::int64_t createTime = 0;  // unix seconds
    std::int64_t seq = 0;         // the last message number
  };

  std::string DirectData(InjectedMessage& message);
  std::string GroupData(InjectedMessage& message);
  std::string C2cData(InjectedMessage& message);
  DmSession& DmOf(const std::string& userId, const std::string& srcGuildId);
  SimGuild* FindGuild(std::string_view id);
  SimGroup* FindGroup(std::string_view openid);
  bool KnownTarget(std::string_view scene, std::string_view target);
  std::string NewOpenid();
  std::chrono::milliseconds Window(std::string_view scene) const;
  // Why a post naming `msgId` may not go to that chat; nullopt when it may.
  std::optional<HttpReply> CheckReply(std::string_view scene, std::string_view target,
                                      const std::string& msgId) const;
  // Why a group or one-to-one message body may not go out; nullopt when it may.
  std::optional<HttpReply> CheckV2Body(std::string_view scene, std::string_view target,
                                       const JsonDocument& body) const;

  const SimulatorConfig& config_;
  IdSource& ids_;
  std::vector<SimGuild>& guilds_;
  std::vector<SimGroup> groups_;
  std::vector<std::string> c2cOpenids_;
  std::map<std::string, Received> received_;                              // by message id
  std::map<std::string, DmSession> dms_;                                  // by DM guild id
  std::map<std::pair<std::string, std::string>, std::string> dmGuilds_;   // (user, source guild)
  std::map<std::string, std::pair<std::string, std::string>> fileInfos_;  // (scene, target)
};

}  // namespace guild::sim
