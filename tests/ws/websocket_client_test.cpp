/*
 * Drives a real WebSocketClient against a local WsTestServer and checks what each side sees:
 * upgrade headers, frame contents and order, the status and callback sequence, failures, drops,
 * reconnection, and the limits on waiting messages and outgoing bytes. A Recorder turns each
 * callback into strings appended under a mutex, and tests wait on those strings with a deadline
 * instead of sleeping for a fixed time. The fixture calls Init in SetUp before any Connect, and
 * server connections are fetched by their index in accept order. The last test checks that
 * HeaderMap::ToString masks authorization values.
 */
#include "ws/websocket_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "support/log_capture.h"
#include "support/ws_test_server.h"

namespace guild {
namespace {

using namespace std::chrono_literals;
using testing::WsTestServer;

// What the client's callbacks reported, in order, with the threads they ran on.
class Recorder {
 public:
  // Maps each callback to one or two event strings; every lambda captures this, so the Recorder
  // must outlive the client that calls them.
  WebSocketClient::Callbacks Callbacks() {
    return {
        .onMessage =
            [this](const WebSocketMessage& m) {
              // Messages become "text:" or "binary:" plus the payload, so one WaitFor string
              // checks both the kind and the content.
              Add((m.kind == MessageKind::Text ? "text:" : "binary:") +
                  WebSocketClient::GetMessageText(m));
            },
        .onConnected = [this] { Add("connected"); },
        .onConnectFailed =
            [this](const std::string& reason) {
              Add("failed");
              Add("reason:" + reason);
            },
        .onDisconnected =
            [this](const LinkClosed& closed) {
              Add("disconnected");
              // Flattens LinkClosed to closed:<code>:<reason>:<error>, where the last part is just
              // "error" when any error text is present; a dropped socket thus reads
              // closed:0::error, and a close frame with code 4009 reads closed:4009:session timed
              // out: with the error part empty.
              Add("closed:" + std::to_string(closed.code) + ":" + closed.reason + ":" +
                  (closed.error.empty() ? "" : "error"));
            },
    };
  }

  // True once `event` was reported `count` times.
  bool WaitFor(const std::string& event, std::size_t count = 1,
               std::chrono::milliseconds deadline = 10s) {
    // Recounts matches on every wake-up, so waiting for count 2 of "connected" passes only after a
    // second connection; returns false when the deadline passes first.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] {
      return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >= count;
    });
  }

  // Returns a copy, so the caller can inspect it while callbacks keep arriving.
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Appends the event and the calling thread's id together under the lock, so both vectors stay
  // the same length and index i of one matches index i of the other; notifying after the lock is
  // released lets a woken waiter take it at once.
  void Add(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;
};

class WebSocketClientTest : public ::testing::Test {
 protected:
  // Runs before every test body, so Init always comes before any Connect.
  void SetUp() override { client.Init(recorder.Callbacks()); }

  // Waits for the client's connected event and then for the server's first accepted connection,
  // index 0; returns null if the server saw none in time, which callers check.
  std::shared_ptr<testing::WsTestConnection> ConnectToServer(const std::string& path = "/") {
    client.Connect(server.Url(path));
    EXPECT_TRUE(recorder.WaitFor("connected"));
    EXPECT_EQ(client.GetConnectStatus(), kConnected);
    return server.WaitForConnection(0, 10s);
  }

  // Members are destroyed in reverse order, so the client goes first while the recorder its
  // callbacks point at and the server are still alive.
  WsTestServer server;
  Recorder recorder;
  WebSocketClient client;
};

TEST_F(WebSocketClientTest, SendsTheUpgradeHeadersInOrder) {
  HeaderMap headers;
  // The headers are given in this order, and the test later expects the same order on the wire,
  // not a sorted one.
  headers.CreateByDatas(
      {{"User-Agent", "私域Morvel"}, {"X-Client-Role", "Universal"}, {"X-Self-ID", "123456789"}});
  client.SetRequestHeaders(headers);
  client.Connect(server.Url("/onebot/v11/ws?x=1"));
  EXPECT_TRUE(recorder.WaitFor("connected"));
  auto connection = server.WaitForConnection(0, 10s);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->Target(), "/onebot/v11/ws?x=1");
  EXPECT_EQ(connection->Header("User-Agent"), "私域Morvel");
  EXPECT_EQ(connection->Header("X-Client-Role"), "Universal");
  EXPECT_EQ(connection->Header("X-Self-ID"), "123456789");
  // Host is built from the URL as address and port.
  EXPECT_EQ(connection->Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
  std::vector<std::string> order;
  // Only the custom headers are collected, since the client also adds its own upgrade headers, and
  // their position is not checked.
  for (const auto& [name, value] : connection->RequestHeaders()) {
    if (name.rfind("X-", 0) == 0 || name == "User-Agent") order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"User-Agent", "X-Client-Role", "X-Self-ID"}));
}

TEST_F(WebSocketClientTest, StatusGoesFromConnectingToConnected) {
  EXPECT_EQ(client.GetConnectStatus(), kNotConnected);
  client.Connect(server.Url());
  // Connect returns before the handshake ends, yet on a fast local link the handshake may already
  // be done, so either status is accepted.
  const ConnectStatus first = client.GetConnectStatus();
  EXPECT_TRUE(first == kConnecting || first == kConnected);
  EXPECT_TRUE(recorder.WaitFor("connected"));
  EXPECT_EQ(client.GetConnectStatus(), kConnected);
}

TEST_F(WebSocketClientTest, FramesTravelWholeBothWays) {
  auto connection = ConnectToServer();
  ASSERT_NE(connection, nullptr);
  // The explicit length 10 keeps the leading NUL byte and everything after it; the constructor
  // that takes a plain C string would stop at the NUL and yield an empty payload.
  const std::string binary("\x00\xFF{\"op\":2}", 10);
  // The text holds multi-byte UTF-8, including a four-byte emoji, to show that text frames arrive
  // byte for byte.
  EXPECT_TRUE(client.SendTextTo("你好😀"));
  EXPECT_TRUE(client.SendDataTo(binary));
  auto first = connection->NextFrame(10s);
  auto second = connection->NextFrame(10s);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->text);
  EXPECT_EQ(first->payload, "你好😀");
  EXPECT_FALSE(second->text);
  EXPECT_EQ(second->payload, binary);

  connection->SendText("{\"op\":10}");
  connection->SendBinary("bin");
  connection->SendText("last");
  ASSERT_TRUE(recorder.WaitFor("text:last"));
  // The connected event comes first, and the three server frames follow in send order with their
  // kinds kept.
  EXPECT_EQ(recorder.Events(),
            (std::vector<std::string>{"connected", "text:{\"op\":10}", "binary:bin", "text:last"}));
}

TEST_F(WebSocketClientTest, AFrameForAnEndedConnectionNeverReachesTheNextOne) {
  std::atomic<std::uint64_t> firstLink{0};
  WebSocketClient linked;
  // A separate client records only the link id of each message; firstLink stays 0 until one
  // arrives.
  linked.Init({.onMessage = [&](const WebSocketMessage& m) { firstLink = m.link; },
               .onConnected = [] {},
               .onConnectFailed = [](const std::string&) {},
               .onDisconnected = [](const LinkClosed&) {}});
  linked.Connect(server.Url("/"));
  auto first = server.WaitForConnection(0, 10s);
  ASSERT_NE(first, nullptr);
  first->SendText("request");
  // Polls up to 1000 × 10 ms, about ten seconds, for the first message's link id.
  for (int i = 0; i < 1000 && firstLink == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(firstLink, 0u);
  EXPECT_TRUE(linked.IsCurrentLink(firstLink));
  EXPECT_TRUE(linked.SendTextOn(firstLink, "answer 1"));
  ASSERT_EQ(first->NextFrame(10s)->payload, "answer 1");

  // Connecting again while up makes the server accept a second connection, index 1; the test waits
  // for it and for kConnected before checking the old link.
  linked.Connect(server.Url("/"));  // the application came back on a new connection
  auto second = server.WaitForConnection(1, 10s);
  ASSERT_NE(second, nullptr);
  for (int i = 0; i < 1000 && linked.GetConnectStatus() != kConnected; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(linked.IsCurrentLink(firstLink));
  // A send tagged with the ended link's id is refused and returns false instead of reaching the
  // new connection.
  EXPECT_FALSE(linked.SendTextOn(firstLink, "stale answer"));
  // Link id 0 is accepted and goes to whichever connection is current.
  EXPECT_TRUE(linked.SendTextOn(0, "for whoever is up"));
  EXPECT_EQ(second->NextFrame(10s)->payload, "for whoever is up");
}

TEST_F(WebSocketClientTest, CallbacksRunInOrderOnOneThreadThatIsNotTheCaller) {
  auto connection = ConnectToServer();
  ASSERT_NE(connection, nullptr);
  // Fifty frames in a row; with the connected event first, 51 events are expected.
  for (int i = 0; i < 50; ++i) connection->SendText(std::to_string(i));
  ASSERT_TRUE(recorder.WaitFor("text:49"));
  const auto events = recorder.Events();
  ASSERT_EQ(events.size(), 51u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(events[i + 1], "text:" + std::to_string(i));
  const auto threads = recorder.Threads();
  // Every callback ran on the same thread, and that thread is not the test's own.
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST_F(WebSocketClientTest, ASlowCallbackDoesNotStallSends) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  WebSocketClient::Callbacks callbacks = recorder.Callbacks();
  // Replaces onMessage with one that signals entry and then blocks for up to 30 s, so the callback
  // thread is busy while the test sends.
  callbacks.onMessage = [&, released](const WebSocketMessage&) {
    entered.set_value();
    released.wait_for(30s);
  };
  // SetUp already called Init; the test relies on this second call giving the client the blocking
  // callback before Connect.
  client.Init(callbacks);
  auto connection = ConnectToServer();
  ASSERT_NE(connection, nullptr);
  connection->SendText("slow action");
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(client.SendTextTo("event while the callback is busy"));
  auto frame = connection->NextFrame(10s);
  // Released before the assertions so that a failed ASSERT does not leave the callback thread
  // blocked for its full 30 s.
  release.set_value();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "event while the callback is busy");
}

TEST_F(WebSocketClientTest, ConcurrentSendsNeverInterleave) {
  auto connection = ConnectToServer();
  ASSERT_NE(connection, nullptr);
  constexpr int kThreads = 4;
  constexpr int kFrames = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        // Thread t sends frames of 1000 + t copies of the letter 'a' + t, so thread 2 sends 1002
        // 'c's; each frame's length pins down which thread sent it.
        client.SendTextTo(std::string(1000 + t, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& sender : senders) sender.join();
  for (int n = 0; n < kThreads * kFrames; ++n) {
    auto frame = connection->NextFrame(10s);
    ASSERT_TRUE(frame) << "frame " << n;
    const char letter = frame->payload.at(0);
    // A frame mixing two senders would fail here: its first letter fixes the expected length and
    // fill, so 'b' must come as exactly 1001 'b's.
    EXPECT_EQ(frame->payload, std::string(1000 + (letter - 'a'), letter));
  }
}

TEST_F(WebSocketClientTest, RefusedConnectionReportsFailure) {
  unsigned short closedPort = 0;
  {
    boost::asio::io_context io;
    // Binding port 0 gets a free port from the system; the acceptor closes at the end of the
    // block, leaving a port with no listener.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closedPort = probe.local_endpoint().port();
  }
  client.Connect("ws://127.0.0.1:" + std::to_string(closedPort) + "/");
  EXPECT_TRUE(recorder.WaitFor("failed"));
  // The failure reason carries the system's text for a refused TCP connection.
  EXPECT_TRUE(recorder.WaitFor("reason:connect failed: Connection refused"));
  EXPECT_EQ(client.GetConnectStatus(), kNotConnected);
}

TEST_F(WebSocketClientTest, MalformedUrlReportsFailure) {
  // Covers an empty string, a non-ws scheme, a missing host and a port above 65535; each gets a
  // fresh client and recorder so their events don't mix.
  for (const char* url : {"", "http://127.0.0.1:1/", "ws://", "ws://127.0.0.1:99999/"}) {
    Recorder local;
    WebSocketClient other;
    other.Init(local.Callbacks());
    other.Connect(url);
    EXPECT_TRUE(local.WaitFor("failed")) << url;
    // Every malformed address gives the same reason, reported through onConnectFailed and not by
    // Connect itself.
    EXPECT_TRUE(local.WaitFor("reason:not a ws:// or wss:// address")) << url;
    EXPECT_EQ(other.GetConnectStatus(), kNotConnected);
  }
}

TEST_F(WebSocketClientTest, DropIsReportedAndTheClientReconnects) {
  auto connection = ConnectToServer();
  ASSERT_NE(connection, nullptr);
  // Drop ends the TCP connection without a close frame, which shows up as code 0 with an error.
  connection->Drop();
  ASSERT_TRUE(recorder.WaitFor("disconnected"));
  EXPECT_EQ(client.GetConnectStatus(), kNotConnected);
  // A send after the drop returns false instead of being kept for a later connection.
  EXPECT_FALSE(client.SendTextTo("lost"));

  // The test calls Connect again after the drop; the server's second connection is index 1.
  client.Connect(server.Url());
  auto second = server.WaitForConnection(1, 10s);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(recorder.WaitFor("connected", 2));
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "disconnected",
                                                         "closed:0::error", "connected"}));
  client.SendTextTo("after reconnect");
  auto frame = second->NextFrame(10s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "after reconnect");
}

TEST_F(WebSocketClientTest, ServerCloseFrameIsADisconnectionWithItsCodeAndReason) {
  auto connection = ConnectToServer();
  ASSERT_NE(connection, nullptr);
  connection->CloseWith(4009, "session timed out");
  // The trailing colon means the error part is empty: a close frame is an orderly end, unlike a
  // drop.
  EXPECT_TRUE(recorder.WaitFor("closed:4009:session timed out:"));
  EXPECT_EQ(client.GetConnectStatus(), kNotConnected);
}

TEST_F(WebSocketClientTest, CloseSendsACloseFrame) {
  auto connection = ConnectToServer();
  ASSERT_NE(connection, nullptr);
  // Close sends a close frame that the server sees, and the client reports no onDisconnected for a
  // close it started itself.
  client.Close();
  EXPECT_TRUE(connection->WaitClosed(10s));
  EXPECT_TRUE(connection->CloseFrameReceived());
  EXPECT_EQ(client.GetConnectStatus(), kNotConnected);
  EXPECT_EQ(recorder.Events(), std::vector<std::string>{"connected"});  // no drop reported
}

// A consumer held up in its first message while the peer sends three times as many as may
// wait: large enough that the socket's buffers could hold them all.
class SlowConsumerTest : public WebSocketClientTest {
 protected:
  static constexpr std::size_t kLimit = WebSocketClient::kMessageWaitLimit;
  // Three times the limit, so more messages are sent than may wait at once.
  static constexpr std::size_t kCount = 3 * kLimit;

  void SetUp() override {
    WebSocketClient::Callbacks callbacks = recorder.Callbacks();
    // Wraps the recorder's onMessage: it marks that consumption began, blocks until Release, then
    // records, so the first message holds the callback thread.
    callbacks.onMessage = [this, record = callbacks.onMessage,
                           released = release.get_future().share()](const WebSocketMessage& m) {
      consuming_ = true;
      released.wait();
      record(m);
    };
    client.Init(callbacks);
  }

  // Releasing in TearDown frees a callback that is still blocked when a test fails early.
  void TearDown() override { Release(); }

  static std::string Numbered(std::size_t n) {
    // Each payload is its number, a colon and 2000 'x's, so order can be checked and the messages
    // take real buffer space.
    return std::to_string(n) + ":" + std::string(2000, 'x');
  }

  // Sends every message and waits until the client holds as many as may wait. The consumer
  // is in the first message before the others come, so exactly the next kLimit wait.
  std::shared_ptr<testing::WsTestConnection> FillTheQueue() {
    auto connection = ConnectToServer();
    if (!connection) return nullptr;
    connection->SendText(Numbered(0));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for the first message to be inside the callback before sending the rest, so exactly
    // messages 1 to kLimit are the ones that wait.
    while (!consuming_) {
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
      std::this_thread::sleep_for(1ms);
    }
    for (std::size_t n = 1; n < kCount; ++n) connection->SendText(Numbered(n));
    // A peak of kLimit means the client holds as many messages as may wait and has stopped
    // reading; both loops share one ten-second deadline.
    while (client.MessagesWaitingPeak() < kLimit) {
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
      std::this_thread::sleep_for(1ms);
    }
    return connection;
  }

  void Release() {
    // The flag prevents a second set_value on the promise, which would throw std::future_error;
    // TearDown calls this even after a test has released.
    if (!released_) release.set_value();
    released_ = true;
  }

  std::promise<void> release;
  bool released_ = false;
  std::atomic<bool> consuming_{false};
};

TEST_F(SlowConsumerTest, GetsEveryMessageInOrderWhileReadingStopsAtTheLimit) {
  auto connection = FillTheQueue();
  ASSERT_NE(connection, nullptr);
  // Reading has stopped, writing has not.
  EXPECT_TRUE(client.SendTextTo("written while reading waits"));
  auto frame = connection->NextFrame(10s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "written while reading waits");

  Release();
  // All kCount messages arrive after the release, so stopping at the limit lost none, and the peak
  // never went past the limit.
  ASSERT_TRUE(recorder.WaitFor("text:" + Numbered(kCount - 1)));
  const auto events = recorder.Events();
  ASSERT_EQ(events.size(), kCount + 1);
  EXPECT_EQ(events.front(), "connected");
  for (std::size_t n = 0; n < kCount; ++n) {
    ASSERT_EQ(events[n + 1], "text:" + Numbered(n)) << "message " << n;
  }
  EXPECT_EQ(client.MessagesWaitingPeak(), kLimit);
}

TEST_F(SlowConsumerTest, CloseCompletesWhileReadingWaits) {
  auto connection = FillTheQueue();
  ASSERT_NE(connection, nullptr);
  client.Close();
  EXPECT_TRUE(connection->WaitClosed(10s));
  EXPECT_TRUE(connection->CloseFrameReceived());
  EXPECT_EQ(client.GetConnectStatus(), kNotConnected);
  Release();
  // What was received before the close is still delivered; no drop is reported.
  ASSERT_TRUE(recorder.WaitFor("text:" + Numbered(kLimit)));
  const auto events = recorder.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "disconnected"), 0);
}

// A client with small limits, against a peer that can stop reading.
class LinkLimitsTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kFrame = 256 * 1024;

  // Frames are read up to 1000 bytes, eight 256 KiB frames' worth of outgoing bytes may wait, and
  // a write stalled for two seconds cuts the peer off.
  LinkLimitsTest()
      : client({}, {.name = "test link",
                    .readFrameBytes = 1000,
                    .outgoingBytes = 8 * kFrame,
                    .heldBytes = 1 << 20,
                    .stalledWrite = std::chrono::seconds(2)}) {
    client.Init(recorder.Callbacks());
  }

  std::shared_ptr<testing::WsTestConnection> Connected() {
    client.Connect(server.Url());
    EXPECT_TRUE(recorder.WaitFor("connected"));
    return server.WaitForConnection(0, 10s);
  }

  // Frames "<n>:" padded to kFrame bytes, the number read back from the front.
  static std::string Frame(int n) {
    std::string frame = std::to_string(n) + ":";
    frame.resize(kFrame, 'x');
    return frame;
  }

  // Declared first, so the capture is built before the client and destroyed after it, catching
  // lines from the client's whole life.
  testing::LogCapture log;
  WsTestServer server;
  Recorder recorder;
  WebSocketClient client;
};

TEST_F(LinkLimitsTest, AFrameOverTheReadLimitEndsTheLinkAndItComesBack) {
  auto connection = Connected();
  ASSERT_NE(connection, nullptr);
  // 1000 bytes equals readFrameBytes and is delivered; the 1001-byte frame that follows ends the
  // link, which is reported like a drop.
  connection->SendText(std::string(1000, 'a'));
  ASSERT_TRUE(recorder.WaitFor("text:" + std::string(1000, 'a')));
  connection->SendText(std::string(1001, 'b'));
  EXPECT_TRUE(recorder.WaitFor("closed:0::error"));
  client.Connect(server.Url());
  EXPECT_TRUE(recorder.WaitFor("connected", 2));
}

TEST_F(LinkLimitsTest, APeerThatFallsBehindLosesTheOldestFramesAndGetsTheNewest) {
  constexpr int kFrames = 200;  // far more than the limit and the sockets' buffers hold
  auto connection = Connected();
  ASSERT_NE(connection, nullptr);
  // The peer stops reading, so the client's outgoing queue fills and its byte limit decides what
  // is kept.
  connection->SetReading(false);
  // Sends keep returning true while frames are being dropped; the loss is reported only through
  // the log.
  for (int n = 0; n < kFrames; ++n) ASSERT_TRUE(client.SendTextTo(Frame(n)));
  std::this_thread::sleep_for(200ms);
  connection->SetReading(true);
  std::vector<int> received;
  // Reads until the last frame sent, number 199, arrives; the newest frames are kept, so the loop
  // ends.
  while (received.empty() || received.back() != kFrames - 1) {
    auto frame = connection->NextFrame(10s);
    ASSERT_TRUE(frame) << "got " << received.size();
    // std::stoi reads the number before the colon and stops there.
    received.push_back(std::stoi(frame->payload));
  }
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
  // Frames that were never received count as dropped.
  const std::size_t dropped = kFrames - received.size();
  EXPECT_GT(dropped, 0u);
  // One line, a quiet second after the queue is empty again.
  const std::string line = "test link: the peer did not keep up; " + std::to_string(dropped) +
                           " frames dropped, the oldest first (at most " +
                           std::to_string(8 * kFrame) + " bytes wait)";
  // Polls up to 250 × 20 ms, about five seconds, for the log line.
  for (int waited = 0; waited < 250 && log.Lines().empty(); ++waited) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(log.Lines(), std::vector<std::string>{line});
}

TEST_F(LinkLimitsTest, APeerThatReadsNothingIsCutOff) {
  auto connection = Connected();
  ASSERT_NE(connection, nullptr);
  connection->SetReading(false);
  // Frames keep coming, as events do, until the sockets' buffers are full and a write waits.
  for (int n = 0; n < 2000 && client.SendTextTo(Frame(n)); ++n) {
    std::this_thread::sleep_for(10ms);
  }
  // Allows 20 s, more than the other waits, to cover the time needed to fill the buffers plus the
  // two-second stall.
  ASSERT_TRUE(recorder.WaitFor("closed:0::error", 1, 20s));
  EXPECT_EQ(client.GetConnectStatus(), kNotConnected);
  ASSERT_EQ(log.Lines().size(), 1u);
  // The cut-off is logged once, with the same opening as the dropped-frames line.
  EXPECT_TRUE(log.Lines()[0].starts_with("test link: the peer did not keep up; "));
}

TEST(HeaderMap, ToStringMasksAuthorization) {
  HeaderMap headers;
  // Header names match in any case, since both spellings of authorization are masked; the value is
  // cut short and ends in ***, while the scheme word stays.
  headers.CreateByDatas({{"User-Agent", "x"}, {"authorization", "Bot 102003.secret-token"}});
  EXPECT_EQ(headers.ToString(), "{User-Agent: x, authorization: Bot 102003***}");
  headers.CreateByDatas({{"Authorization", "Bearer abcdef"}});
  EXPECT_EQ(headers.ToString(), "{Authorization: Bearer ***}");
  // Empty headers print as {}; each CreateByDatas call replaces the earlier set.
  headers.CreateByDatas({});
  EXPECT_EQ(headers.ToString(), "{}");
}

}  // namespace
}  // namespace guild
