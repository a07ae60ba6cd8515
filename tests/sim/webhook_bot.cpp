/*
 * Plays the bot side of webhook tests. It reads a request's op, checks the two signature headers
 * with CallbackSignature, and builds raw HTTP replies with HttpResponse. ValidationAnswer parses
 * an op 13 body and signs event_ts followed by plain_token with the key of the given secret.
 */
#include "sim/webhook_bot.h"

#include "json/json_document.h"
#include "webhook/callback_signature.h"

namespace guild::sim::testing {

int OpOf(const ReceivedRequest& request) {
  JsonDocument doc;
  // An unparseable body, a missing op, or an op that is not an integer all give -1.
  if (!doc.Parse(request.body, true) || doc.TypeOf("op") != JsonKind::kInteger) return -1;
  return doc.GetInt("op");
}

bool SignedWith(const ReceivedRequest& request, std::string_view secret) {
  const auto timestamp = request.Header("X-Signature-Timestamp");
  const auto signature = request.Header("X-Signature-Ed25519");
  // If either header is missing, the result is false without any verification.
  return timestamp && signature &&
         CallbackSignature(secret).Verify(*timestamp, request.body, *signature);
}

std::string Acknowledgement() {
  return guild::testing::HttpResponse("200 OK", R"({"op":12})", {"Content-Type: application/json"});
}

std::string ValidationReply(std::string_view token, std::string_view signature) {
  const std::string body = R"({"plain_token":")" + std::string(token) + R"(","signature":")" +
                           std::string(signature) + R"("})";
  return guild::testing::HttpResponse("200 OK", body, {"Content-Type: application/json"});
}

std::string ValidationAnswer(const ReceivedRequest& request, std::string_view secret) {
  JsonDocument doc;
  doc.Parse(request.body, true);
  const std::string token = doc.GetText("d.plain_token");
  return ValidationReply(token,
                         CallbackSignature(secret).SignHex(doc.GetText("d.event_ts"), token));
}

}  // namespace guild::sim::testing
