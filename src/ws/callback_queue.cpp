/*
 * Runs posted tasks on one thread of its own, in posting order, and counts the held ones and their
 * bytes so that PostHeld and HasRoom can tell a producer to pause and Run can call onRoom once
 * enough of them have drained. Every public method shares one mutex with Run, and the condition
 * variable wakes Run on each post and on Stop.
 */
#include "ws/callback_queue.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/console.h"

namespace guild {

// Limits below 1 become 1, so with a limit of 0 the first held task already answers false. thread_
// is the last member declared, so Run starts only after the fields it reads are built.
CallbackQueue::CallbackQueue(std::size_t heldLimit, std::function<void()> onRoom,
                             std::size_t heldBytesLimit)
    : heldLimit_(std::max<std::size_t>(heldLimit, 1)),
      heldBytesLimit_(std::max<std::size_t>(heldBytesLimit, 1)),
      onRoom_(std::move(onRoom)),
      thread_([this] { Run(); }) {}

CallbackQueue::~CallbackQueue() {
  Stop();
}

void CallbackQueue::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back({std::move(task), false});
  }
  posted_.notify_one();
}

bool CallbackQueue::PostHeld(std::function<void()> task, std::size_t bytes) {
  bool room = true;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back({std::move(task), true, bytes});
    // The task is counted before Full is checked, so with heldLimit 4 the fourth PostHeld is
    // queued and still answers false.
    heldPeak_ = std::max(heldPeak_, ++held_);
    heldBytes_ += bytes;
    if (Full()) {
      room = false;
      roomOwed_ = true;
    }
  }
  posted_.notify_one();
  return room;
}

bool CallbackQueue::HasRoom() {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (!Full()) return true;
  roomOwed_ = true;
  return false;
}

std::size_t CallbackQueue::HeldPeak() const {
  std::lock_guard lock(mutex_);
  return heldPeak_;
}

void CallbackQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    held_ = 0;
    heldBytes_ = 0;
  }
  posted_.notify_one();
  // A thread cannot join itself, so a Stop from a task only marks stopping_ and Run returns once
  // that task ends.
  if (thread_.joinable() && !IsCurrentThread()) thread_.join();
}

void CallbackQueue::Run() {
  for (;;) {
    Task task;
    bool room = false;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Stop wins over tasks still queued; it has already cleared them.
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      // Only held tasks move the counters; with heldLimit 64 a paused producer is resumed once 32
      // or fewer wait and the bytes are at most half their limit.
      if (task.held) {
        --held_;
        heldBytes_ -= task.bytes;
        // Waiting for half to drain, not one, lets the producer refill in bursts instead
        // of stopping and resuming for every task.
        if (roomOwed_ && held_ <= heldLimit_ / 2 && heldBytes_ <= heldBytesLimit_ / 2) {
          room = true;
          roomOwed_ = false;
        }
      }
    }
    // onRoom runs outside the lock and before the popped task, so the producer may resume while
    // this task runs.
    if (room && onRoom_) onRoom_();
    // A failing callback must not end the thread that serves every later one.
    try {
      task.run();
    } catch (const std::exception& error) {
      LogLine(std::string("a callback failed: ") + error.what());
    } catch (...) {
      LogLine("a callback failed");
    }
  }
}

}  // namespace guild
