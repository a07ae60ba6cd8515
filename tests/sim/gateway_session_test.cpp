// Gateway sessions: what outlives a connection, what a resume gets back, and the faults that
// end a session or only ask the client to come back.

#include <gtest/gtest.h>

#include <functional>

#include "json/json_document.h"
#include "sim/guild_simulator.h"
#include "sim/sim_test_client.h"

namespace guild::sim {
namespace {

using namespace std::chrono_literals;
using testing::Fetch;
using testing::kBotAuthorization;
using testing::RawGatewayClient;
using Clients = std::vector<std::unique_ptr<RawGatewayClient>>;

// Guild messages (1 << 9) but no mentions (1 << 30).
const std::string kIdentify =
    R"({"op":2,"d":{"token":"Bot 102003.sim-token","intents":515,"shard":[0,1]}})";
// Op 9 with d false is the not-resumable invalid-session answer, sent for every refused resume
// except a wrong token.
const std::string kInvalid = R"({"op":9,"d":false})";
const std::string kHeartbeat = R"({"op":1,"d":null})";
const std::string kAck = R"({"op":11})";

// Parses a frame's text so a helper can read paths from it in one expression.
JsonDocument Parsed(const std::string& text) {
  JsonDocument doc;
  doc.Parse(text, true);
  return doc;
}

// The RESUMED dispatch comes after the replay and takes the next number. For example, replaying 4
// and 5 gives Resumed(6).
std::string Resumed(int seq) {
  return R"({"op":0,"s":)" + std::to_string(seq) + R"(,"t":"RESUMED","d":""})";
}

// The seq text is spliced in raw, not quoted, so a test can send a negative number or a quoted
// string to check how the simulator types it.
std::string ResumeFrame(const std::string& sessionId, const std::string& seq,
                        const std::string& token = kBotAuthorization) {
  return R"({"op":6,"d":{"token":")" + token + R"(","session_id":")" + sessionId + R"(","seq":)" +
         seq + "}}";
}

// Connected, with the hello read; null when either failed.
std::unique_ptr<RawGatewayClient> Connect(const GuildSimulator& sim) {
  auto client = std::make_unique<RawGatewayClient>(sim.Port());
  // Every session test starts after the hello has been read, so the next Read returns the answer
  // to what the test sends.
  if (!client->Connected() || !client->Read()) return nullptr;
  return client;
}

// The session READY names; "" without a READY.
std::string Identify(RawGatewayClient& client) {
  // Any failure yields "", which the Identified check and the callers' asserts treat as no
  // session.
  if (!client.Send(kIdentify, true)) return "";
  const auto ready = client.Read();
  // The session id comes from the READY frame's d.session_id.
  return ready ? Parsed(*ready).GetText("d.session_id") : "";
}

// A client that is connected and identified, and the session READY named.
struct Identified {
  std::unique_ptr<RawGatewayClient> client;
  std::string session;
  // True only when a client exists and READY named a session.
  explicit operator bool() const { return client && !session.empty(); }
};

Identified ConnectIdentified(const GuildSimulator& sim) {
  // When Connect fails, the client is null and Identify is skipped, so the session stays "".
  Identified identified{Connect(sim), ""};
  if (identified.client) identified.session = Identify(*identified.client);
  return identified;
}

// What the client meets next: a frame's text, "closed N" for a close frame, "cut" for a
// connection ended without one.
std::string Next(RawGatewayClient& client) {
  // A frame's text wins. When no frame arrives but the connection is still open, the read timed
  // out, so a test that expects a frame fails with a visible reason.
  if (auto text = client.Read()) return *text;
  if (!client.Ended()) return "nothing in time";
  // A connection that ended with a close frame reports its code, as in "closed 4009". One that
  // ended without a close frame reports "cut".
  return client.ClosedByFrame() ? "closed " + std::to_string(client.CloseCode()) : "cut";
}

// "s:t:content" of a dispatch.
std::string Summary(const std::string& frame) {
  const JsonDocument doc = Parsed(frame);
  // Missing fields read as empty text, so a GUILD_UPDATE with no content summarises as
  // "3:GUILD_UPDATE:".
  return doc.GetText("s") + ":" + doc.GetText("t") + ":" + doc.GetText("d.content");
}

// READY takes number 1, so the first dispatch after it is 2 and the GUILD_UPDATE is 3.
TEST(GatewaySessions, ResumeReplaysWhatWasMissedThenGoesOn) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  auto [first, session] = ConnectIdentified(sim);
  ASSERT_TRUE(first && !session.empty());
  const auto identifies = sim.Identifies();
  ASSERT_EQ(identifies.size(), 1u);
  EXPECT_EQ(identifies[0].sessionId, session);

  sim.InjectMessage({.content = "seen"});
  sim.InjectEvent("GUILD_UPDATE", R"({"id":"1"})");
  const std::string seen = Next(*first);
  const std::string seenLast = Next(*first);
  EXPECT_EQ(Summary(seen), "2:MESSAGE_CREATE:seen");
  EXPECT_EQ(Summary(seenLast), "3:GUILD_UPDATE:");
  // DropGateway ends the connection without a close frame, which Next reports as "cut".
  sim.DropGateway();
  EXPECT_EQ(Next(*first), "cut");
  ASSERT_TRUE(sim.WaitForGatewayConnections(0, 10s));

  // While the bot is away: a mention it did not ask for, one for every session and one aimed
  // at its old connection.
  sim.InjectMessage({.eventType = "AT_MESSAGE_CREATE", .content = "not asked for"});
  sim.InjectMessage({.content = "missed"});
  sim.InjectMessage({.content = "missed too"}, 0);

  auto second = Connect(sim);
  ASSERT_TRUE(second);
  // Resuming from 2 means number 3 and everything later is replayed.
  ASSERT_TRUE(second->Send(ResumeFrame(session, "2")));
  EXPECT_EQ(Next(*second), seenLast);  // exactly as first sent, event id and all
  const std::string missed = Next(*second);
  EXPECT_EQ(Summary(missed), "4:MESSAGE_CREATE:missed");
  EXPECT_TRUE(Parsed(missed).GetText("id").starts_with("MESSAGE_CREATE:")) << missed;
  // The mention is never replayed and takes no number for this session, since the identify did not
  // ask for mentions. The two messages therefore become 4 and 5.
  EXPECT_EQ(Summary(Next(*second)), "5:MESSAGE_CREATE:missed too");
  // The RESUMED that closes the replay takes 6, one past the last replayed dispatch.
  EXPECT_EQ(Next(*second), Resumed(6));

  // After the resume, live dispatches go on from 7 on the new connection.
  sim.InjectMessage({.content = "after"});
  EXPECT_EQ(Summary(Next(*second)), "7:MESSAGE_CREATE:after");
  const auto resumes = sim.WaitForResumes(1, 10s);
  ASSERT_TRUE(resumes);
  const ResumeRecord& resume = (*resumes)[0];
  // Connections are counted from 0 in the order they opened, so the resuming one is 1.
  EXPECT_EQ(resume.connection, 1u);
  EXPECT_EQ(resume.token, kBotAuthorization);
  EXPECT_EQ(resume.sessionId, session);
  EXPECT_EQ(resume.seq, 2);
  EXPECT_TRUE(resume.accepted);
  // A resume adds no identify record and leaves exactly one identified connection.
  EXPECT_EQ(sim.Identifies().size(), 1u);
  EXPECT_EQ(sim.IdentifiedConnectionCount(), 1u);
}

TEST(GatewaySessions, DispatchesReachEveryLiveSessionConnectedOrNot) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  auto away = Connect(sim);
  auto present = Connect(sim);
  ASSERT_TRUE(away && present);
  const std::string awaySession = Identify(*away);
  const std::string presentSession = Identify(*present);
  ASSERT_FALSE(awaySession.empty() || presentSession.empty());

  // Only connection 0 is dropped; the present client stays connected.
  sim.DropGateway(0);
  ASSERT_TRUE(sim.WaitForGatewayConnections(1, 10s));
  sim.InjectMessage({.content = "one"});
  // READY was 1 for each session, so "one" is 2 for both sessions, though only present receives it
  // now.
  EXPECT_EQ(Summary(Next(*present)), "2:MESSAGE_CREATE:one");
  // A stopped platform keeps its sessions and goes on numbering what they are given.
  sim.Stop();
  // "two" goes to both sessions as 3 while nothing is connected.
  sim.InjectMessage({.content = "two"});
  ASSERT_TRUE(sim.Start());

  // Each resumes from the last number its connection saw.
  struct Case {
    std::string session;
    std::string seq;
    std::vector<std::string> replay;
  };
  // away resumes from 1 and gets 2 and 3 replayed, then RESUMED 4. present resumes from 2 and gets
  // only 3, then RESUMED 4. The numbering is kept per session, not per connection.
  const Case cases[] = {
      {awaySession, "1", {"2:MESSAGE_CREATE:one", "3:MESSAGE_CREATE:two", "4:RESUMED:"}},
      {presentSession, "2", {"3:MESSAGE_CREATE:two", "4:RESUMED:"}},
  };
  for (const auto& c : cases) {
    auto client = Connect(sim);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(ResumeFrame(c.session, c.seq)));
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.replay.size(); ++i) got.push_back(Summary(Next(*client)));
    EXPECT_EQ(got, c.replay) << c.session;
  }
}

TEST(GatewaySessions, RefusedResumesLeaveTheConnectionOpenAndTheSessionResumable) {
  // A replay limit of 2 keeps only the last two dispatches. After READY (1) and three updates (2,
  // 3, 4), a resume can only start from 2 or later.
  GuildSimulator sim({.replayLimit = 2});
  ASSERT_TRUE(sim.Start());
  auto [first, session] = ConnectIdentified(sim);
  ASSERT_TRUE(first && !session.empty());
  for (int i = 0; i < 3; ++i) sim.InjectEvent("GUILD_UPDATE", "{}");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Parsed(Next(*first)).GetText("t"), "GUILD_UPDATE");
  sim.DropGateway();
  ASSERT_TRUE(sim.WaitForGatewayConnections(0, 10s));

  // The session has given 1 to 4 and keeps the dispatches after 2.
  struct Case {
    std::string sessionId;
    std::string seq;
    std::string token;
    std::string answer;
  };
  // In order: an unknown session, a seq too old to replay, a seq never given, a negative seq, a
  // quoted seq, and the right session with a wrong token. Only the wrong token closes the
  // connection, with 4004.
  const Case cases[] = {
      {"0badc0de-0000-4000-a000-000000000000", "4", kBotAuthorization, kInvalid},
      {session, "1", kBotAuthorization, kInvalid},  // dispatches it needs are gone
      {session, "5", kBotAuthorization, kInvalid},  // never given
      {session, "-1", kBotAuthorization, kInvalid},
      {session, R"("4")", kBotAuthorization, kInvalid},
      {session, "4", "Bot 102003.stolen", "closed 4004"},
  };
  Clients refused;
  for (const auto& c : cases) {
    auto& client = refused.emplace_back(Connect(sim));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(ResumeFrame(c.sessionId, c.seq, c.token)));
    EXPECT_EQ(Next(*client), c.answer) << c.seq << " " << c.token;
    // An op 9 answer leaves the connection open, so a heartbeat sent afterwards must still be
    // acknowledged.
    if (c.answer == kInvalid) {
      ASSERT_TRUE(client->Send(kHeartbeat));
      EXPECT_EQ(Next(*client), kAck) << "the connection must stay open";
    }
  }
  // None of the refused attempts counts as an identified connection.
  EXPECT_EQ(sim.IdentifiedConnectionCount(), 0u);

  auto last = Connect(sim);
  ASSERT_TRUE(last);
  // The refusals did not spend the session. Resuming from 2 replays 3 and 4, then RESUMED takes 5.
  ASSERT_TRUE(last->Send(ResumeFrame(session, "2")));
  EXPECT_EQ(Summary(Next(*last)), "3:GUILD_UPDATE:");
  EXPECT_EQ(Summary(Next(*last)), "4:GUILD_UPDATE:");
  EXPECT_EQ(Next(*last), Resumed(5));

  // Each case left one resume record, and the final resume adds one more.
  const auto resumes = sim.WaitForResumes(std::size(cases) + 1, 10s);
  ASSERT_TRUE(resumes);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE((*resumes)[i].accepted) << i;
    EXPECT_EQ((*resumes)[i].sessionId, cases[i].sessionId) << i;
    EXPECT_EQ((*resumes)[i].token, cases[i].token) << i;
  }
  EXPECT_EQ((*resumes)[4].seq, std::nullopt);  // "4" is text, not a number
  // The wrong-token case still records its numeric seq, even though it was refused.
  EXPECT_EQ((*resumes)[5].seq, 4);
  EXPECT_TRUE(resumes->back().accepted);
}

// Each case runs in its own simulator. The first connection identifies, the case acts, and a new
// connection then resumes from 1. A resumable session answers with RESUMED 2 because nothing
// followed READY; any other answer is the op 9 refusal.
TEST(GatewaySessions, SomeFaultsEndTheSessionOthersLeaveItResumable) {
  struct Case {
    std::string name;
    std::function<void(GuildSimulator&, Clients&)> act;
    std::string firstSees;  // what the connection that identified meets next
    bool resumable;
  };
  // Waits until the gateway has no connections left, so the next step acts while the bot is away.
  const auto dropped = [](GuildSimulator& sim) {
    sim.DropGateway();
    ASSERT_TRUE(sim.WaitForGatewayConnections(0, 10s));
  };
  // The new client is kept in others so its connection stays open for the rest of the case.
  const auto identifyAnother = [](GuildSimulator& sim, Clients& others) {
    Identified other = ConnectIdentified(sim);
    ASSERT_TRUE(other);
    others.push_back(std::move(other.client));
  };
  // Close codes 4009 and 4007 are checked alongside 4006, but only the 4009 close leaves the
  // session resumable. Invalidating while away, or identifying a new session while away, ends it.
  // Identifying another while still connected does not.
  const Case cases[] = {
      {"drop", [](GuildSimulator& sim, Clients&) { sim.DropGateway(); }, "cut", true},
      {"close 4009", [](GuildSimulator& sim, Clients&) { sim.CloseGateway(4009, 0); },
       "closed 4009", true},
      {"close 4006", [](GuildSimulator& sim, Clients&) { sim.CloseGateway(4006, 0); },
       "closed 4006", false},
      {"close 4007", [](GuildSimulator& sim, Clients&) { sim.CloseGateway(4007); }, "closed 4007",
       false},
      {"stop and start",
       [](GuildSimulator& sim, Clients&) {
         sim.Stop();
         ASSERT_TRUE(sim.Start());
       },
       "cut", true},
      {"reconnect", [](GuildSimulator& sim, Clients&) { sim.RequestReconnect(); },
       R"({"op":7,"d":null})", true},
      {"invalid but resumable", [](GuildSimulator& sim, Clients&) { sim.InvalidateSession(true); },
       R"({"op":9,"d":true})", true},
      {"invalid", [](GuildSimulator& sim, Clients&) { sim.InvalidateSession(false, 0); }, kInvalid,
       false},
      {"invalid while away",
       [&](GuildSimulator& sim, Clients&) {
         dropped(sim);
         sim.InvalidateSession(false);
       },
       "cut", false},
      {"identify anew while away",
       [&](GuildSimulator& sim, Clients& others) {
         dropped(sim);
         identifyAnother(sim, others);
       },
       "cut", false},
      {"identify anew while connected",
       [&](GuildSimulator& sim, Clients& others) {
         identifyAnother(sim, others);
         sim.RequestReconnect(0);
       },
       R"({"op":7,"d":null})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuildSimulator sim;
    ASSERT_TRUE(sim.Start());
    auto [first, session] = ConnectIdentified(sim);
    ASSERT_TRUE(first && !session.empty());
    Clients others;
    c.act(sim, others);
    // The first connection's next event shows what the fault looked like on the wire before any
    // resume is tried.
    EXPECT_EQ(Next(*first), c.firstSees);

    auto resumer = Connect(sim);
    ASSERT_TRUE(resumer);
    ASSERT_TRUE(resumer->Send(ResumeFrame(session, "1")));
    // A resumable session answers RESUMED 2; any other answer is the not-resumable op 9.
    EXPECT_EQ(Next(*resumer), c.resumable ? Resumed(2) : kInvalid);
  }
}

// Resuming a session on a new connection closes its old connection with 4009, and only the new one
// counts as identified.
TEST(GatewaySessions, ASessionResumedElsewhereLeavesItsOldConnection) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  auto [first, session] = ConnectIdentified(sim);
  ASSERT_TRUE(first && !session.empty());

  auto second = Connect(sim);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->Send(ResumeFrame(session, "1")));
  EXPECT_EQ(Next(*second), Resumed(2));
  EXPECT_EQ(Next(*first), "closed 4009");
  ASSERT_TRUE(sim.WaitForGatewayConnections(1, 10s));
  EXPECT_EQ(sim.IdentifiedConnectionCount(), 1u);

  sim.InjectMessage({.content = "here"});
  // Dispatches now reach only the new connection, numbered on from the RESUMED at 2.
  EXPECT_EQ(Summary(Next(*second)), "3:MESSAGE_CREATE:here");
}

TEST(GatewaySessions, HeartbeatAcksCanBeWithheld) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  auto [client, session] = ConnectIdentified(sim);
  ASSERT_TRUE(client && !session.empty());

  sim.SetHeartbeatAcks(false);
  ASSERT_TRUE(client->Send(R"({"op":1,"d":1})"));
  ASSERT_TRUE(sim.WaitForHeartbeats(1, 10s));
  // An ACK would have been queued before anything sent after the heartbeat was taken.
  sim.SendGatewayFrame("after the heartbeat");
  // The heartbeat is recorded before this frame is sent. Reading this frame next therefore shows
  // that no ACK went out in between.
  EXPECT_EQ(Next(*client), "after the heartbeat");

  sim.SetHeartbeatAcks(true);
  ASSERT_TRUE(client->Send(R"({"op":1,"d":1})"));
  // With acks back on, the next heartbeat is answered straight away.
  EXPECT_EQ(Next(*client), kAck);
  // Heartbeats are recorded whether or not they were acknowledged.
  EXPECT_EQ(sim.Heartbeats().size(), 2u);
}

TEST(GatewaySessions, ControlInterfaceAsksForReconnectsAndInvalidatesSessions) {
  GuildSimulator sim;
  ASSERT_TRUE(sim.Start());
  auto [client, session] = ConnectIdentified(sim);
  ASSERT_TRUE(client && !session.empty());
  // Posts to a control route and returns the HTTP status, or 0 when no answer came.
  const auto control = [&](const std::string& path, const std::string& body) {
    const auto answer = Fetch(sim.Port(), {.method = "POST", .target = path, .body = body});
    return answer ? answer->status : 0;
  };

  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string clientSees;  // "" when a refused call sent nothing
  };
  // The order matters. Turning acks off in the sixth case is checked after the loop, and the last
  // case, with an empty body, ends the session rather than only asking the client to come back.
  // Refused calls send nothing, so the client is not read for them.
  const Case cases[] = {
      {"/_sim/reconnect", "", 204, R"({"op":7,"d":null})"},
      {"/_sim/invalid-session", R"({"resumable":true})", 204, R"({"op":9,"d":true})"},
      {"/_sim/invalid-session", R"({"resumable":"no"})", 400, ""},
      {"/_sim/heartbeat-acks", "", 400, ""},
      {"/_sim/heartbeat-acks", R"({"on":1})", 400, ""},
      {"/_sim/heartbeat-acks", R"({"on":false})", 204, ""},
      {"/_sim/invalid-session", "", 204, kInvalid},  // ends the session
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control(c.path, c.body), c.status) << c.path << " " << c.body;
    if (!c.clientSees.empty()) {
      EXPECT_EQ(Next(*client), c.clientSees) << c.path << " " << c.body;
    }
  }

  // Acks are still off from the {"on":false} call, so the heartbeat goes unanswered.
  ASSERT_TRUE(client->Send(kHeartbeat));
  ASSERT_TRUE(sim.WaitForHeartbeats(1, 10s));
  sim.SendGatewayFrame("no ack before this");
  EXPECT_EQ(Next(*client), "no ack before this");

  // The session ended with the last control call, so resuming it even on the same connection is
  // refused.
  ASSERT_TRUE(client->Send(ResumeFrame(session, "1")));
  EXPECT_EQ(Next(*client), kInvalid);
  // Control calls never appear among the recorded requests.
  for (const auto& request : sim.Requests()) {
    EXPECT_FALSE(request.target.starts_with("/_sim/")) << request.target;
  }
}

}  // namespace
}  // namespace guild::sim
