/*
 * Tests ReadEnvironmentSettings, which reads GUILD_ONEBOT_* variables through a lookup that the
 * LookupFrom and SettingsFrom helpers build from a map. Each test checks the settings produced and
 * the console lines caught by LogCapture. A malformed value gives exactly one line and either
 * stops the program, as a nullopt result, or falls back to its default. The defaults point at the
 * real services and verify TLS; webhook, intent and CA-file values have their own checks.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/environment.h"
#include "support/log_capture.h"

namespace guild {
namespace {

using testing::LookupFrom;
using testing::SettingsFrom;
using Variables = std::map<std::string, std::string>;

// With no variables set, every setting takes its default and nothing is printed.
TEST(EnvironmentSettings, NothingSetMeansTheRealServicesAndVerifiedTls) {
  testing::LogCapture log;
  const EnvironmentSettings settings = SettingsFrom({});
  EXPECT_EQ(settings.apiBase, "https://api.sgroup.qq.com");
  EXPECT_EQ(settings.profileBase, "https://r.qzone.qq.com");
  EXPECT_EQ(settings.moderationBase, "https://aip.baidubce.com");
  EXPECT_EQ(settings.tokenUrl, "https://bots.qq.com/app/getAppAccessToken");
  EXPECT_EQ(settings.intents, 515);
  EXPECT_EQ(settings.linkPeriodMs, 5000);
  EXPECT_FALSE(settings.directImageUpload);
  EXPECT_FALSE(settings.tls.insecure);
  EXPECT_EQ(settings.tls.caFile, "");
  EXPECT_EQ(settings.appSecret, "");
  EXPECT_EQ(settings.storePath, "guild-onebot.db");
  EXPECT_EQ(settings.keepDays, 7);
  EXPECT_TRUE(log.Lines().empty());
}

// Several values sit at the edge of their range, such as buffer bytes 0, buffer seconds 86400 and
// link bytes 1048576, and all are still taken without a line.
TEST(EnvironmentSettings, WellFormedValuesAreTaken) {
  testing::LogCapture log;
  const EnvironmentSettings settings = SettingsFrom({
      {"GUILD_ONEBOT_API_BASE", "http://127.0.0.1:9//"},
      {"GUILD_ONEBOT_PROFILE_BASE", "http://127.0.0.1:8/"},
      {"GUILD_ONEBOT_MODERATION_BASE", "https://moderation.example"},
      {"GUILD_ONEBOT_TOKEN_URL", "http://127.0.0.1:7/token/"},
      {"GUILD_ONEBOT_APP_SECRET", "s3cret"},
      {"GUILD_ONEBOT_ACCESS_TOKEN", "bearer-token"},
      {"GUILD_ONEBOT_INTENTS", "1073741824"},
      {"GUILD_ONEBOT_LINK_PERIOD_MS", "250"},
      {"GUILD_ONEBOT_IMAGE_UPLOAD", "direct"},
      {"GUILD_ONEBOT_INSECURE_TLS", "1"},
      {"GUILD_ONEBOT_DB", "/var/lib/bot/store.db"},
      {"GUILD_ONEBOT_KEEP_DAYS", "30"},
      {"GUILD_ONEBOT_BUFFER_BYTES", "0"},
      {"GUILD_ONEBOT_BUFFER_SECONDS", "86400"},
      {"GUILD_ONEBOT_LINK_BYTES", "1048576"},
      {"GUILD_ONEBOT_GATEWAY_FRAME_BYTES", "65536"},
      {"GUILD_ONEBOT_APP_FRAME_BYTES", "1073741824"},
      {"GUILD_ONEBOT_STALLED_SECONDS", "5"},
      {"GUILD_ONEBOT_ACTION_WORKERS", "1"},
      {"GUILD_ONEBOT_ACTION_SECONDS", "600"},
  });
  // Trailing slashes, even two, are cut from the API and profile bases.
  EXPECT_EQ(settings.apiBase, "http://127.0.0.1:9");
  EXPECT_EQ(settings.profileBase, "http://127.0.0.1:8");
  EXPECT_EQ(settings.moderationBase, "https://moderation.example");
  EXPECT_EQ(settings.tokenUrl, "http://127.0.0.1:7/token/");  // a whole address, kept as given
  EXPECT_EQ(settings.appSecret, "s3cret");
  EXPECT_EQ(settings.onebotAccessToken, "bearer-token");
  EXPECT_EQ(settings.intents, 1073741824);
  // A 250 ms link period and one action worker are in range; the fallback table gives those ranges
  // as 1 to 3600000 and 1 to 64.
  EXPECT_EQ(settings.linkPeriodMs, 250);
  EXPECT_TRUE(settings.directImageUpload);
  EXPECT_TRUE(settings.tls.insecure);
  EXPECT_EQ(settings.storePath, "/var/lib/bot/store.db");
  EXPECT_EQ(settings.keepDays, 30);
  // A zero buffer is allowed because its range starts at 0, unlike the other sizes.
  EXPECT_EQ(settings.bufferBytes, 0);
  EXPECT_EQ(settings.bufferSeconds, 86400);
  EXPECT_EQ(settings.linkBytes, 1048576);
  EXPECT_EQ(settings.gatewayFrameBytes, 65536);
  EXPECT_EQ(settings.applicationFrameBytes, 1073741824);
  EXPECT_EQ(settings.stalledSeconds, 5);
  EXPECT_EQ(settings.actionWorkers, 1);
  EXPECT_EQ(settings.actionSeconds, 600);
  EXPECT_TRUE(log.Lines().empty());
}

// Even the CA file, which must otherwise be readable, falls back to none.
TEST(EnvironmentSettings, AnEmptyValueCountsAsUnset) {
  const EnvironmentSettings settings = SettingsFrom(
      {{"GUILD_ONEBOT_API_BASE", ""}, {"GUILD_ONEBOT_INTENTS", ""}, {"GUILD_ONEBOT_CA_FILE", ""}});
  EXPECT_EQ(settings.apiBase, "https://api.sgroup.qq.com");
  EXPECT_EQ(settings.intents, 515);
  EXPECT_EQ(settings.tls.caFile, "");
}

// stops means ReadEnvironmentSettings must return nullopt; line is the only console line expected.
struct MalformedCase {
  const char* name;
  const char* value;
  bool stops;
  std::string line;
};

class MalformedSetting : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedSetting, GetsOneLineAndStopsOrFallsBack) {
  const MalformedCase& c = GetParam();
  testing::LogCapture log;
  const std::optional<EnvironmentSettings> settings =
      ReadEnvironmentSettings(LookupFrom({{c.name, c.value}}));
  EXPECT_EQ(!settings.has_value(), c.stops);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
  // When the program goes on, the settings checked here must equal those read with nothing set, so
  // one bad value leaves them all at their defaults.
  if (!settings) return;
  const EnvironmentSettings defaults = SettingsFrom({});
  EXPECT_EQ(settings->linkPeriodMs, defaults.linkPeriodMs);
  EXPECT_EQ(settings->directImageUpload, defaults.directImageUpload);
  EXPECT_EQ(settings->tls.insecure, defaults.tls.insecure);
  EXPECT_EQ(settings->bufferBytes, defaults.bufferBytes);
  EXPECT_EQ(settings->bufferSeconds, defaults.bufferSeconds);
  EXPECT_EQ(settings->linkBytes, defaults.linkBytes);
  EXPECT_EQ(settings->stalledSeconds, defaults.stalledSeconds);
}

// These expected lines show the rule: a setting the program cannot run without stops it, while a
// tuning value names its default and uses it.
const std::string kIntents =
    "GUILD_ONEBOT_INTENTS: expected the intents as a decimal number (for example 1073741824) or "
    "names joined by commas (for example guild_messages,direct_message); the program stops";
const std::string kPeriod =
    "GUILD_ONEBOT_LINK_PERIOD_MS: expected milliseconds from 1 to 3600000; 5000 is used";

const std::string kKeepDays = "GUILD_ONEBOT_KEEP_DAYS: expected days from 1 to 36500; 7 is used";
const std::string kBufferBytes =
    "GUILD_ONEBOT_BUFFER_BYTES: expected bytes from 0 to 1073741824; 8388608 is used";
const std::string kBufferSeconds =
    "GUILD_ONEBOT_BUFFER_SECONDS: expected seconds from 1 to 86400; 300 is used";

// Intents must be a decimal number in range or known names with no empty item, so "1<<30", "-1",
// an overlong number, "dm" and a trailing comma all stop the program. Numeric settings out of
// range or carrying a unit fall back. The image upload value is matched case-sensitively. Base
// addresses need an http or https scheme. A CA file must open and hold a PEM certificate, so a
// missing file, a directory and a text file without one all stop the program.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedSetting,
    ::testing::Values(
        MalformedCase{"GUILD_ONEBOT_INTENTS", "12x", true, kIntents},
        MalformedCase{"GUILD_ONEBOT_INTENTS", "-1", true, kIntents},
        MalformedCase{"GUILD_ONEBOT_INTENTS", "1<<30", true, kIntents},
        MalformedCase{"GUILD_ONEBOT_INTENTS", "99999999999999999999", true, kIntents},
        MalformedCase{"GUILD_ONEBOT_INTENTS", "guild_messages,dm", true, kIntents},
        MalformedCase{"GUILD_ONEBOT_INTENTS", "guild_messages,", true, kIntents},
        MalformedCase{"GUILD_ONEBOT_LINK_PERIOD_MS", "0", false, kPeriod},
        MalformedCase{"GUILD_ONEBOT_LINK_PERIOD_MS", "5s", false, kPeriod},
        MalformedCase{"GUILD_ONEBOT_LINK_PERIOD_MS", "3600001", false, kPeriod},
        MalformedCase{"GUILD_ONEBOT_KEEP_DAYS", "0", false, kKeepDays},
        MalformedCase{"GUILD_ONEBOT_KEEP_DAYS", "7d", false, kKeepDays},
        MalformedCase{"GUILD_ONEBOT_BUFFER_BYTES", "-1", false, kBufferBytes},
        MalformedCase{"GUILD_ONEBOT_BUFFER_BYTES", "8MiB", false, kBufferBytes},
        MalformedCase{"GUILD_ONEBOT_BUFFER_BYTES", "1073741825", false, kBufferBytes},
        MalformedCase{"GUILD_ONEBOT_BUFFER_SECONDS", "0", false, kBufferSeconds},
        MalformedCase{"GUILD_ONEBOT_LINK_BYTES", "1048575", false,
                      "GUILD_ONEBOT_LINK_BYTES: expected bytes from 1048576 to 1073741824; "
                      "33554432 is used"},
        MalformedCase{"GUILD_ONEBOT_ACTION_WORKERS", "0", false,
                      "GUILD_ONEBOT_ACTION_WORKERS: expected workers from 1 to 64; 4 is used"},
        MalformedCase{"GUILD_ONEBOT_STALLED_SECONDS", "1m", false,
                      "GUILD_ONEBOT_STALLED_SECONDS: expected seconds from 1 to 3600; 60 is used"},
        MalformedCase{"GUILD_ONEBOT_IMAGE_UPLOAD", "Direct", false,
                      "GUILD_ONEBOT_IMAGE_UPLOAD: expected \"direct\" or \"relay\"; images go "
                      "through the relay"},
        MalformedCase{"GUILD_ONEBOT_INSECURE_TLS", "yes", false,
                      "GUILD_ONEBOT_INSECURE_TLS: expected 1 (do not verify certificates) or 0; "
                      "certificates are verified"},
        MalformedCase{"GUILD_ONEBOT_API_BASE", "api.sgroup.qq.com", true,
                      "GUILD_ONEBOT_API_BASE: expected an http:// or https:// address; the "
                      "program stops"},
        MalformedCase{"GUILD_ONEBOT_TOKEN_URL", "ftp://x", true,
                      "GUILD_ONEBOT_TOKEN_URL: expected an http:// or https:// address; the "
                      "program stops"},
        MalformedCase{"GUILD_ONEBOT_CA_FILE", "/nonexistent/ca.pem", true,
                      "GUILD_ONEBOT_CA_FILE: expected a readable PEM file, cannot read "
                      "\"/nonexistent/ca.pem\": No such file or directory; the program stops"},
        MalformedCase{"GUILD_ONEBOT_CA_FILE", "/", true,
                      "GUILD_ONEBOT_CA_FILE: expected a readable PEM file, cannot read \"/\": Is a "
                      "directory; the program stops"},
        MalformedCase{"GUILD_ONEBOT_CA_FILE", "/etc/passwd", true,
                      "GUILD_ONEBOT_CA_FILE: expected a readable PEM file, cannot read "
                      "\"/etc/passwd\": it holds no PEM certificate; the program stops"}));

// The process id keeps the file name apart from other runs. A single BEGIN CERTIFICATE line is
// enough to count as PEM, and the file is removed once read, before the check.
TEST(EnvironmentSettings, AReadableCaFileIsKept) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("settings_test_ca_" + std::to_string(getpid()));
  std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n";
  const EnvironmentSettings settings = SettingsFrom({{"GUILD_ONEBOT_CA_FILE", path.string()}});
  std::filesystem::remove(path);
  EXPECT_EQ(settings.tls.caFile, path.string());
}

// The bits of the names are OR-ed with each other and with numbers, so "guilds,512" gives 513;
// spaces around names are skipped.
TEST(EnvironmentSettings, IntentsAreReadByNameAsWellAsByNumber) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1073741824", 1LL << 30},
      {"guild_messages,direct_message", (1 << 9) | (1 << 12)},
      {"guilds, guild_members ,public_guild_messages,group_and_c2c",
       1 | 2 | (1LL << 30) | (1 << 25)},
      {"guilds,512", 1 | 512},
  };
  for (const auto& [text, intents] : cases) {
    EXPECT_EQ(SettingsFrom({{"GUILD_ONEBOT_INTENTS", text}}).intents, intents) << text;
  }
}

// Every case adds an app secret, which a webhook needs. Without GUILD_ONEBOT_WEBHOOK_PATH the path
// is "/qqbot"; an IPv6 host loses its brackets, and port 0 is accepted.
TEST(EnvironmentSettings, AWebhookAddressIsReadWithItsPathAndFiles) {
  struct Case {
    Variables variables;
    std::string host;
    std::uint16_t port;
    std::string path;
  };
  const Case cases[] = {
      {{{"GUILD_ONEBOT_WEBHOOK", "0.0.0.0:8080"}}, "0.0.0.0", 8080, "/qqbot"},
      {{{"GUILD_ONEBOT_WEBHOOK", "[::1]:0"}, {"GUILD_ONEBOT_WEBHOOK_PATH", "/bot/cb"}},
       "::1",
       0,
       "/bot/cb"},
      {{{"GUILD_ONEBOT_WEBHOOK", "localhost:65535"}}, "localhost", 65535, "/qqbot"},
  };
  for (const Case& c : cases) {
    Variables variables = c.variables;
    variables["GUILD_ONEBOT_APP_SECRET"] = "s";
    const EnvironmentSettings settings = SettingsFrom(variables);
    ASSERT_TRUE(settings.webhook) << c.host;
    EXPECT_EQ(settings.webhook->host, c.host);
    EXPECT_EQ(settings.webhook->port, c.port);
    EXPECT_EQ(settings.webhook->path, c.path);
  }
  EXPECT_FALSE(SettingsFrom({}).webhook);
}

TEST(EnvironmentSettings, AWebhookThatCannotWorkStopsTheProgramWithOneLine) {
  struct Case {
    Variables variables;
    std::string line;
  };
  const std::string address =
      "GUILD_ONEBOT_WEBHOOK: expected HOST:PORT to receive callbacks at (for example "
      "127.0.0.1:8080); the program stops";
  // A webhook address needs a host, a port from 0 to 65535 and a closed bracket. A path must start
  // with '/', and a certificate needs its key.
  const Case cases[] = {
      {{{"GUILD_ONEBOT_WEBHOOK", "8080"}}, address},
      {{{"GUILD_ONEBOT_WEBHOOK", ":8080"}}, address},
      {{{"GUILD_ONEBOT_WEBHOOK", "0.0.0.0:65536"}}, address},
      {{{"GUILD_ONEBOT_WEBHOOK", "0.0.0.0:"}}, address},
      {{{"GUILD_ONEBOT_WEBHOOK", "[::1:80"}}, address},
      {{{"GUILD_ONEBOT_WEBHOOK_PATH", "qqbot"}},
       "GUILD_ONEBOT_WEBHOOK_PATH: expected a path "
       "beginning with /; the program stops"},
      {{{"GUILD_ONEBOT_WEBHOOK_CERT", "/c.pem"}},
       "GUILD_ONEBOT_WEBHOOK_CERT: expected together with GUILD_ONEBOT_WEBHOOK_KEY (a PEM "
       "certificate and its key); the program stops"},
  };
  for (const Case& c : cases) {
    Variables variables = c.variables;
    // emplace leaves a case's own GUILD_ONEBOT_WEBHOOK untouched and adds a valid one otherwise,
    // so each case fails only for its own variable.
    variables.emplace("GUILD_ONEBOT_WEBHOOK", "127.0.0.1:8080");
    variables["GUILD_ONEBOT_APP_SECRET"] = "s";
    testing::LogCapture log;
    EXPECT_FALSE(ReadEnvironmentSettings(LookupFrom(variables))) << c.line;
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
  }
  // The same valid address without an app secret also stops the program.
  testing::LogCapture log;
  EXPECT_FALSE(ReadEnvironmentSettings(LookupFrom({{"GUILD_ONEBOT_WEBHOOK", "127.0.0.1:8080"}})));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "GUILD_ONEBOT_WEBHOOK: needs GUILD_ONEBOT_APP_SECRET: the callbacks "
                             "are signed with a key made from it; the program stops"});
}

// The bad intents give the one line, and neither secret may appear in it or in any other line.
TEST(EnvironmentSettings, ASecretNeverReachesTheConsole) {
  testing::LogCapture log;
  ReadEnvironmentSettings(LookupFrom({{"GUILD_ONEBOT_APP_SECRET", "s3cret"},
                                      {"GUILD_ONEBOT_ACCESS_TOKEN", "t0ken"},
                                      {"GUILD_ONEBOT_INTENTS", "bad"}}));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("t0ken"), std::string::npos) << line;
  }
  EXPECT_EQ(log.Lines().size(), 1u);
}

}  // namespace
}  // namespace guild
