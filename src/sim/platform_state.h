#pragma once
// What the simulated platform knows and does, apart from sockets: it answers REST requests,
// reacts to gateway frames, builds dispatches and keeps every record tests read. The
// transport hands it texts and sends what it returns.
//
// Threads: every method may be called from any thread; one mutex guards the state, and the
// log callback of the configuration is called with it released.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scene_book.h"
#include "sim/sim_ids.h"
#include "sim/sim_types.h"
#include "sim/state_outputs.h"

namespace guild {
class JsonDocument;
}

namespace guild::sim {

class PlatformState {
 public:
  explicit PlatformState(SimulatorConfig config);

  // Fixed after construction.
  const SimulatorConfig& Config() const { return config_; }
  // The old "Bot appid.token" scheme (or the configured check), or a live access token.
  // Callers hold mutex_.
  bool Authorized(std::string_view authorization) const;

  // The address GET /gateway hands out; set by the transport once its port is known.
  void SetGatewayUrl(std::string url);

  // ---- REST -------------------------------------------------------------------------------
  // Records the request, applies a pending fault, checks Authorization and answers.
  HttpReply HandleRest(RecordedRequest request);
  // Records a gateway upgrade request. A pending fault naming its path (not one for every
  // path) refuses it with that reply; otherwise nullopt lets the upgrade go ahead.
  std::optional<HttpReply> AdmitUpgrade(RecordedRequest request);
  void AddFault(RestFault fault);
  void ClearFaults();

  // ---- Gateway ----------------------------------------------------------------------------
  // Sessions outlive connections: see GuildSimulator. Every method returning GatewayOutputs
  // changes the state at once; the transport then carries the outputs out in order.
  std::size_t OpenConnection();
  std::string HelloFrame() const;
  // Records the frame and answers it: READY, a resume's replay and RESUMED, a heartbeat ACK,
  // op 9 or a close. A resume that takes a session over also closes its old connection.
  GatewayOutputs OnGatewayFrame(std::size_t connection, const std::string& payload, bool binary);
  // The connection is gone; its session stays resumable.
  void ConnectionClosed(std::size_t connection);
  // Numbers the event in every live session, or only in the session `connection` is or was
  // last attached to, and logs it for resumes; the frames are for the sessions' open
  // connections. A session whose intents leave the event out skips it.
  GatewayOutputs Deliver(const PreparedEvent& event, std::optional<std::size_t> connection);
  // op 7 to every identified connection, or to `connection` when open.
  GatewayOutputs RequestReconnect(std::optional<std::size_t> connection);
  // op 9 to the open connection of every live session, or to `connection` when open. Not
  // `resumable`: those sessions end (every live one, told or not, without a connection).
  GatewayOutputs InvalidateSession(bool resumable, std::optional<std::size_t> connection);
  // A close frame for every open connection, or for `connection` when open; with 4006 or
  // 4007 the sessions on them end.
  GatewayOutputs CloseConnections(std::uint16_t code, std::optional<std::size_t> connection);
  // Off: heartbeats are still recorded but never acknowledged.
  void SetHeartbeatAcks(bool on);
  std::vector<std::size_t> IdentifiedConnections() const;
  std::size_t OpenConnectionCount() const;
  std::size_t IdentifiedConnectionCount() const;

  // Fills in the defaults of `message`, makes an unknown author a member of the guild and
  // remembers the channel's guild, so posts to that channel are accepted, and the message,
  // so the bot can delete it. Messages of DMs, groups and one-to-one go to the SceneBook.
  PreparedEvent PrepareMessage(InjectedMessage message);
  // Any other dispatch type, with its "d" given as JSON text.
  PreparedEvent PrepareEvent(std::string_view type, std::string_view data);

  // ---- Records ----------------------------------------------------------------------------
  std::vector<RecordedRequest> Requests() const;
  std::vector<GatewayFrame> ReceivedFrames() const;
  std::vector<IdentifyRecord> Identifies() const;
  std::vector<HeartbeatRecord> Heartbeats() const;
  std::vector<ResumeRecord> Resumes() const;
  std::vector<PostRecord> Posts() const;
  std::vector<MuteRecord> Mutes() const;
  std::vector<DeleteRecord> Deletions() const;
  std::vector<UploadRecord> Uploads() const;
  // Moves a DM, group or one-to-one message's arrival `by` into the past; false for one the
  // simulator did not dispatch.
  bool AgeMessage(std::string_view messageId, std::chrono::milliseconds by);

  // Each returns the records once there are at least `count`, or nullopt at the deadline.
  std::optional<std::vector<RecordedRequest>> WaitForRequests(
      std::size_t count, std::chrono::milliseconds deadline) const;
  std::optional<std::vector<IdentifyRecord>> WaitForIdentify(
      std::size_t count, std::chrono::milliseconds deadline) const;
  std::optional<std::vector<HeartbeatRecord>> WaitForHeartbeats(
      std::size_t count, std::chrono::milliseconds deadline) const;
  std::optional<std::vector<ResumeRecord>> WaitForResumes(std::size_t count,
                                                          std::chrono::milliseconds deadline) const;
  std::optional<std::vector<PostRecord>> WaitForPost(std::size_t count,
                                                     std::chrono::milliseconds deadline) const;
  std::optional<std::vector<MuteRecord>> WaitForMutes(std::size_t count,
                                                      std::chrono::milliseconds deadline) const;
  std::optional<std::vector<DeleteRecord>> WaitForDeletions(
      std::size_t count, std::chrono::milliseconds deadline) const;
  std::optional<std::vector<UploadRecord>> WaitForUploads(std::size_t count,
                                                          std::chrono::milliseconds deadline) const;
  // The posts of one scene ("channel", "dm", "group", "c2c") once there are `count`.
  std::optional<std::vector<PostRecord>> WaitForScenePosts(
      std::string_view scene, std::size_t count, std::chrono::milliseconds deadline) const;
  // True once exactly `count` gateway connections are open (identified ones with
  // `identified`).
  bool WaitForConnections(std::size_t count, bool identified,
                          std::chrono::milliseconds deadline) const;

 private:
  struct Connection {
    bool open = true;
    std::string session{};  // the one it was attached to last; "" after it was sent away
  };
  struct Session {
    std::int64_t intents = 0;
    std::int64_t seq = 0;  // the last number given
    // The oldest seq a resume may name; the replay holds every dispatch after it as (s, frame).
    std::int64_t resumeFloor = 0;
    std::deque<std::pair<std::int64_t, std::string>> replay{};
    std::optional<std::size_t> connection{};  // open and attached
    bool ended = false;
  };
  void Identify(std::size_t connection, const JsonDocument& doc, const GatewayFrame& frame,
                GatewayOutputs& outputs, std::vector<std::string>& logLines);
  void Resume(std::size_t connection, const JsonDocument& doc, GatewayOutputs& outputs,
              std::vector<std::string>& logLines);
  Session* LiveSession(const std::string& id);
  // The connection leaves its session, which stays as it is.
  void Detach(std::size_t connection);
  void Attach(std::size_t connection, const std::string& sessionId);
  void EndSession(const std::string& id, std::string_view why, std::vector<std::string>& logLines);
  // Open connections: `connection` alone when given, otherwise every one (identified ones
  // with `identified`).
  std::vector<std::size_t> TargetConnections(std::optional<std::size_t> connection,
                                             bool identified) const;
  // Open and attached to a live session.
  bool IsIdentified(std::size_t connection) const;
  std::size_t CountConnections(bool identified) const;
  HttpReply IssueAccessToken(const RecordedRequest& request, std::vector<std::string>& logLines);
  template <class T>
  std::optional<std::vector<T>> WaitForRecords(const std::vector<T>& records, std::size_t count,
                                               std::chrono::milliseconds deadline) const;

  std::optional<HttpReply> TakeFault(const RecordedRequest& request, bool upgrade,
                                     std::vector<std::string>& logLines);
  HttpReply Route(const RecordedRequest& request, std::vector<std::string>& logLines);
  // The routes of DMs, groups and one-to-one; nullopt for a path that is none of theirs.
  std::optional<HttpReply> RouteScenes(const std::vector<std::string_view>& segments,
                                       const RecordedRequest& request,
                                       std::vector<std::string>& logLines);
  HttpReply Keep(Answered<PostRecord> answered);
  HttpReply Keep(Answered<UploadRecord> answered);
  std::map<std::string, std::chrono::steady_clock::time_point> accessTokens_;  // token, expiry
  int issuedTokens_ = 0;
  HttpReply PostMessage(std::string_view channelId, const RecordedRequest& request,
                        std::vector<std::string>& logLines);
  HttpReply Mute(std::string_view guildId, std::string_view userId, const RecordedRequest& request,
                 std::vector<std::string>& logLines);
  HttpReply DeleteMessage(std::string_view channelId, std::string_view messageId,
                          std::string_view query, std::vector<std::string>& logLines);
  HttpReply ListMembers(std::string_view guildId, std::string_view query);
  const SimGuild* FindGuild(std::string_view guildId) const;
  SimGuild* FindGuild(std::string_view guildId);
  std::string GuildOfChannel(std::string_view channelId) const;
  void Log(const std::vector<std::string>& lines) const;

  const SimulatorConfig config_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string gatewayUrl_;
  std::vector<SimGuild> guilds_;
  std::map<std::string, std::string> channelGuilds_;  // channels met only in injected messages
  std::map<std::string, std::int64_t> channelSeq_;
  std::map<std::string, std::string> messageChannels_;  // live messages: id, channel
  std::map<std::size_t, Connection> connections_;
  std::map<std::string, Session> sessions_;
  bool heartbeatAcks_ = true;
  std::vector<RestFault> faults_;
  IdSource ids_;
  SceneBook scenes_;  // shares guilds_ and ids_

  std::vector<RecordedRequest> requests_;
  std::vector<GatewayFrame> frames_;
  std::vector<IdentifyRecord> identifies_;
  std::vector<HeartbeatRecord> heartbeats_;
  std::vector<ResumeRecord> resumes_;
  std::vector<PostRecord> posts_;
  std::vector<MuteRecord> mutes_;
  std::vector<DeleteRecord> deletions_;
  std::vector<UploadRecord> uploads_;
};

}  // namespace guild::sim
