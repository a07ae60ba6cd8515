#pragma once
// Actions side by side: a few workers run them, so a lookup never waits behind a slow send.
// Actions that share a key (the channel or user they send to) run one at a time in the order
// they came, so replies never overtake each other. Each action has a deadline: past it the
// pool calls its timeout, once, and the work is abandoned (its transfers abort, and one not
// yet started never starts).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace guild {

// What the work and its timeout share: whichever ends first answers.
class ActionJob {
 public:
  // True for the first caller only.
  bool TakeAnswer() { return !answered_.exchange(true); }
  bool Cancelled() const { return cancelled_.load(); }
  const std::atomic<bool>& CancelFlag() const { return cancelled_; }
  void Cancel() { cancelled_ = true; }

 private:
  std::atomic<bool> answered_{false};
  std::atomic<bool> cancelled_{false};
};

class ActionPool {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    int workers = 4;
    std::chrono::milliseconds deadline{30000};
    std::size_t waitingLimit = 1024;  // Submit blocks beyond this
  };

  explicit ActionPool(Options options);
  ~ActionPool();  // Stop()
  // Cancels and waits for the running work; what waits is dropped, later Submits too.
  void Stop();
  ActionPool(const ActionPool&) = delete;
  ActionPool& operator=(const ActionPool&) = delete;

  // `key` "" runs in any order. `work` runs on a worker; `timeout` runs (on the pool's
  // watch thread) when the deadline passes first. Blocks while waitingLimit actions wait.
  void Submit(std::string key, std::function<void(ActionJob&)> work,
              std::function<void(ActionJob&)> timeout);

 private:
  struct Entry {
    std::string key;
    std::function<void(ActionJob&)> work;
    std::function<void(ActionJob&)> timeout;
    std::shared_ptr<ActionJob> job;
    Clock::time_point deadline;
  };

  void RunWorker();
  void RunWatch();
  // The first waiting entry free to run now; caller holds mutex_.
  std::deque<Entry>::iterator NextRunnable();

  const Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> waiting_;
  std::set<std::string> busyKeys_;
  std::vector<Entry*> running_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread watch_;
};

}  // namespace guild
