/*
 * Fetches an access token by posting the app id and secret to the token service, and keeps it
 * fresh on a thread of its own. ReadAccessTokenAnswer turns the HTTP reply into a token or a
 * failure text. NextFetchDelay and RetryDelay choose the next wait. FetchNow stores "QQBot " plus
 * the token in the shared LiveAuthorization and records its lifetime for the refresh loop. Start
 * should follow a first FetchNow. The thread ends when WaitPumping reports a stop, and the
 * destructor then joins it.
 */
#include "guild/access_token.h"

#include <algorithm>

#include "core/clock.h"
#include "core/console.h"
#include "http/web_request.h"
#include "json/json_document.h"
#include "util/text.h"

namespace guild {
namespace {

// Each fetch request gives up after this many seconds.
constexpr int kTokenTimeLimitSeconds = 10;

}  // namespace

AccessTokenAnswer ReadAccessTokenAnswer(int statusCode, const std::string& statusText,
                                        const std::string& body) {
  AccessTokenAnswer answer;
  // Status 0 means no HTTP answer arrived at all, so the body is not read and the transport's own
  // text (or "no answer") becomes the failure.
  if (statusCode == 0) {
    answer.failure = statusText.empty() ? "no answer" : statusText;
    return answer;
  }
  JsonDocument doc;
  doc.Parse(body, /*decodeUnicode=*/true);
  answer.token = doc.GetText("access_token");
  answer.expiresIn = doc.GetLong("expires_in");
  // Success needs all three: a 2xx status, a non-empty token and a positive lifetime. A 200 with
  // "expires_in": 0 still fails.
  if (statusCode >= 200 && statusCode < 300 && !answer.token.empty() && answer.expiresIn > 0) {
    return answer;
  }
  // The token is cleared so that an empty token always marks failure, even when a token came with
  // an error status.
  answer.token.clear();
  const std::string message = doc.GetText("message");
  answer.failure = std::to_string(statusCode) + " " +
                   (message.empty() ? std::string("no access_token in the answer") : message);
  return answer;
}

std::int64_t NextFetchDelay(std::int64_t expiresIn) {
  constexpr std::int64_t kDay = 86400;  // a longer lifetime is refreshed daily all the same
  // 7200 s gives 7140. A lifetime of 30 gives 15, and 1 gives 0, which the clamp raises to 1. A
  // lifetime of 200000 becomes 86400.
  const std::int64_t delay = expiresIn > 60 ? expiresIn - 60 : expiresIn / 2;
  return std::clamp<std::int64_t>(delay, 1, kDay);
}

AccessTokenKeeper::AccessTokenKeeper(std::string appId, std::string secret, std::string url,
                                     TlsSettings tls, std::shared_ptr<LiveAuthorization> target)
    : appId_(std::move(appId)),
      secret_(std::move(secret)),
      url_(std::move(url)),
      tls_(std::move(tls)),
      target_(std::move(target)) {}

AccessTokenKeeper::~AccessTokenKeeper() {
  // The thread only returns once WaitPumping reports a stop, so this join waits for that.
  if (thread_.joinable()) thread_.join();
}

bool AccessTokenKeeper::FetchNow() {
  JsonDocument request;
  request.Parse();
  request.SetText("appId", appId_);
  request.SetText("clientSecret", secret_);
  const WebRequestResult reply = WebRequest({.url = url_,
                                             .method = HttpMethod::kPost,
                                             .body = request.ToText(),
                                             .extraHeaders = "Content-Type: application/json",
                                             .timeoutSeconds = kTokenTimeLimitSeconds,
                                             .tls = tls_});
  AccessTokenAnswer answer = ReadAccessTokenAnswer(reply.statusCode, reply.statusText, reply.text);
  if (answer.token.empty()) {
    // A service that echoes what it was sent must not put the secret on the console.
    if (!secret_.empty()) ReplaceAll(answer.failure, secret_, "***");
    LogLine("AccessToken获取失败:" + answer.failure);
    return false;
  }
  target_->Set("QQBot " + answer.token);
  expiresIn_ = answer.expiresIn;
  LogLine("AccessToken已获取,有效期" + std::to_string(answer.expiresIn) + "秒");
  return true;
}

void AccessTokenKeeper::Start(bool fetched) {
  thread_ = std::thread([this, fetched] { Run(fetched); });
}

void AccessTokenKeeper::Run(bool fetched) {
  // A failed first fetch starts the loop in the retry state, so the first wait is RetryDelay(1)
  // rather than a token lifetime.
  int failures = fetched ? 0 : 1;
  for (;;) {
    const std::int64_t delay = failures == 0 ? NextFetchDelay(expiresIn_) : RetryDelay(failures);
    if (failures > 0) LogLine("AccessToken将在" + std::to_string(delay) + "秒后重新获取");
    // A false result means the process is stopping, which ends the thread.
    if (!WaitPumping(static_cast<int>(delay * 1000))) return;
    // Every success resets the retry count, so the next wait follows the new token's lifetime.
    // Each failure lengthens the retry wait.
    failures = FetchNow() ? 0 : failures + 1;
  }
}

}  // namespace guild
