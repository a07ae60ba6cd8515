// The whole bridge under load: a running guild-onebot between a fake guild platform and a
// fake OneBot application, all on 127.0.0.1. A timing program rather than a Google
// Benchmark: what is measured is another process, its rates, latencies and resident memory.
//
//   bridge_bench --exe build-bench/src/app/guild-onebot [--quick] [--only events|channels|...]
//
// events:  MESSAGE_CREATE dispatches from the simulated gateway to the OneBot sink, at
//          saturation (events/s) and at a fixed 1,000 events/s (added latency).
// channels: the same events over 10, 10,000 and 1,000,000 channels, a fresh bridge each:
//          rates, CPU per event, latency and resident memory per channel.
// actions: send_group_msg from the OneBot side, answered at once by a fake guild REST server
//          over http and over https (actions/s, latency from action sent to answer received).
// memory:  resident memory after startup and after 1,000,000 events across 10,000 channels.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sim/guild_simulator.h"
#include "support/http_test_server.h"
#include "support/process_status.h"
#include "support/test_certificate.h"

extern char** environ;

namespace guild::bench {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// ---- The OneBot application's side ------------------------------------------------------

// The WebSocket server the bridge connects to as its OneBot application. Frames are handed
// to the handler on the server's I/O thread as they arrive; sends are queued from any thread.
class OneBotEndpoint {
 public:
  using FrameHandler = std::function<void(std::string_view frame)>;

  explicit OneBotEndpoint(FrameHandler onFrame) : onFrame_(std::move(onFrame)) {
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~OneBotEndpoint() {
    io_.stop();
    thread_.join();
  }

  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }

  bool WaitConnected(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return connectedChanged_.wait_for(lock, deadline, [&] { return connected_; });
  }

  void Send(std::string text) {
    net::post(io_, [this, text = std::move(text)]() mutable {
      if (session_) session_->Queue(std::move(text));
    });
  }

  // An application that stops reading its socket (and reads again).
  void SetReading(bool reading) {
    net::post(io_, [this, reading] {
      reading_ = reading;
      if (reading && session_) session_->Resume();
    });
  }

 private:
  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(tcp::socket socket, OneBotEndpoint& owner) : ws_(std::move(socket)), owner_(owner) {}

    void Start() {
      ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      ws_.read_message_max(64 << 20);
      ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->owner_.SetConnected(true);
        self->Read();
      });
    }

    void Queue(std::string text) {
      outbox_.push_back(std::move(text));
      if (outbox_.size() == 1) WriteNext();
    }

    void Resume() {
      if (!paused_) return;
      paused_ = false;
      Read();
    }

   private:
    void Read() {
      if (!owner_.reading_) {
        paused_ = true;
        return;
      }
      ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->owner_.SetConnected(false);
        const auto data = self->buffer_.cdata();
        self->owner_.onFrame_(std::string_view(static_cast<const char*>(data.data()), data.size()));
        self->buffer_.consume(self->buffer_.size());
        self->Read();
      });
    }

    void WriteNext() {
      ws_.text(true);
      ws_.async_write(net::buffer(outbox_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->outbox_.clear();
                        self->outbox_.pop_front();
                        if (!self->outbox_.empty()) self->WriteNext();
                      });
    }

    websocket::stream<beast::tcp_stream> ws_;
    OneBotEndpoint& owner_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool paused_ = false;
  };

  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      session_ = std::make_shared<Session>(std::move(socket), *this);
      session_->Start();
      Accept();
    });
  }

  void SetConnected(bool connected) {
    {
      std::lock_guard lock(mutex_);
      connected_ = connected;
    }
    connectedChanged_.notify_all();
  }

  FrameHandler onFrame_;
  net::io_context io_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::shared_ptr<Session> session_;  // the newest connection; I/O thread only
  bool reading_ = true;               // I/O thread only
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable connectedChanged_;
  bool connected_ = false;
};

// ---- The bridge process -----------------------------------------------------------------

class BridgeProcess {
 public:
  BridgeProcess(const std::string& exe, const std::string& onebotUrl,
                const std::vector<std::string>& extraEnvironment, const std::string& logFile) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "GUILD_ONEBOT_", 13) != 0) environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<std::string> arguments = {exe, onebotUrl, "102003", "sim-token"};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BridgeProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // A "Name:   123 kB" line of /proc/PID/status, in KiB; -1 when absent.
  long StatusKiB(const char* name) const { return testing::ProcessStatusNumber(pid_, name); }
  long Threads() const { return testing::ProcessStatusNumber(pid_, "Threads"); }
  // User plus system CPU time in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    const char* p = text.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    for (int field = 3; field <= 15 && *p != '\0'; ++field) {
      if (field == 14) utime = std::strtoull(p, nullptr, 10);
      if (field == 15) stime = std::strtoull(p, nullptr, 10);
      p = std::strchr(p, ' ');
      if (p == nullptr) break;
      ++p;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
};

// ---- Figures ----------------------------------------------------------------------------

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;  // microseconds
};

Percentiles PercentilesOf(std::vector<std::int64_t> nanoseconds) {
  Percentiles out;
  if (nanoseconds.empty()) return out;
  std::sort(nanoseconds.begin(), nanoseconds.end());
  auto at = [&](double q) {
    const auto index = static_cast<std::size_t>(q * static_cast<double>(nanoseconds.size() - 1));
    return static_cast<double>(nanoseconds[index]) / 1000.0;
  };
  out.p50 = at(0.50);
  out.p99 = at(0.99);
  out.max = static_cast<double>(nanoseconds.back()) / 1000.0;
  return out;
}

// Numbered traffic: when each item went out and when its answer or delivery came back.
class Tracker {
 public:
  void Reset(std::size_t count) {
    sent_.assign(count, 0);
    arrived_.assign(count, 0);
    received_.store(0);
    duplicates_.store(0);
    beyondHighest_.store(0);
  }
  void Sent(std::size_t index) { sent_[index] = NowNs(); }
  void Arrived(std::size_t index) {
    if (index >= arrived_.size()) return;
    if (arrived_[index] != 0) {
      ++duplicates_;
      return;
    }
    arrived_[index] = NowNs();
    if (index >= beyondHighest_.load(std::memory_order_relaxed)) {
      beyondHighest_.store(index + 1, std::memory_order_release);
    }
    received_.fetch_add(1, std::memory_order_release);
  }
  std::size_t Received() const { return received_.load(std::memory_order_acquire); }
  bool WaitFor(std::size_t index, std::chrono::milliseconds deadline) const {
    const auto end = Clock::now() + deadline;
    while (beyondHighest_.load(std::memory_order_acquire) <= index) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  std::size_t Duplicates() const { return duplicates_.load(); }
  bool WaitAll(std::size_t count, std::chrono::milliseconds deadline) const {
    const auto end = Clock::now() + deadline;
    while (Received() < count) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Latencies of the items [from, to) that arrived.
  std::vector<std::int64_t> Latencies(std::size_t from, std::size_t to) const {
    std::vector<std::int64_t> out;
    for (std::size_t i = from; i < to; ++i) {
      if (arrived_[i] != 0) out.push_back(arrived_[i] - sent_[i]);
    }
    return out;
  }
  // Items received per second from the first sent to the last arrived; 0 before any.
  double PerSecond(std::size_t count) const {
    if (Received() == 0) return 0;
    const double seconds = static_cast<double>(LastArrived(0, count) - FirstSent(0, count)) / 1e9;
    return static_cast<double>(Received()) / seconds;
  }
  std::int64_t FirstSent(std::size_t from, std::size_t to) const {
    return *std::min_element(sent_.begin() + from, sent_.begin() + to);
  }
  std::int64_t LastArrived(std::size_t from, std::size_t to) const {
    return *std::max_element(arrived_.begin() + from, arrived_.begin() + to);
  }

 private:
  std::vector<std::int64_t> sent_;
  std::vector<std::int64_t> arrived_;  // written on the endpoint's I/O thread
  std::atomic<std::size_t> received_{0};
  std::atomic<std::size_t> duplicates_{0};
  std::atomic<std::size_t> beyondHighest_{0};  // one past the highest index arrived
};

// The number between `open` and the next `close` after the first `open` in `text`.
std::optional<std::size_t> NumberAfter(std::string_view text, std::string_view open, char close) {
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t value = 0;
  std::size_t i = at + open.size();
  const std::size_t start = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  if (i == start || i >= text.size() || text[i] != close) return std::nullopt;
  return value;
}

// The first of `count` numbers that no earlier run of this process used, so a late answer or
// delivery of one run is never taken for one of the next.
std::size_t NextNumbers(std::size_t count) {
  static std::size_t next = 1;
  return std::exchange(next, next + count);
}

// ---- Traffic ----------------------------------------------------------------------------

constexpr const char* kBotId = "1234567890123";  // the simulator's bot

// A MESSAGE_CREATE dispatch as the platform sends it (about 1.2 KB): a mention of the bot,
// Chinese text and emoji, an attachment, and "#n#" to find it again at the sink.
std::string EventFrame(std::size_t n, std::size_t channel) {
  const std::size_t guild = channel % 100;
  char frame[2048];
  std::snprintf(
      frame, sizeof frame,
      R"({"op":0,"s":%zu,"t":"MESSAGE_CREATE","id":"MESSAGE_CREATE:b3c4d5e6-%zu",)"
      R"("d":{"author":{"avatar":"https://thirdqq.qlogo.cn/qqapp/102003/A1B2C3D4E5F60718293A4B5C6D7E8F%02zu/100",)"
      R"("bot":false,"id":"1441152186775634%02zu","username":"频道用户%zu号🐱"},)"
      R"("channel_id":"%zu","content":"<@!%s> /查询 天气 北京 明天会下雨吗？🌧️👍 #%zu#",)"
      R"("guild_id":"1538765321187609%04zu",)"
      R"("id":"08f3a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f810a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6%020zu",)"
      R"("member":{"joined_at":"2022-08-08T19:03:52+08:00","nick":"昵称✨","roles":["1","11"]},)"
      R"("mentions":[{"avatar":"http://thirdqq.qlogo.cn/g?b=oidb&k=xAbCdEfGhIjKlMnOp&s=640",)"
      R"("bot":true,"id":"%s","username":"模拟机器人"}],"seq":%zu,"seq_in_channel":"%zu",)"
      R"("timestamp":"2023-05-20T12:34:56+08:00","attachments":[{"content_type":"image/png",)"
      R"("filename":"5D3B2A1C0F9E8D7C6B5A49382716A5B4.png","height":720,"id":"2550923461",)"
      R"("size":123456,"url":"gchat.qpic.cn/qmeetpic/49181665133521571/%zu-2550923461-5D3B2A1C0F9E8D7C6B5A49382716A5B4/0",)"
      R"("width":1280}]}})",
      n + 1, n, n % 100, n % 100, n % 1000, channel, kBotId, n, guild, n, kBotId, n + 1, n + 1,
      channel);
  return frame;
}

struct EventRun {
  double perSecond = 0;
  Percentiles latency;
  std::size_t lost = 0;
  std::size_t duplicates = 0;
  double bridgeCpu = 0;         // CPU seconds of the bridge per wall second
  double bridgeCpuSeconds = 0;  // CPU seconds of the bridge over the whole run
  std::size_t lateWakes = 0;    // times the paced sender woke over 1 ms late
};

struct Setup {
  std::string exe;
  std::string logDir;    // "": the bridge's console goes to /dev/null
  std::string storeDir;  // a fresh temporary folder for the bridges' store files
  bool quick = false;
  std::size_t memoryChannels = 10000;
  std::size_t window = 2000;
};

std::string LogPath(const Setup& setup, const std::string& name) {
  return setup.logDir.empty() ? "/dev/null" : setup.logDir + "/" + name;
}

// The store file a bridge keeps, in the run's temporary folder: the figures hold with the
// store on, as a real bot runs.
std::string StorePath(const Setup& setup, const std::string& name) {
  return setup.storeDir + "/" + name + ".db";
}

// The store's file and write-ahead log together, in bytes.
std::uintmax_t StoreBytes(const std::string& path) {
  std::uintmax_t bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path + suffix, error);
    if (!error) bytes += size;
  }
  return bytes;
}

// One bridge between a simulator (REST and gateway) and an OneBot sink.
class EventBench {
 public:
  // `store` is the GUILD_ONEBOT_DB value: a file path or ":memory:".
  EventBench(const Setup& setup, const std::string& logName, const std::string& store,
             std::vector<std::string> environment = {}) {
    simulator_ = std::make_unique<sim::GuildSimulator>();
    ok_ = simulator_->Start();
    endpoint_ = std::make_unique<OneBotEndpoint>([this](std::string_view frame) {
      if (frame.find("\"post_type\":\"message\"") == std::string_view::npos) return;
      if (auto n = NumberAfter(frame, "#", '#')) tracker_.Arrived(*n - base_);
    });
    environment.insert(environment.end(), {"GUILD_ONEBOT_API_BASE=" + simulator_->BaseUrl(),
                                           "GUILD_ONEBOT_PROFILE_BASE=http://127.0.0.1:9",
                                           "GUILD_ONEBOT_DB=" + store});
    process_ = std::make_unique<BridgeProcess>(setup.exe, endpoint_->Url(), environment,
                                               LogPath(setup, logName));
    ok_ = ok_ && process_->Started() && endpoint_->WaitConnected(30s) &&
          simulator_->WaitForGatewayConnections(1, 30s, true);
    startupSeconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
  }

  // From the start of the process until the application's link and the gateway were up.
  double StartupSeconds() const { return startupSeconds_; }
  // Stops the bridge (SIGTERM), so its store is written and closed.
  void Stop() { process_.reset(); }

  bool ok() const { return ok_; }
  BridgeProcess& process() { return *process_; }
  OneBotEndpoint& endpoint() { return *endpoint_; }

  // `count` events sent as fast as the bridge reads them from the gateway, whatever reaches
  // the application; `progress` is called with the number read after every `every`. False
  // when the bridge stopped reading them for 30 s.
  bool Flood(std::size_t count, std::size_t every,
             const std::function<void(std::size_t read)>& progress) {
    base_ = NextNumbers(count);
    tracker_.Reset(count);
    const std::uint64_t before = simulator_->GatewayFramesWritten();
    const auto read = [&] { return simulator_->GatewayFramesWritten() - before; };
    std::size_t reported = 0;
    auto lastProgress = Clock::now();
    for (std::size_t i = 0; i < count || read() < count;) {
      if (i < count && i - std::min<std::uint64_t>(read(), i) < 2000) {
        tracker_.Sent(i);
        simulator_->SendGatewayFrame(EventFrame(base_ + i, 100000000 + i % 100));
        ++i;
        continue;
      }
      const std::uint64_t now = read();
      if (now / every > reported) {
        reported = now / every;
        lastProgress = Clock::now();
        progress(reported * every);
      }
      if (Clock::now() - lastProgress > 30s) return false;
      std::this_thread::sleep_for(100us);
    }
    if (reported * every < count) progress(count);
    return true;
  }
  bool AwaitArrival(std::size_t index, std::chrono::milliseconds deadline) const {
    return tracker_.WaitFor(index, deadline);
  }
  std::size_t Received() const { return tracker_.Received(); }

  // `count` events, at most `window` on their way at once, numbered from `first` (so that
  // runs in one process never reuse a number); `rate` events per second when set.
  EventRun Run(std::size_t count, std::size_t channels, std::size_t window,
               std::optional<int> rate) {
    base_ = NextNumbers(count);
    tracker_.Reset(count);
    const double cpuBefore = process_->CpuSeconds();
    const auto start = Clock::now();
    auto schedule = start;
    std::size_t scheduled = 0;  // events since `schedule`
    for (std::size_t i = 0; i < count; ++i) {
      if (rate) {
        const auto due = schedule + std::chrono::nanoseconds(1'000'000'000LL * scheduled / *rate);
        std::this_thread::sleep_until(due);
        // This thread woke late (the machine ran something else): catching up would send a
        // burst, and the bridge would be timed on the burst, not on the rate. The schedule
        // starts again from now instead.
        if (Clock::now() - due > 1ms) {
          schedule = Clock::now();
          scheduled = 0;
          ++lateWakes_;
        }
        ++scheduled;
      }
      while (i - tracker_.Received() >= window) std::this_thread::sleep_for(50us);
      std::string frame = EventFrame(base_ + i, 100000000 + i % channels);
      tracker_.Sent(i);
      simulator_->SendGatewayFrame(frame);
    }
    tracker_.WaitAll(count, 60s);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    EventRun run;
    run.lost = count - tracker_.Received();
    run.duplicates = tracker_.Duplicates();
    run.latency = PercentilesOf(tracker_.Latencies(0, count));
    run.perSecond = tracker_.PerSecond(count);
    run.bridgeCpuSeconds = process_->CpuSeconds() - cpuBefore;
    run.bridgeCpu = run.bridgeCpuSeconds / wall;
    run.lateWakes = std::exchange(lateWakes_, 0);
    return run;
  }

 private:
  const Clock::time_point started_ = Clock::now();
  double startupSeconds_ = 0;
  bool ok_ = false;
  std::size_t base_ = 0;
  std::size_t lateWakes_ = 0;
  Tracker tracker_;
  std::unique_ptr<sim::GuildSimulator> simulator_;
  std::unique_ptr<OneBotEndpoint> endpoint_;
  std::unique_ptr<BridgeProcess> process_;
};

void PrintEventRun(const char* name, std::size_t count, const EventRun& run) {
  std::printf(
      "  %-34s %8zu events  %9.0f events/s  p50 %7.1f us  p99 %8.1f us  max %8.1f us"
      "  bridge CPU %.2f cores  lost %zu  duplicated %zu",
      name, count, run.perSecond, run.latency.p50, run.latency.p99, run.latency.max, run.bridgeCpu,
      run.lost, run.duplicates);
  if (run.lateWakes > 0) std::printf("  sender late %zu times", run.lateWakes);
  std::printf("\n");
}

bool BenchEvents(const Setup& setup) {
  std::printf("events: simulated gateway -> guild-onebot -> OneBot sink\n");
  EventBench bench(setup, "bridge_bench_events.log", StorePath(setup, "events"));
  if (!bench.ok()) {
    std::printf("  the bridge did not come up (--logs DIR keeps its console)\n");
    return false;
  }
  bench.Run(setup.quick ? 1000 : 5000, 100, 1000, std::nullopt);  // warm-up
  const std::size_t saturation = setup.quick ? 20000 : 200000;
  PrintEventRun("saturation", saturation, bench.Run(saturation, 100, setup.window, std::nullopt));
  const std::size_t paced = setup.quick ? 2000 : 20000;
  PrintEventRun("fixed 1,000 events/s", paced, bench.Run(paced, 100, paced, 1000));
  return true;
}

bool BenchMemory(const Setup& setup) {
  std::printf("memory: resident set of guild-onebot (VmRSS)\n");
  EventBench bench(setup, "bridge_bench_memory.log", StorePath(setup, "memory"));
  if (!bench.ok()) return false;
  std::this_thread::sleep_for(1s);
  const long startup = bench.process().StatusKiB("VmRSS");
  const long threads = bench.process().Threads();
  const std::size_t count = setup.quick ? 100000 : 1000000;
  const std::size_t channels = setup.memoryChannels;
  const EventRun run = bench.Run(count, channels, setup.window, std::nullopt);
  std::this_thread::sleep_for(1s);
  const long after = bench.process().StatusKiB("VmRSS");
  std::printf("  after startup:                     %8ld KiB (%.1f MiB), %ld threads\n", startup,
              startup / 1024.0, threads);
  std::printf(
      "  after %zu events, %zu channels: %8ld KiB (%.1f MiB), growth %ld KiB, "
      "peak %ld KiB, %ld threads\n",
      count, channels, after, after / 1024.0, after - startup, bench.process().StatusKiB("VmHWM"),
      bench.process().Threads());
  PrintEventRun("(the same run's delivery)", count, run);
  return true;
}

// ---- Channels ---------------------------------------------------------------------------

struct ChannelRun {
  std::size_t channels = 0;
  std::size_t events = 0;  // at saturation; channel ids 100000000 + i % channels
  std::size_t paced = 0;   // at 1,000 events/s, over channels the saturation run saw
  EventRun saturation;
  EventRun fixedRate;
  long startupKiB = 0;
  long afterKiB = 0;  // one second after the saturation run
};

// Events delivered per CPU second the bridge spent on the run; 0 without a measurable CPU
// time (the clock ticks in hundredths).
double EventsPerCpuSecond(std::size_t count, const EventRun& run) {
  if (run.bridgeCpuSeconds <= 0) return 0;
  return static_cast<double>(count - run.lost) / run.bridgeCpuSeconds;
}

// Resident growth over the saturation run per channel it saw (--quick sees fewer than a
// million).
double BytesPerChannel(const ChannelRun& run) {
  const std::size_t seen = std::min(run.events, run.channels);
  return static_cast<double>(run.afterKiB - run.startupKiB) * 1024.0 / static_cast<double>(seen);
}

// A million events leave a store file of some 400 MiB; each goes once its bridge is stopped.
void RemoveStore(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(path + suffix, ignored);
  }
}

std::optional<ChannelRun> RunChannels(const Setup& setup, std::size_t channels) {
  const std::string name = "channels_" + std::to_string(channels);
  ChannelRun run;
  run.channels = channels;
  run.events = setup.quick ? 100000 : 1000000;
  run.paced = setup.quick ? 2000 : 20000;
  {
    EventBench bench(setup, "bridge_bench_" + name + ".log", StorePath(setup, name));
    if (!bench.ok()) return std::nullopt;
    std::this_thread::sleep_for(1s);
    run.startupKiB = bench.process().StatusKiB("VmRSS");
    run.saturation = bench.Run(run.events, channels, setup.window, std::nullopt);
    std::this_thread::sleep_for(1s);
    run.afterKiB = bench.process().StatusKiB("VmRSS");
    run.fixedRate = bench.Run(run.paced, channels, run.paced, 1000);
  }
  RemoveStore(StorePath(setup, name));
  return run;
}

void PrintChannelRun(const ChannelRun& run) {
  std::printf("  %zu channels: VmRSS %ld KiB after startup, %ld KiB after %zu events (%+ld KiB)\n",
              run.channels, run.startupKiB, run.afterKiB, run.events,
              run.afterKiB - run.startupKiB);
  PrintEventRun("saturation", run.events, run.saturation);
  std::printf("  %-34s %9.0f events per CPU second of the bridge (%.1f CPU s)\n", "",
              EventsPerCpuSecond(run.events, run.saturation), run.saturation.bridgeCpuSeconds);
  PrintEventRun("fixed 1,000 events/s", run.paced, run.fixedRate);
}

void PrintChannelTable(const std::vector<ChannelRun>& runs) {
  std::printf("  %9s %10s %12s %8s %8s %9s %11s %11s %13s\n", "channels", "events/s",
              "events/CPU s", "p50 us", "p99 us", "max us", "RSS0 KiB", "RSS1 KiB",
              "B per channel");
  for (const ChannelRun& run : runs) {
    std::printf("  %9zu %10.0f %12.0f %8.1f %8.1f %9.1f %11ld %11ld %13.1f\n", run.channels,
                run.saturation.perSecond, EventsPerCpuSecond(run.events, run.saturation),
                run.fixedRate.latency.p50, run.fixedRate.latency.p99, run.fixedRate.latency.max,
                run.startupKiB, run.afterKiB, BytesPerChannel(run));
  }
}

// What the event path costs as the number of channels grows: the same events through a
// fresh bridge for each count, so each starts from an empty channel record.
bool BenchChannels(const Setup& setup) {
  std::printf("channels: the same events over 10, 10,000 and 1,000,000 channels\n");
  std::vector<ChannelRun> runs;
  for (const std::size_t channels : {10, 10000, 1000000}) {
    const std::optional<ChannelRun> run = RunChannels(setup, channels);
    if (!run) {
      std::printf("  the bridge did not come up (%zu channels)\n", channels);
      return false;
    }
    PrintChannelRun(*run);
    runs.push_back(*run);
  }
  PrintChannelTable(runs);
  return std::all_of(runs.begin(), runs.end(), [](const ChannelRun& run) {
    return run.saturation.lost == 0 && run.fixedRate.lost == 0;
  });
}

// An application that stops reading while the gateway keeps sending: the bridge's memory
// should stay flat at its link budget, the gateway keep flowing, and the newest events reach
// the application once it reads again.
bool BenchStalled(const Setup& setup) {
  std::printf("stalled application: the OneBot side stops reading while events flow\n");
  EventBench bench(setup, "bridge_bench_stalled.log", StorePath(setup, "stalled"),
                   {"GUILD_ONEBOT_STALLED_SECONDS=3600"});
  if (!bench.ok()) return false;
  std::this_thread::sleep_for(1s);
  const long startup = bench.process().StatusKiB("VmRSS");
  std::printf("  after startup: %ld KiB; the application stops reading\n", startup);
  bench.endpoint().SetReading(false);
  const std::size_t count = setup.quick ? 100000 : 1000000;
  const auto start = Clock::now();
  const bool flowed = bench.Flood(count, count / 10, [&](std::size_t read) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long rss = bench.process().StatusKiB("VmRSS");
    std::printf("  %8zu events read from the gateway in %6.1f s: VmRSS %8ld KiB (+%ld)\n", read,
                seconds, rss, rss - startup);
  });
  if (!flowed) std::printf("  the bridge stopped reading the gateway\n");
  std::this_thread::sleep_for(1s);
  const long stalled = bench.process().StatusKiB("VmRSS");
  std::printf("  stalled, all sent: VmRSS %ld KiB (+%ld), peak %ld KiB (+%ld)\n", stalled,
              stalled - startup, bench.process().StatusKiB("VmHWM"),
              bench.process().StatusKiB("VmHWM") - startup);
  bench.endpoint().SetReading(true);
  const bool newestArrived = bench.AwaitArrival(count - 1, 120s);
  std::this_thread::sleep_for(1s);
  std::printf("  reading again: %zu of %zu events arrived, the newest %s\n", bench.Received(),
              count, newestArrived ? "among them" : "NOT among them");
  return flowed && newestArrived;
}

// The store's cost on the event path (a file against ":memory:", CPU per event), the growth
// of the file, and the start of a bridge whose store already holds every message of a run.
bool BenchStore(const Setup& setup) {
  std::printf("store: the same events with the store in a file and in memory\n");
  const std::size_t count = setup.quick ? 50000 : 1000000;
  const std::string file = StorePath(setup, "store");
  double cpuPerEvent[2] = {0, 0};
  for (const bool inFile : {true, false}) {
    EventBench bench(setup,
                     inFile ? "bridge_bench_store_file.log" : "bridge_bench_store_memory.log",
                     inFile ? file : ":memory:");
    if (!bench.ok()) return false;
    bench.Run(setup.quick ? 1000 : 5000, 100, 1000, std::nullopt);  // warm-up
    const EventRun run = bench.Run(count, 1000, setup.window, std::nullopt);
    cpuPerEvent[inFile ? 0 : 1] = run.bridgeCpu / run.perSecond;
    PrintEventRun(inFile ? "store in a file" : "store in memory", count, run);
    std::printf("  %-34s %9.0f events per CPU second of the bridge\n", "",
                run.perSecond / run.bridgeCpu);
  }
  std::printf("  the file costs %+.1f%% CPU per event against memory (goal: under 10%%)\n",
              100.0 * (cpuPerEvent[0] / cpuPerEvent[1] - 1.0));
  std::printf("  file after %zu events (and the warm-up): %.1f MiB, %.0f bytes per message\n",
              count, StoreBytes(file) / 1048576.0,
              static_cast<double>(StoreBytes(file)) / static_cast<double>(count));
  for (const bool inFile : {false, true}) {
    EventBench again(setup, "bridge_bench_store_restart.log", inFile ? file : ":memory:");
    if (!again.ok()) return false;
    std::printf("  start until both links are up, %-18s %6.0f ms\n",
                inFile ? "with that file:" : "with an empty store:", again.StartupSeconds() * 1000);
  }
  return true;
}

// ---- Actions ----------------------------------------------------------------------------

struct ActionRun {
  double perSecond = 0;
  Percentiles latency;
  std::size_t failed = 0;
  std::size_t lost = 0;
  int connections = 0;
};

class ActionBench {
 public:
  ActionBench(const Setup& setup, bool https) {
    simulator_ = std::make_unique<sim::GuildSimulator>();
    ok_ = simulator_->Start();
    std::vector<std::string> environment = {
        "GUILD_ONEBOT_PROFILE_BASE=http://127.0.0.1:9",
        "GUILD_ONEBOT_DB=" + StorePath(setup, https ? "actions_https" : "actions")};
    if (https) {
      const testing::TlsIdentity identity = testing::MakeSelfSignedIdentity("bench guild api");
      authority_ = std::make_unique<testing::TempFile>(identity.certificatePem);
      rest_ = std::make_unique<testing::HttpTestServer>(identity);
      environment.push_back("GUILD_ONEBOT_CA_FILE=" + authority_->path());
    } else {
      rest_ = std::make_unique<testing::HttpTestServer>();
    }
    const std::string gatewayAnswer = "{\"url\":\"" + simulator_->GatewayUrl() + "\"}";
    rest_->SetHandler([this,
                       gatewayAnswer](const testing::ReceivedRequest& request) -> testing::Reply {
      if (request.Target() == "/gateway") return testing::HttpResponse("200 OK", gatewayAnswer);
      std::vector<std::string> headers = {"Content-Type: application/json"};
      if (closeEach_) headers.push_back("Connection: close");
      return testing::HttpResponse(
          "200 OK",
          R"({"id":"08e0c1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8","channel_id":"634987215",)"
          R"("guild_id":"15387653211876098741","content":"ok","timestamp":"2023-05-20T12:34:56+08:00"})",
          headers);
    });
    environment.push_back("GUILD_ONEBOT_API_BASE=" + rest_->Url(""));
    endpoint_ = std::make_unique<OneBotEndpoint>([this](std::string_view frame) {
      const auto echo = NumberAfter(frame, "\"echo\":\"", '"');
      if (!echo) return;
      if (frame.find("\"retcode\":0") == std::string_view::npos) ++failed_;
      tracker_.Arrived(*echo - base_);
    });
    process_ = std::make_unique<BridgeProcess>(
        setup.exe, endpoint_->Url(), environment,
        LogPath(setup, https ? "bridge_bench_actions_https.log" : "bridge_bench_actions.log"));
    ok_ = ok_ && rest_->Started() && process_->Started() && endpoint_->WaitConnected(30s);
  }

  bool ok() const { return ok_; }

  // Seconds from sending one send_group_msg whose params.message is the JSON `message` to its
  // answer, and whether that answer was "ok"; nullopt when none came within `deadline`.
  std::optional<std::pair<double, bool>> TimeOne(const std::string& message,
                                                 std::chrono::seconds deadline) {
    base_ = NextNumbers(1);
    tracker_.Reset(1);
    failed_ = 0;
    tracker_.Sent(0);
    endpoint_->Send(R"({"action":"send_group_msg","params":{"group_id":"634987215","message":)" +
                    message + R"(},"echo":")" + std::to_string(base_) + "\"}");
    if (!tracker_.WaitAll(1, deadline)) return std::nullopt;
    return std::pair{static_cast<double>(tracker_.Latencies(0, 1).front()) / 1e9, failed_ == 0};
  }

  // With `closeEach` the REST server ends each connection with its answer ("Connection:
  // close"), so every action costs a new connection.
  ActionRun Run(std::size_t count, std::size_t window, bool closeEach = false) {
    base_ = NextNumbers(count);
    tracker_.Reset(count);
    failed_ = 0;
    rest_->ClearRequests();
    closeEach_ = closeEach;
    for (std::size_t i = 0; i < count; ++i) {
      while (i - tracker_.Received() >= window) std::this_thread::sleep_for(20us);
      char frame[512];
      std::snprintf(
          frame, sizeof frame,
          R"({"action":"send_group_msg","params":{"group_id":"634987215",)"
          R"("message":"收到 🌧️ 第%zu条：明天北京有小雨，记得带伞☂️"},"echo":"%zu"})",
          i, base_ + i);
      tracker_.Sent(i);
      endpoint_->Send(frame);
    }
    tracker_.WaitAll(count, 60s);
    ActionRun run;
    run.lost = count - tracker_.Received();
    run.failed = failed_.load();
    run.latency = PercentilesOf(tracker_.Latencies(0, count));
    run.perSecond = tracker_.PerSecond(count);
    run.connections = rest_->ConnectionCount();
    return run;
  }

 private:
  bool ok_ = false;
  std::size_t base_ = 0;
  Tracker tracker_;
  std::atomic<std::size_t> failed_{0};
  std::atomic<bool> closeEach_{false};
  std::unique_ptr<sim::GuildSimulator> simulator_;
  std::unique_ptr<testing::TempFile> authority_;
  std::unique_ptr<testing::HttpTestServer> rest_;
  std::unique_ptr<OneBotEndpoint> endpoint_;
  std::unique_ptr<BridgeProcess> process_;
};

void PrintActionRun(const char* name, std::size_t count, const ActionRun& run) {
  std::printf(
      "  %-30s %6zu actions  %7.0f actions/s  p50 %7.1f us  p99 %8.1f us  max %8.1f us"
      "  new REST connections %d  failed %zu  unanswered %zu\n",
      name, count, run.perSecond, run.latency.p50, run.latency.p99, run.latency.max,
      run.connections, run.failed, run.lost);
}

bool BenchActions(const Setup& setup) {
  std::printf("actions: OneBot send_group_msg -> guild-onebot -> guild REST (answers at once)\n");
  for (const bool https : {false, true}) {
    ActionBench bench(setup, https);
    if (!bench.ok()) {
      std::printf("  the bridge did not come up (%s)\n", https ? "https" : "http");
      return false;
    }
    bench.Run(200, 1);  // warm-up
    const std::size_t count = setup.quick ? 500 : 3000;
    const std::string scheme = https ? "https" : "http";
    PrintActionRun((scheme + ", one at a time").c_str(), count, bench.Run(count, 1));
    PrintActionRun((scheme + ", 32 in flight").c_str(), count, bench.Run(count, 32));
    const std::size_t reconnecting = setup.quick ? 100 : 500;
    PrintActionRun((scheme + ", new connection each").c_str(), reconnecting,
                   bench.Run(reconnecting, 1, /*closeEach=*/true));
  }
  return true;
}

// ---- Hostile messages ----------------------------------------------------------------------

// params.message made of pieces 0, 1, ... until it holds `characters` characters (a segment
// array's characters counted without its brackets and commas).
std::string HostileMessage(const std::function<std::string(std::size_t)>& piece, bool segments,
                           std::size_t characters) {
  std::string message;
  std::size_t counted = 0;
  for (std::size_t n = 0; counted < characters; ++n) {
    const std::string next = piece(n);
    if (segments && n > 0) message += ',';
    message += next;
    counted += static_cast<std::size_t>(
        std::count_if(next.begin(), next.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  }
  return segments ? "[" + message + "]" : "\"" + message + "\"";
}

struct HostileShape {
  const char* name;
  std::function<std::string(std::size_t)> piece;
  bool segments = false;
};

std::function<std::string(std::size_t)> Same(std::string piece) {
  return [piece = std::move(piece)](std::size_t) { return piece; };
}

// Each shape that once made text handling take seconds to minutes, at 40,000 characters and
// at a megabyte, timed through the whole send_group_msg from action to answer (the post of
// the text included).
bool BenchHostile(const Setup& setup) {
  std::printf("hostile messages: send_group_msg of each shape, action sent -> answer\n");
  const HostileShape shapes[] = {
      {"letters", Same("a")},
      {"\"x.\"", Same("x.")},
      {"urls", Same("http://a.bc/ ")},
      {"CJK", Same("中文，")},
      {"distinct at codes", [](std::size_t n) { return "[CQ:at,qq=" + std::to_string(n) + "]"; }},
      {"nested brackets", Same("[[[CQ:at,qq=[")},
      {"unterminated codes", Same("[CQ:at,qq=1")},
      {"text segments", Same(R"({"type":"text","data":{"text":"[a]"}})"), true},
      {"at segments",
       [](std::size_t n) {
         return R"({"type":"at","data":{"qq":")" + std::to_string(n) + R"("}})";
       },
       true},
  };
  ActionBench bench(setup, /*https=*/false);
  if (!bench.ok()) return false;
  bench.Run(50, 1);  // warm-up
  bool answered = true;
  std::printf("  %-20s %22s %22s\n", "shape", "40,000 characters", "1 MiB");
  for (const HostileShape& shape : shapes) {
    std::printf("  %-20s", shape.name);
    for (const std::size_t characters : {std::size_t{40000}, std::size_t{1} << 20}) {
      const auto timed =
          bench.TimeOne(HostileMessage(shape.piece, shape.segments, characters), 60s);
      answered = answered && timed.has_value();
      if (!timed) {
        std::printf(" %22s", "no answer in 60 s");
      } else {
        std::printf(" %15.2f ms %-5s", timed->first * 1000, timed->second ? "ok" : "FAIL");
      }
    }
    std::printf("\n");
  }
  return answered;
}

}  // namespace
}  // namespace guild::bench

int main(int argc, char** argv) {
  using namespace guild::bench;
  Setup setup;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--exe" && i + 1 < argc) {
      setup.exe = argv[++i];
    } else if (argument == "--logs" && i + 1 < argc) {
      setup.logDir = argv[++i];
    } else if (argument == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (argument == "--channels" && i + 1 < argc) {
      setup.memoryChannels = std::strtoul(argv[++i], nullptr, 10);
    } else if (argument == "--window" && i + 1 < argc) {
      setup.window = std::strtoul(argv[++i], nullptr, 10);
    } else if (argument == "--quick") {
      setup.quick = true;
    } else {
      std::fprintf(stderr,
                   "usage: bridge_bench --exe PATH [--logs DIR] [--quick] "
                   "[--only events|channels|actions|hostile|memory|stalled|store] [--channels N] "
                   "[--window N]\n");
      return 2;
    }
  }
  if (setup.exe.empty()) {
    std::fprintf(stderr, "bridge_bench: --exe names the guild-onebot program\n");
    return 2;
  }
  char storeDir[] = "/tmp/bridge_bench_XXXXXX";
  if (::mkdtemp(storeDir) == nullptr) {
    std::perror("bridge_bench: a temporary folder for the stores");
    return 1;
  }
  setup.storeDir = storeDir;
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool ok = true;
  if (only.empty() || only == "events") ok = BenchEvents(setup) && ok;
  if (only.empty() || only == "channels") ok = BenchChannels(setup) && ok;
  if (only.empty() || only == "actions") ok = BenchActions(setup) && ok;
  if (only.empty() || only == "hostile") ok = BenchHostile(setup) && ok;
  if (only.empty() || only == "memory") ok = BenchMemory(setup) && ok;
  if (only.empty() || only == "stalled") ok = BenchStalled(setup) && ok;
  if (only.empty() || only == "store") ok = BenchStore(setup) && ok;
  std::filesystem::remove_all(setup.storeDir);
  return ok ? 0 : 1;
}
