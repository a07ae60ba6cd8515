#pragma once
// WebhookSender: the platform's side of HTTP callbacks. Dispatches are queued and POSTed to
// the bot's address on a thread of their own, one at a time and in order, so whoever queues
// them never waits. Each try is signed afresh (timestamp + body, Ed25519 key of the secret);
// a try not answered 200 with an op 12 body within the time limit is made again, up to the
// configured number of further tries. Address validations (op 13) go out on the caller's
// thread, beside the queue.
//
// Threads: every method may be called from any thread. The destructor abandons what is still
// queued and stops a try under way within about a second.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/sim_types.h"
#include "webhook/callback_signature.h"

namespace guild::sim {

class WebhookSender {
 public:
  // Uses webhookUrl, webhookTls, webhookTimeout, webhookRetries, appId, log and appSecret,
  // which must not be empty.
  explicit WebhookSender(const SimulatorConfig& config);
  ~WebhookSender();
  WebhookSender(const WebhookSender&) = delete;
  WebhookSender& operator=(const WebhookSender&) = delete;

  // Queues {"op":0,"s":N,"t":type,"id":eventId,"d":data}, numbered after the last one.
  void Dispatch(std::string_view type, std::string_view eventId, std::string_view data);
  // Queues the payload of an earlier dispatch once more, as the platform does when its retry
  // crosses a late answer. False for an id never dispatched.
  bool DeliverAgain(std::string_view eventId);
  // Sends an op 13 with a new plain token; `deadline` bounds the answer.
  WebhookValidation Validate(std::chrono::milliseconds deadline) const;

  std::vector<WebhookDelivery> Deliveries() const;  // finished ones, in order
  // The finished deliveries once there are at least `count`, or nullopt at the deadline.
  std::optional<std::vector<WebhookDelivery>> WaitForDeliveries(
      std::size_t count, std::chrono::milliseconds deadline) const;

 private:
  void Run();
  WebhookDelivery Deliver(WebhookDelivery delivery) const;
  WebhookAttempt Post(const std::string& payload, std::chrono::milliseconds limit) const;

  const SimulatorConfig config_;
  const CallbackSignature signature_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<WebhookDelivery> queue_;                         // not yet tried
  std::map<std::string, WebhookDelivery, std::less<>> sent_;  // by event id, as first queued
  std::int64_t seq_ = 0;
  std::vector<WebhookDelivery> finished_;
  bool stopping_ = false;
  std::atomic<bool> cancelled_{false};  // ends a transfer under way
  std::thread thread_;                  // last: it runs on the fields above
};

}  // namespace guild::sim
