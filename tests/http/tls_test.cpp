// https against a server whose certificate is made for this test run: verification is on
// unless switched off, and the operator's CA file is trusted in addition to the system's.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "http/curl_transport.h"
#include "http/web_request.h"
#include "http/web_request_inet.h"
#include "http/web_request_object.h"
#include "http/web_request_xml_http.h"
#include "support/environment.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/test_certificate.h"

namespace guild {
namespace {

using testing::HttpResponse;
using testing::HttpTestServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::TempFile;

// One https server and its CA files are shared by the whole suite. SetUp only clears the recorded
// requests, so each test's checks for an empty request list see only its own traffic.
class TlsTest : public ::testing::Test {
 protected:
  // authority_ holds the server's own certificate. stranger_ holds the certificate of a separate
  // identity: a well-formed file that does not vouch for this server.
  static void SetUpTestSuite() {
    const testing::TlsIdentity identity = testing::MakeSelfSignedIdentity();
    ASSERT_FALSE(identity.certificatePem.empty());
    server_ = std::make_unique<HttpTestServer>(identity);
    ASSERT_TRUE(server_->Started());
    server_->SetHandler(
        [](const ReceivedRequest&) -> Reply { return HttpResponse("200 OK", "secret"); });
    authority_ = std::make_unique<TempFile>(identity.certificatePem);
    ASSERT_FALSE(authority_->path().empty());
    // A certificate of another run: a valid bundle that does not vouch for the server.
    stranger_ =
        std::make_unique<TempFile>(testing::MakeSelfSignedIdentity("stranger").certificatePem);
  }
  static void TearDownTestSuite() {
    server_.reset();
    authority_.reset();
    stranger_.reset();
  }
  void SetUp() override { server_->ClearRequests(); }

  static std::unique_ptr<HttpTestServer> server_;
  static std::unique_ptr<TempFile> authority_;
  static std::unique_ptr<TempFile> stranger_;
};

std::unique_ptr<HttpTestServer> TlsTest::server_;
std::unique_ptr<TempFile> TlsTest::authority_;
std::unique_ptr<TempFile> TlsTest::stranger_;

// Pairs a name with a call that takes a URL and TLS settings and returns only the response body,
// so the same trust checks run over all four request wrappers.
struct Routine {
  std::string name;
  std::function<std::string(const std::string& url, const TlsSettings& tls)> bodyOf;
};

// Every routine runs over the verified layer.
const std::vector<Routine> kRoutines = {
    {"WebRequest",
     [](const std::string& url, const TlsSettings& tls) {
       return WebRequest({.url = url, .tls = tls}).responseBytes;
     }},
    {"WebRequestInet",
     [](const std::string& url, const TlsSettings& tls) {
       return WebRequestInet({.url = url, .tls = tls}).bytes;
     }},
    {"WebRequestXmlHttp",
     [](const std::string& url, const TlsSettings& tls) {
       return WebRequestXmlHttp({.url = url, .tls = tls}).bytes;
     }},
    {"WebRequestObject",
     [](const std::string& url, const TlsSettings& tls) {
       return WebRequestObject({.url = url, .tls = tls}).bytes;
     }},
};

// Without a CA file, every wrapper returns an empty body, WebRequest reports its failure status
// text, and Transfer reports kSend. Because the server records nothing, the handshake must have
// failed before the request went out.
TEST_F(TlsTest, UntrustedCertificateFailsBeforeAnythingIsSent) {
  testing::LogCapture quiet;
  for (const Routine& routine : kRoutines) {
    EXPECT_EQ(routine.bodyOf(server_->Url("/"), {}), "") << routine.name;
  }
  EXPECT_EQ(WebRequest({.url = server_->Url("/")}).statusText, "711 发送请求失败!");
  EXPECT_EQ(Transfer({.url = server_->Url("/")}).failure, TransportFailure::kSend);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(TlsTest, ExtraAuthorityFileMakesItTrusted) {
  // Adding this run's own certificate as caFile is enough for every wrapper to get the handler's
  // body.
  const TlsSettings extra{.caFile = authority_->path()};
  testing::LogCapture quiet;
  for (const Routine& routine : kRoutines) {
    EXPECT_EQ(routine.bodyOf(server_->Url("/"), extra), "secret") << routine.name;
  }
  EXPECT_EQ(WebRequest({.url = server_->Url("/"), .tls = extra}).statusText, "200 OK");
}

TEST_F(TlsTest, OtherAuthoritiesOrAMissingFileDoNotHelp) {
  // Neither a certificate for another identity nor a path that does not exist makes the server
  // trusted. A missing file still ends in the failure status rather than in an unverified request.
  for (const std::string& path : {stranger_->path(), std::string("/nonexistent/ca.pem")}) {
    EXPECT_EQ(WebRequest({.url = server_->Url("/"), .tls = {.caFile = path}}).statusText,
              "711 发送请求失败!")
        << path;
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(TlsTest, InsecureSwitchTurnsVerificationOff) {
  {
    // SettingsFrom builds settings from the given variable. The value "1" lets the request through
    // despite the untrusted certificate.
    const TlsSettings insecure = testing::SettingsFrom({{"GUILD_ONEBOT_INSECURE_TLS", "1"}}).tls;
    const WebRequestResult result = WebRequest({.url = server_->Url("/"), .tls = insecure});
    EXPECT_EQ(result.statusText, "200 OK");
    EXPECT_EQ(result.text, "secret");
  }
  // Only "1" switches it off.
  testing::LogCapture quiet;
  // Any other value, such as "yes", leaves verification on, and the request fails with the same
  // status text as an untrusted server.
  const TlsSettings other = testing::SettingsFrom({{"GUILD_ONEBOT_INSECURE_TLS", "yes"}}).tls;
  EXPECT_EQ(WebRequest({.url = server_->Url("/"), .tls = other}).statusText, "711 发送请求失败!");
}

}  // namespace
}  // namespace guild
