/*
 * Delivers callback dispatches to the bot's webhook address on a worker thread started in the
 * constructor. Dispatch and DeliverAgain add entries to queue_ under mutex_ and wake the worker.
 * Run takes them one at a time and releases the lock while Deliver retries Post, then appends the
 * result to finished_ and notifies waiters. sent_ keeps a copy of each queued dispatch for
 * DeliverAgain. The destructor sets stopping_ and cancelled_ together, so both the wait and any
 * transfer under way end before the join.
 */
#include "sim/webhook_sender.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "http/curl_transport.h"
#include "json/json_document.h"
#include "sim/platform_json.h"

namespace guild::sim {
namespace {

constexpr int kValidationOp = 13;
constexpr int kAcknowledgementOp = 12;
constexpr std::size_t kPlainTokenLength = 20;

// A plain token of the platform's shape: letters and digits.
std::string NewPlainToken() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, because Validate may run on any caller's thread without the mutex.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string token;
  for (std::size_t i = 0; i < kPlainTokenLength; ++i) token += kAlphabet[pick(random)];
  return token;
}

std::string UnixSeconds() {
  return std::to_string(static_cast<long long>(std::time(nullptr)));
}

bool Acknowledges(const WebhookAttempt& attempt) {
  JsonDocument doc;
  // Acknowledged only when all of these hold: status 200, a body that parses as a JSON object, and
  // an integer "op" equal to 12. A failed transfer (status 0) never counts.
  return attempt.status == 200 && doc.Parse(attempt.body, true) &&
         doc.TypeOf() == JsonKind::kObject && doc.TypeOf("op") == JsonKind::kInteger &&
         doc.GetLong("op") == kAcknowledgementOp;
}

// The answer names the token sent and signs event_ts + plain_token with the shared key.
bool AnswersValidation(const WebhookValidation& validation, const CallbackSignature& signature) {
  JsonDocument doc;
  // A non-200 answer, an unparseable body or a missing or non-string plain_token or signature
  // fails before any signature check.
  if (validation.status != 200 || !doc.Parse(validation.body, true) ||
      doc.TypeOf("plain_token") != JsonKind::kString ||
      doc.TypeOf("signature") != JsonKind::kString) {
    return false;
  }
  return doc.GetText("plain_token") == validation.plainToken &&
         signature.Verify(validation.eventTs, validation.plainToken, doc.GetText("signature"));
}

std::string NotAcknowledgedLine(const WebhookDelivery& delivery) {
  std::string answers;
  for (const WebhookAttempt& attempt : delivery.attempts) {
    if (!answers.empty()) answers += ", ";
    // For attempts answered 0, 500 and 500 the line ends "after 3 tries (no answer, 500, 500)".
    answers += attempt.status == 0 ? "no answer" : std::to_string(attempt.status);
  }
  return "webhook dispatch " + delivery.eventId + " not acknowledged after " +
         std::to_string(delivery.attempts.size()) + " tries (" + answers + ")";
}

}  // namespace

// thread_ is declared last, so config_, signature_ and the queue state are all built before Run
// can touch them.
WebhookSender::WebhookSender(const SimulatorConfig& config)
    : config_(config), signature_(config.appSecret), thread_([this] { Run(); }) {}

WebhookSender::~WebhookSender() {
  {
    // stopping_ is set under the lock so the worker's wait predicate cannot miss it. cancelled_ is
    // atomic and is read by the transfer without the lock.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cancelled_ = true;
  changed_.notify_all();
  thread_.join();
}

void WebhookSender::Dispatch(std::string_view type, std::string_view eventId,
                             std::string_view data) {
  {
    std::lock_guard lock(mutex_);
    // Numbering under the same lock that queues keeps seq values in queue order. A repeated event
    // id overwrites the copy in sent_.
    ++seq_;
    WebhookDelivery delivery{.eventId = std::string(eventId),
                             .type = std::string(type),
                             .seq = seq_,
                             .payload = DispatchPayload(seq_, type, eventId, data)};
    sent_[delivery.eventId] = delivery;
    queue_.push_back(std::move(delivery));
  }
  changed_.notify_all();
}

bool WebhookSender::DeliverAgain(std::string_view eventId) {
  {
    std::lock_guard lock(mutex_);
    const auto found = sent_.find(eventId);
    if (found == sent_.end()) return false;
    // The copy keeps its seq and payload but has no attempts yet. Post signs it again with a fresh
    // timestamp.
    WebhookDelivery again = found->second;
    again.repeated = true;
    queue_.push_back(std::move(again));
  }
  changed_.notify_all();
  return true;
}

WebhookValidation WebhookSender::Validate(std::chrono::milliseconds deadline) const {
  // Runs on the caller's thread, outside the queue and the mutex, so it can go out while a
  // dispatch is in flight.
  WebhookValidation validation{.plainToken = NewPlainToken(), .eventTs = UnixSeconds()};
  const std::string data = JsonObjectWriter()
                               .String("plain_token", validation.plainToken)
                               .String("event_ts", validation.eventTs)
                               .Finish();
  WebhookAttempt answer =
      Post(JsonObjectWriter().Integer("op", kValidationOp).Raw("d", data).Finish(), deadline);
  validation.status = answer.status;
  validation.body = std::move(answer.body);
  validation.passed = AnswersValidation(validation, signature_);
  return validation;
}

std::vector<WebhookDelivery> WebhookSender::Deliveries() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::optional<std::vector<WebhookDelivery>> WebhookSender::WaitForDeliveries(
    std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // Returns at once when enough deliveries have already finished. It gives nullopt only if the
  // count is still short at the deadline.
  if (!changed_.wait_for(lock, deadline, [&] { return finished_.size() >= count; })) {
    return std::nullopt;
  }
  return finished_;
}

void WebhookSender::Run() {
  const TransferCancelScope cancel(&cancelled_);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    // The delivery is moved out and the lock released before the slow network work, so Dispatch
    // never blocks on a try.
    WebhookDelivery next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    WebhookDelivery done = Deliver(std::move(next));
    // Logged before it counts as finished, so whoever waits for it finds the line written.
    if (!done.acknowledged && !cancelled_ && config_.log) config_.log(NotAcknowledgedLine(done));
    lock.lock();
    // If the destructor began while this delivery was being tried, its result is dropped rather
    // than recorded.
    if (stopping_) return;
    finished_.push_back(std::move(done));
    changed_.notify_all();
  }
}

WebhookDelivery WebhookSender::Deliver(WebhookDelivery delivery) const {
  // Negative retry counts are treated as zero, so webhookRetries 2 gives 3 tries and -1 gives 1.
  // Cancellation stops further tries, and acknowledged reflects only the last attempt.
  const int tries = 1 + std::max(0, config_.webhookRetries);
  for (int i = 0; i < tries && !cancelled_; ++i) {
    delivery.attempts.push_back(Post(delivery.payload, config_.webhookTimeout));
    delivery.acknowledged = Acknowledges(delivery.attempts.back());
    if (delivery.acknowledged) break;
  }
  return delivery;
}

WebhookAttempt WebhookSender::Post(const std::string& payload,
                                   std::chrono::milliseconds limit) const {
  // Signed at each try: a retry carries a new timestamp, as the platform's do.
  const std::string timestamp = UnixSeconds();
  // The same limit bounds both connecting and the whole answer. Redirects are not followed, so a
  // 3xx status is recorded as is and is not acknowledged.
  const TransportRequest request{
      .method = "POST",
      .url = config_.webhookUrl,
      .headerLines = {"User-Agent: QQBot-Callback", "X-Bot-Appid: " + config_.appId,
                      "X-Signature-Ed25519: " + signature_.SignHex(timestamp, payload),
                      "X-Signature-Timestamp: " + timestamp, "X-Signature-Method: Ed25519",
                      "Content-Type: application/json"},
      .body = payload,
      .followRedirects = false,
      .connectTimeout = limit,
      .totalTimeout = limit,
      .tls = config_.webhookTls};
  TransportResponse response = Transfer(request);
  // Any transport failure becomes status 0 with an empty body, which NotAcknowledgedLine reports
  // as "no answer".
  if (response.failure != TransportFailure::kNone) return {};
  return {.status = response.statusCode, .body = std::move(response.body)};
}

}  // namespace guild::sim
