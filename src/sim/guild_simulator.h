#pragma once
// GuildSimulator: the QQ guild platform on 127.0.0.1 for tests and for trying guild-onebot by
// hand. One port serves the REST API over HTTP/1.1 and the gateway as a WebSocket at
// /websocket (told apart by the Upgrade header), with TLS when the configuration names a
// certificate and key. It records everything clients send, sends dispatches on demand and
// can be told to misbehave. A small control API for scripts lives under /_sim/ (no
// authorization, not recorded): POST /_sim/message (an InjectedMessage as JSON), POST
// /_sim/drop, POST /_sim/close ({"code":N}), POST /_sim/reconnect, POST
// /_sim/invalid-session ({"resumable":false}, the default), POST /_sim/heartbeat-acks
// ({"on":false}), GET /_sim/posts, GET /_sim/deletions, GET /_sim/uploads, POST
// /_sim/validate (answers {"passed","status","body"} of ValidateWebhook). The gateway ones act
// as the methods below do when given no connection.
//
// Scenes: besides guild channels the bot hears guild DMs, QQ groups and one-to-one chats
// (InjectedMessage says how each is made) and answers them through /dms/{guild_id}/messages,
// /v2/groups/{openid}/messages and /v2/users/{openid}/messages, with files from
// /v2/groups/{openid}/files and /v2/users/{openid}/files; POST /users/@me/dms opens a DM.
// Only replies are accepted there: see SceneBook for the rules and the refusals.
//
// Webhook mode (SimulatorConfig::webhookUrl set): dispatches are POSTed to the bot's address
// as the platform's HTTP callbacks, signed with the key of the app secret, instead of going
// to gateway sessions; the REST API and the gateway are still served. Deliveries go out one
// at a time in order on a thread of their own, whether or not the simulator is started; a
// try left unacknowledged is made again with the same payload. See WebhookSender.
//
// Sessions: an accepted identify starts a session, named in READY, which numbers its
// dispatches and keeps the last SimulatorConfig::replayLimit of them. It outlives its
// connection: while none is open (a drop, a close, a Stop) it goes on numbering and logging
// what it is given, and an op 6 naming it with a seq it still holds gets every later dispatch
// again, as first sent, then RESUMED; the connection is identified for the session from then
// on, and a connection that still had it is closed with 4009. A session ends when the bot
// identifies anew while the session has no open connection (one bot: it gave the session up),
// when it is invalidated, or when the simulator closes its connection with 4006 or 4007. A
// resume of an ended or unknown session, or from a seq out of range, is answered with op 9
// false and the connection stays open.
//
// Threads: every method may be called from any thread. The server runs on its own I/O
// thread. Every wait takes a deadline and returns nullopt or false when it passes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_types.h"

namespace guild::sim {

class GuildSimulator {
 public:
  explicit GuildSimulator(SimulatorConfig config = {});
  ~GuildSimulator();  // Stop()
  GuildSimulator(const GuildSimulator&) = delete;
  GuildSimulator& operator=(const GuildSimulator&) = delete;

  // Listens and starts the I/O thread. False when the port cannot be bound, the TLS files
  // cannot be read, or it is already running. After a Stop it starts again on the same port
  // with every record kept, like a platform coming back.
  bool Start();
  // Cuts every connection and joins the I/O thread; records stay readable.
  void Stop();

  const SimulatorConfig& Config() const;
  std::uint16_t Port() const;      // 0 before the first Start
  std::string BaseUrl() const;     // "http://127.0.0.1:PORT" (https with TLS)
  std::string GatewayUrl() const;  // "ws://127.0.0.1:PORT/websocket" (wss with TLS)

  // ---- Gateway ----------------------------------------------------------------------------
  // The message as a dispatch of its event type to every live session, sent at once to one
  // with an open connection and kept for its resume otherwise; or only to the session of
  // `connection` (numbered from 0 in accept order; the session it is attached to, or was
  // when it closed). A session whose intents leave the event out skips it. In webhook mode
  // it is queued for the bot's address instead and `connection` is ignored. Returns the
  // message id.
  std::string InjectMessage(const InjectedMessage& message,
                            std::optional<std::size_t> connection = std::nullopt);
  // Any other dispatch ("GUILD_CREATE", ...) with `data` as the JSON text of "d".
  void InjectEvent(std::string_view type, std::string_view data,
                   std::optional<std::size_t> connection = std::nullopt);
  // One raw frame to an open connection (identified or not), e.g. an op 7 or a binary frame.
  void SendGatewayFrame(std::string_view payload, bool binary = false,
                        std::optional<std::size_t> connection = std::nullopt);
  // Gateway frames of every kind handed to the system whole since the start; a sender can
  // pace itself by it against how fast the client reads.
  std::uint64_t GatewayFramesWritten() const;
  // Cuts the TCP connection without a close frame, as a crashed platform leaves it.
  void DropGateway(std::optional<std::size_t> connection = std::nullopt);
  // Sends a close frame with `code` and ends the connection. 4006 (session invalid) and 4007
  // (seq invalid) also end the connection's session; after any other code it stays resumable.
  void CloseGateway(std::uint16_t code, std::optional<std::size_t> connection = std::nullopt);
  // Sends op 7, asking the client to connect again and resume, to every identified
  // connection, or to `connection`. The session stays resumable; the connection stays open
  // until the client closes it.
  void RequestReconnect(std::optional<std::size_t> connection = std::nullopt);
  // Sends {"op":9,"d":resumable} to the open connection of every live session, or to
  // `connection`. Not `resumable`: those sessions end (without `connection`, every live
  // session, connected or not) and their connections are no longer identified.
  void InvalidateSession(bool resumable, std::optional<std::size_t> connection = std::nullopt);
  // Off: heartbeats are still recorded but get no op 11, as from a platform that stopped
  // listening. On at the start.
  void SetHeartbeatAcks(bool on);

  std::size_t GatewayConnectionCount() const;     // open now
  std::size_t IdentifiedConnectionCount() const;  // open and attached to a live session
  // True once exactly `count` connections are open (identified with `identified`).
  bool WaitForGatewayConnections(std::size_t count, std::chrono::milliseconds deadline,
                                 bool identified = false) const;

  std::vector<GatewayFrame> ReceivedFrames() const;  // every frame clients sent
  std::vector<IdentifyRecord> Identifies() const;
  std::optional<std::vector<IdentifyRecord>> WaitForIdentify(
      std::size_t count, std::chrono::milliseconds deadline) const;
  std::vector<HeartbeatRecord> Heartbeats() const;
  std::optional<std::vector<HeartbeatRecord>> WaitForHeartbeats(
      std::size_t count, std::chrono::milliseconds deadline) const;
  std::vector<ResumeRecord> Resumes() const;
  std::optional<std::vector<ResumeRecord>> WaitForResumes(std::size_t count,
                                                          std::chrono::milliseconds deadline) const;

  // ---- REST -------------------------------------------------------------------------------
  std::vector<RecordedRequest> Requests() const;
  std::optional<std::vector<RecordedRequest>> WaitForRequests(
      std::size_t count, std::chrono::milliseconds deadline) const;
  // Messages the bot posted in every scene: channels, DMs, groups and one-to-one.
  std::vector<PostRecord> Posts() const;
  std::optional<std::vector<PostRecord>> WaitForPost(std::size_t count,
                                                     std::chrono::milliseconds deadline) const;
  // The posts of one scene ("channel", "dm", "group" or "c2c") once there are `count`.
  std::optional<std::vector<PostRecord>> WaitForScenePosts(
      std::string_view scene, std::size_t count, std::chrono::milliseconds deadline) const;
  // Files the bot uploaded for groups and users.
  std::vector<UploadRecord> Uploads() const;
  std::optional<std::vector<UploadRecord>> WaitForUploads(std::size_t count,
                                                          std::chrono::milliseconds deadline) const;
  // Moves the arrival of a DM, group or one-to-one message `by` into the past, so its reply
  // window can run out without waiting. False for a message the simulator did not dispatch.
  bool AgeMessage(std::string_view messageId, std::chrono::milliseconds by);
  std::vector<MuteRecord> Mutes() const;
  std::optional<std::vector<MuteRecord>> WaitForMutes(std::size_t count,
                                                      std::chrono::milliseconds deadline) const;
  // Every DELETE of a channel message, refused ones too. The simulator knows the messages it
  // dispatched and the ones the bot posted; a deleted one is gone.
  std::vector<DeleteRecord> Deletions() const;
  std::optional<std::vector<DeleteRecord>> WaitForDeletions(
      std::size_t count, std::chrono::milliseconds deadline) const;

  // ---- Webhook ----------------------------------------------------------------------------
  // Sends an address validation (op 13) with a new plain token at once; `deadline` bounds the
  // answer. Not passed without a webhook address.
  WebhookValidation ValidateWebhook(std::chrono::milliseconds deadline);
  // Queues an earlier dispatch once more, newly signed, as the platform does when its retry
  // crosses the bot's late answer. False for an event id never dispatched to the webhook.
  bool DeliverAgain(std::string_view eventId);
  // Finished deliveries (acknowledged or given up), in the order they were made.
  std::vector<WebhookDelivery> WebhookDeliveries() const;
  std::optional<std::vector<WebhookDelivery>> WaitForWebhookDeliveries(
      std::size_t count, std::chrono::milliseconds deadline) const;

  // ---- Faults -----------------------------------------------------------------------------
  // The next `count` gateway lookups are answered 500.
  void RefuseGatewayLookups(int count);
  // The next `count` REST requests under `pathPrefix` ("" for all) are never answered; the
  // connections stay open until Stop.
  void StallRest(int count = 1, std::string pathPrefix = "");
  // The next `count` REST requests under `pathPrefix` get this status and body.
  void FailRest(int status, std::string body, int count = 1, std::string pathPrefix = "");
  void AddFault(RestFault fault);  // faults apply first-added first
  void ClearFaults();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace guild::sim
