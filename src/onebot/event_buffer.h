#pragma once
// Events on their way to the application. While its link is down (a restart, a deploy) they
// are kept in order, within a byte and an age bound, and sent when the link comes back,
// right after its lifecycle event and before any newer event.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "ws/websocket_link.h"

namespace guild {

class EventBuffer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::int64_t bytes = 0;  // 0 keeps nothing: an event for a link that is down is lost
    std::chrono::seconds age{300};
  };

  EventBuffer(
      WebSocketLink& onebot, Limits limits,
      std::function<Clock::time_point()> now = [] { return Clock::now(); });

  // Sends the event now, or keeps it while the link is down. Any thread.
  void Send(std::string text);
  // A new connection, after its lifecycle event: sends what was kept and says what was
  // lost. The link's callback thread.
  void OnConnected();
  void OnDisconnected();

  std::size_t KeptCount() const;

 private:
  struct Kept {
    Clock::time_point at;
    std::string text;
  };
  void Keep(std::string text);
  void DropExpired(Clock::time_point now);
  void DropOldest();

  WebSocketLink& onebot_;
  const Limits limits_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;  // held while sending, so kept and new events never overtake
  bool up_ = false;
  std::deque<Kept> kept_;
  std::int64_t keptBytes_ = 0;
  std::int64_t dropped_ = 0;  // in this outage
};

}  // namespace guild
