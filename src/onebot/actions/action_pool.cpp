/*
 * Runs submitted actions on a fixed set of worker threads plus one watch thread, all coordinated
 * through one mutex and one condition variable. Submit queues an entry with its deadline. Workers
 * take the first waiting entry whose key is empty or not busy, mark that key busy while the work
 * runs, and free it afterwards. The watch thread wakes at least every 100 ms, cancels entries past
 * their deadline, and calls each one's timeout if it wins TakeAnswer. Stop cancels running jobs,
 * drops waiting ones and joins every thread.
 */
#include "onebot/actions/action_pool.h"

#include <algorithm>

#include "http/curl_transport.h"

namespace guild {

ActionPool::ActionPool(Options options) : options_(options) {
  // At least one worker runs, even when `workers` is 0 or negative.
  for (int n = 0; n < std::max(options_.workers, 1); ++n) {
    workers_.emplace_back([this] { RunWorker(); });
  }
  watch_ = std::thread([this] { RunWatch(); });
}

ActionPool::~ActionPool() {
  Stop();
}

void ActionPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Cancelling sets the flag that aborts running transfers, so joins do not wait out slow
    // requests.
    for (Entry* entry : running_) entry->job->Cancel();
    waiting_.clear();
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  if (watch_.joinable()) watch_.join();
}

void ActionPool::Submit(std::string key, std::function<void(ActionJob&)> work,
                        std::function<void(ActionJob&)> timeout) {
  std::unique_lock lock(mutex_);
  // Blocks while the queue is full; Stop's notify_all releases it, and the entry is then dropped.
  changed_.wait(lock, [this] { return stopping_ || waiting_.size() < options_.waitingLimit; });
  if (stopping_) return;
  waiting_.push_back({std::move(key), std::move(work), std::move(timeout),
                      std::make_shared<ActionJob>(), Clock::now() + options_.deadline});
  lock.unlock();
  changed_.notify_all();
}

std::deque<ActionPool::Entry>::iterator ActionPool::NextRunnable() {
  return std::find_if(waiting_.begin(), waiting_.end(), [this](const Entry& entry) {
    // The earliest entry of a key is always found first, so a later entry with the same key never
    // passes it.
    return entry.key.empty() || !busyKeys_.contains(entry.key);
  });
}

void ActionPool::RunWorker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || NextRunnable() != waiting_.end(); });
    if (stopping_) return;
    const auto next = NextRunnable();
    // The entry lives on this worker's stack; running_ holds its address until it is erased under
    // the lock below.
    Entry entry = std::move(*next);
    waiting_.erase(next);
    if (!entry.key.empty()) busyKeys_.insert(entry.key);
    running_.push_back(&entry);
    lock.unlock();
    changed_.notify_all();  // room for Submit
    // A job the watch cancelled while it waited is skipped.
    if (!entry.job->Cancelled()) {
      const TransferCancelScope abortTransfers(&entry.job->CancelFlag());
      entry.work(*entry.job);
    }
    lock.lock();
    std::erase(running_, &entry);
    if (!entry.key.empty()) busyKeys_.erase(entry.key);
    changed_.notify_all();  // the key is free again
  }
}

void ActionPool::RunWatch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    changed_.wait_for(lock, std::chrono::milliseconds(100));
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<std::shared_ptr<ActionJob>, std::function<void(ActionJob&)>>> late;
    const auto collect = [&](Entry& entry) {
      // Cancelled entries are skipped, so each timeout fires at most once.
      if (now < entry.deadline || entry.job->Cancelled()) return;
      entry.job->Cancel();
      // Copied under the lock, because the entry may be erased once the lock is released.
      late.emplace_back(entry.job, entry.timeout);
    };
    for (Entry& entry : waiting_) collect(entry);
    for (Entry* entry : running_) collect(*entry);
    lock.unlock();
    for (auto& [job, timeout] : late) {
      // Runs outside the lock; it is skipped when the work has already answered.
      if (job->TakeAnswer() && timeout) timeout(*job);
    }
    lock.lock();
  }
}

}  // namespace guild
