/*
 * Table-driven check of ParseWebSocketUrl: each UrlCase gives an address and then either the
 * expected secure flag, host, port, target and Host header, or that parsing must fail.
 */
#include "ws/websocket_url.h"

#include <gtest/gtest.h>

namespace guild {
namespace {

// port and hostHeader are strings; the Host header leaves out 80 for ws and 443 for wss, and it
// keeps IPv6 brackets, which host drops.
struct UrlCase {
  std::string url;
  bool valid;
  bool secure;
  std::string host;
  std::string port;
  std::string target;
  std::string hostHeader;
};

// Only url and valid matter for these cases, since the test returns as soon as parsing yields
// nothing.
UrlCase Invalid(const std::string& url) {
  return {url, false, false, "", "", "", ""};
}

class ParseWebSocketUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseWebSocketUrlTest, SplitsTheUrl) {
  const UrlCase& c = GetParam();
  const auto parsed = ParseWebSocketUrl(c.url);
  ASSERT_EQ(parsed.has_value(), c.valid) << c.url;
  if (!parsed) return;
  EXPECT_EQ(parsed->secure, c.secure);
  EXPECT_EQ(parsed->host, c.host);
  EXPECT_EQ(parsed->port, c.port);
  EXPECT_EQ(parsed->target, c.target);
  EXPECT_EQ(parsed->hostHeader, c.hostHeader);
}

// The cases show the scheme matched without regard to case, a missing path becoming /, the query
// kept and the fragment dropped; ports 0, 65536 and non-digit ports, user info and an unclosed
// bracket are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseWebSocketUrlTest,
    ::testing::Values(UrlCase{"ws://127.0.0.1:8080/onebot/v11/ws", true, false, "127.0.0.1", "8080",
                              "/onebot/v11/ws", "127.0.0.1:8080"},
                      UrlCase{"wss://api.sgroup.qq.com/websocket", true, true, "api.sgroup.qq.com",
                              "443", "/websocket", "api.sgroup.qq.com"},
                      UrlCase{"WS://host", true, false, "host", "80", "/", "host"},
                      UrlCase{"ws://host:80?a=1#frag", true, false, "host", "80", "/?a=1", "host"},
                      UrlCase{"wss://host:8443/", true, true, "host", "8443", "/", "host:8443"},
                      UrlCase{"ws://[::1]:9000/x", true, false, "::1", "9000", "/x", "[::1]:9000"},
                      Invalid("http://host/"), Invalid("ws://"), Invalid("ws://:80/"),
                      Invalid("ws://host:0/"), Invalid("ws://host:65536/"),
                      Invalid("ws://host:8o/"), Invalid("ws://user@host/"), Invalid("ws://[::1/"),
                      Invalid("")));

}  // namespace
}  // namespace guild
