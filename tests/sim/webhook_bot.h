#pragma once
// What a bot behind a callback address does with the simulator's webhook POSTs, for tests
// that play the bot with an HttpTestServer: check a request's signature and answer it.

#include <string>
#include <string_view>

#include "support/http_test_server.h"

namespace guild::sim::testing {

using guild::testing::ReceivedRequest;

// The "op" of the request's JSON body; -1 when there is none.
int OpOf(const ReceivedRequest& request);

// True when X-Signature-Ed25519 signs X-Signature-Timestamp + the body with the key of
// `secret`.
bool SignedWith(const ReceivedRequest& request, std::string_view secret);

// 200 with {"op":12}, as a bot acknowledges a dispatch.
std::string Acknowledgement();

// 200 with {"plain_token":token,"signature":signature}, the shape of an answer to an op 13.
std::string ValidationReply(std::string_view token, std::string_view signature);

// The right answer to an op 13 from a bot that knows `secret`: its plain_token and the
// signature of event_ts + plain_token.
std::string ValidationAnswer(const ReceivedRequest& request, std::string_view secret);

}  // namespace guild::sim::testing
