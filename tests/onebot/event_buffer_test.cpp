/*
 * Tests EventBuffer, which passes event frames to a link and, with a positive byte bound, keeps
 * the events it could not deliver and sends them in order on OnConnected. The fixture drives a
 * FakeLink's status and a clock the buffer reads through a callback. Reconnect marks the link
 * connected before calling OnConnected, so the flush finds a working link. A parameter table
 * checks that the oldest events are dropped by bytes or by age, and that the log line after a
 * reconnect reports how many.
 */
#include "onebot/event_buffer.h"

#include <gtest/gtest.h>

#include "support/fake_link.h"
#include "support/log_capture.h"

namespace guild {
namespace {

using namespace std::chrono_literals;
using testing::FakeLink;

class EventBufferTest : public ::testing::Test {
 protected:
  // A byte bound of 0 turns keeping off. The clock lambda captures this, so advancing now moves
  // the buffer's time.
  EventBuffer MakeBuffer(std::int64_t bytes, std::chrono::seconds age = 300s) {
    return EventBuffer(link, {.bytes = bytes, .age = age}, [this] { return now; });
  }

  // Returns every frame the fake recorded, including sends the link refused.
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    for (const auto& frame : link.Frames()) sent.push_back(frame.payload);
    return sent;
  }

  void Reconnect(EventBuffer& buffer) {
    link.SetStatus(kConnected);
    buffer.OnConnected();
  }

  FakeLink link;
  // The clock starts at the epoch and moves only when a test advances it.
  EventBuffer::Clock::time_point now{};
  testing::LogCapture log;
};

// With keeping off, each Send goes to the link even while disconnected. "lost" is recorded but
// refused, and nothing is kept or logged.
TEST_F(EventBufferTest, OffSendsStraightThroughAndKeepsNothing) {
  EventBuffer buffer = MakeBuffer(0);
  link.SetStatus(kConnected);
  buffer.Send("a");
  link.SetStatus(kNotConnected);
  buffer.Send("lost");
  Reconnect(buffer);
  buffer.Send("b");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"a", "lost", "b"}));  // the link refused "lost"
  EXPECT_EQ(buffer.KeptCount(), 0u);
  EXPECT_TRUE(log.Lines().empty());
}

// The event sent before any OnConnected still goes out first, ahead of "live".
TEST_F(EventBufferTest, EventsOfAnOutageGoOutInOrderBeforeNewOnes) {
  EventBuffer buffer = MakeBuffer(1024);
  buffer.Send("before the first connection");
  Reconnect(buffer);
  buffer.Send("live");
  // The drop is reported through the callback before the link status changes.
  buffer.OnDisconnected();
  link.SetStatus(kNotConnected);
  buffer.Send("away 1");
  buffer.Send("away 2");
  EXPECT_EQ(buffer.KeptCount(), 2u);
  Reconnect(buffer);
  buffer.Send("new");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"before the first connection", "live", "away 1",
                                              "away 2", "new"}));
  // The last log line reports the outage: 2 sent, 0 dropped, and both bounds.
  EXPECT_EQ(log.Lines().back(),
            "application back: 2 events kept while it was away sent, 0 dropped (at most 1024 "
            "bytes and 300 s are kept)");
}

// The link refuses the send, so the buffer keeps the event even though OnDisconnected never came.
TEST_F(EventBufferTest, ALinkLostBeforeItsCallbackKeepsTheEvent) {
  EventBuffer buffer = MakeBuffer(1024);
  Reconnect(buffer);
  link.SetStatus(kNotConnected);  // the drop is not reported yet
  link.ClearFrames();
  buffer.Send("e1");
  buffer.Send("e2");
  Reconnect(buffer);
  // The refused first try is recorded by the fake; what matters is that both arrive after.
  const std::vector<std::string> sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
            (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(buffer.KeptCount(), 0u);
}

// A row in the bounds table: delivered is what reaches the link after the reconnect, and dropped
// is the count the log must report.
struct BoundCase {
  const char* name;
  std::int64_t bytes;
  std::chrono::seconds age;
  std::chrono::seconds gap;  // between the events kept
  std::vector<std::string> delivered;
  int dropped;
};

class EventBufferBounds : public EventBufferTest,
                          public ::testing::WithParamInterface<BoundCase> {};

// The buffer is never connected during the loop, so all four events are offered for keeping. After
// the loop the ages are 4, 3, 2 and 1 gaps.
TEST_P(EventBufferBounds, DropTheOldestAndSayHowMany) {
  const BoundCase& c = GetParam();
  EventBuffer buffer = MakeBuffer(c.bytes, c.age);
  for (const char* event : {"one", "two", "three", "four"}) {
    buffer.Send(event);
    now += c.gap;
  }
  Reconnect(buffer);
  EXPECT_EQ(Sent(), c.delivered);
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_NE(log.Lines().back().find(", " + std::to_string(c.dropped) + " dropped"),
            std::string::npos)
      << log.Lines().back();
}

// Event sizes are 3, 3, 5 and 4 bytes, 15 in all, so a bound of 15 keeps all four. With 9, four
// plus three make 9, and adding two would make 12. With 4, only "four" fits, because three's 5
// bytes already exceed it. With age 2s and gap 1s, the ages at the reconnect are 4, 3, 2 and 1 s,
// so an age equal to the bound is kept. With a 5s gap, even the newest is 5s old, over 1s.
INSTANTIATE_TEST_SUITE_P(
    Table, EventBufferBounds,
    ::testing::Values(BoundCase{"AllFit", 15, 10s, 1s, {"one", "two", "three", "four"}, 0},
                      BoundCase{"BytesKeepTheNewest", 9, 10s, 1s, {"three", "four"}, 2},
                      BoundCase{"AnEventLargerThanTheBoundIsDropped", 4, 10s, 1s, {"four"}, 3},
                      BoundCase{"AgeDropsWhatWaitedTooLong", 1024, 2s, 1s, {"three", "four"}, 2},
                      BoundCase{"EverythingExpired", 1024, 1s, 5s, {}, 4}),
    [](const auto& info) { return info.param.name; });

// OnConnected finds the link still down, so the flush fails and both events stay kept until the
// real reconnect.
TEST_F(EventBufferTest, ALinkLostWhileSendingKeepsTheRest) {
  EventBuffer buffer = MakeBuffer(1024);
  link.SetStatus(kNotConnected);
  buffer.Send("a");
  buffer.Send("b");
  // Connected by its callback, but already gone again when the kept events go out.
  buffer.OnConnected();
  EXPECT_EQ(buffer.KeptCount(), 2u);
  Reconnect(buffer);
  EXPECT_EQ(buffer.KeptCount(), 0u);
  const std::vector<std::string> sent = Sent();
  EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
            (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace guild
