/*
 * Keeps what the gateway reported. Strings and the ready flag are guarded by mutex_, and the
 * sequence and reconnect counts are atomics. WaitReady blocks on readyRaised_ until RaiseReady
 * sets the flag.
 */
#include "state/session_state.h"

namespace guild {

std::string SessionState::SelfId() const {
  std::lock_guard lock(mutex_);
  return selfId_;
}

void SessionState::SetSelfId(std::string selfId) {
  std::lock_guard lock(mutex_);
  selfId_ = std::move(selfId);
}

std::string SessionState::SelfName() const {
  std::lock_guard lock(mutex_);
  return selfName_;
}

void SessionState::SetSelfName(std::string selfName) {
  std::lock_guard lock(mutex_);
  selfName_ = std::move(selfName);
}

std::string SessionState::SessionId() const {
  std::lock_guard lock(mutex_);
  return sessionId_;
}

void SessionState::SetSessionId(std::string sessionId) {
  std::lock_guard lock(mutex_);
  sessionId_ = std::move(sessionId);
}

void SessionState::RaiseLastSeq(std::int32_t seq) {
  std::int32_t seen = lastSeq_.load();
  // On a failed exchange, seen is reloaded. The loop ends once the stored value is at least seq,
  // so a late, older seq never lowers it.
  while (seq > seen && !lastSeq_.compare_exchange_weak(seen, seq)) {
  }
}

void SessionState::RaiseReady() {
  {
    // Set under the lock that WaitReady's predicate reads under, so a waiter cannot miss the
    // notify.
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  readyRaised_.notify_all();
}

bool SessionState::WaitReady(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate covers READY raised before the wait and spurious wakeups.
  return readyRaised_.wait_for(lock, limit, [this] { return ready_; });
}

}  // namespace guild
