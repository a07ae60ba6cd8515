// wss: the certificate of the server is verified unless the owner says otherwise.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/test_certificate.h"
#include "support/ws_test_server.h"
#include "ws/websocket_client.h"

namespace guild {
namespace {

using namespace std::chrono_literals;

// Keeps only the first outcome reported, so a disconnect after a failed or finished connect cannot
// overwrite it.
class Outcome {
 public:
  WebSocketClient::Callbacks Callbacks() {
    return {.onMessage = {},
            .onConnected = [this] { Set("connected"); },
            .onConnectFailed = [this](const std::string& reason) { Set("failed: " + reason); },
            .onDisconnected = [this](const LinkClosed&) { Set("disconnected"); }};
  }
  // Waits at most 20 s and returns an empty string if nothing was reported by then.
  std::string Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [this] { return !result_.empty(); });
    return result_;
  }

 private:
  void Set(std::string result) {
    {
      std::lock_guard lock(mutex_);
      if (result_.empty()) result_ = std::move(result);
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string result_;
};

class WebSocketTlsTest : public ::testing::Test {
 protected:
  // Builds a client with the given TLS settings, connects it to the TLS server's /websocket and
  // returns the first outcome; the client is destroyed on return.
  std::string Connect(const TlsSettings& tls) {
    Outcome outcome;
    WebSocketClient client(tls);
    client.Init(outcome.Callbacks());
    client.Connect(server.Url("/websocket"));
    return outcome.Wait();
  }

  // Members are built in declaration order: the self-signed identity first, then temporary files
  // holding its certificate and key, then a server that loads them.
  testing::TlsIdentity identity = testing::MakeSelfSignedIdentity();
  testing::TempFile certificate{identity.certificatePem};
  testing::TempFile key{identity.privateKeyPem};
  testing::WsTestServer server{certificate.path(), key.path()};
};

TEST_F(WebSocketTlsTest, UntrustedCertificateIsRefused) {
  // Default settings verify the server certificate, so the handshake fails, and the test expects
  // the server to count no connection.
  EXPECT_EQ(Connect({}), "failed: TLS handshake failed: certificate verify failed");
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(WebSocketTlsTest, ExtraCaFileMakesTheCertificateTrusted) {
  // Giving the server's own self-signed certificate as the CA file lets verification pass.
  EXPECT_EQ(Connect({.caFile = certificate.path()}), "connected");
  auto connection = server.WaitForConnection(0, 10s);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->Target(), "/websocket");
}

TEST_F(WebSocketTlsTest, InsecureSwitchSkipsVerification) {
  EXPECT_EQ(Connect({.insecure = true}), "connected");
}

}  // namespace
}  // namespace guild
