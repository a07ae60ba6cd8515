/*
 * Sends events to the OneBot link, or queues them while it is down, within a byte and an age
 * bound. Send, OnConnected and OnDisconnected share up_ and the queue under one mutex. Because the
 * lock is also held while sending, a replay and a new event cannot interleave.
 */
#include "onebot/event_buffer.h"

#include "core/console.h"

namespace guild {

EventBuffer::EventBuffer(WebSocketLink& onebot, Limits limits,
                         std::function<Clock::time_point()> now)
    : onebot_(onebot), limits_(limits), now_(std::move(now)) {}

void EventBuffer::Send(std::string text) {
  // With no byte budget nothing is queued or locked, and a failed send is lost.
  if (limits_.bytes == 0) {
    onebot_.SendTextTo(text);
    return;
  }
  std::lock_guard lock(mutex_);
  // A direct send is tried only when nothing is queued, so a new event never overtakes older kept
  // ones.
  if (up_ && kept_.empty() && onebot_.SendTextTo(text)) return;
  // The link went down before its callback said so: from here on, keep.
  up_ = false;
  Keep(std::move(text));
}

void EventBuffer::Keep(std::string text) {
  const Clock::time_point now = now_();
  DropExpired(now);
  keptBytes_ += static_cast<std::int64_t>(text.size());
  kept_.push_back({now, std::move(text)});
  while (keptBytes_ > limits_.bytes) DropOldest();
}

void EventBuffer::DropExpired(Clock::time_point now) {
  while (!kept_.empty() && now - kept_.front().at > limits_.age) DropOldest();
}

void EventBuffer::DropOldest() {
  keptBytes_ -= static_cast<std::int64_t>(kept_.front().text.size());
  kept_.pop_front();
  ++dropped_;
}

void EventBuffer::OnConnected() {
  if (limits_.bytes == 0) return;
  std::lock_guard lock(mutex_);
  DropExpired(now_());
  std::int64_t sent = 0;
  // Stops at the first failed send, leaving that event at the front for the next connection.
  while (!kept_.empty() && onebot_.SendTextTo(kept_.front().text)) {
    keptBytes_ -= static_cast<std::int64_t>(kept_.front().text.size());
    kept_.pop_front();
    ++sent;
  }
  if (sent > 0 || dropped_ > 0) {
    LogLine("application back: " + std::to_string(sent) + " events kept while it was away sent, " +
            std::to_string(dropped_) + " dropped (at most " + std::to_string(limits_.bytes) +
            " bytes and " + std::to_string(limits_.age.count()) + " s are kept)");
  }
  // The count is per outage and is reported once, then reset.
  dropped_ = 0;
  // A link lost again while sending keeps the rest for the next connection.
  up_ = kept_.empty();
}

void EventBuffer::OnDisconnected() {
  std::lock_guard lock(mutex_);
  up_ = false;
}

std::size_t EventBuffer::KeptCount() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace guild
