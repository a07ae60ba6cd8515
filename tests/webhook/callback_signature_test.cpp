/*
 * Tests CallbackSignature. It checks signing a timestamp and body into a 128-digit hex signature
 * against the platform's published example, and how strict verification is. It also checks how
 * SeedOf stretches or cuts the secret to 32 bytes, and that an empty secret disables both signing
 * and verifying.
 */
#include "webhook/callback_signature.h"

#include <gtest/gtest.h>

namespace guild {
namespace {

// The platform's published example of an address validation.
constexpr std::string_view kSecret = "DG5b3D7t7Q6MTUgQ";
constexpr std::string_view kPlainToken = "Arq0D5A61EgUu4OxUvOp";
constexpr std::string_view kEventTs = "1725442341";
// 128 hex digits, so 64 bytes of signature.
constexpr std::string_view kPublished =
    "87befc99c42c651b3aac0278e71ada338433ae26fcb24307bdc5ad38c1adc2d0"
    "1bcfcadc0842edac85e85205028a1132afe09280305f13aa6909ffc2d652c706";

TEST(CallbackSignatureTest, SignsThePublishedValidationExample) {
  const CallbackSignature signature(kSecret);
  EXPECT_EQ(signature.SignHex(kEventTs, kPlainToken), kPublished);
  EXPECT_TRUE(signature.Verify(kEventTs, kPlainToken, kPublished));
}

// The secret is repeated and cut at 32 bytes. Ten characters give three copies plus "ab", forty
// are cut to thirty-two, and an empty secret stays empty.
TEST(CallbackSignatureTest, SeedRepeatsTheSecretTo32Bytes) {
  EXPECT_EQ(SeedOf("DG5b3D7t7Q6MTUgQ"), "DG5b3D7t7Q6MTUgQDG5b3D7t7Q6MTUgQ");
  EXPECT_EQ(SeedOf("abcdefghij"), "abcdefghijabcdefghijabcdefghijab");
  EXPECT_EQ(SeedOf(std::string(40, 'x')), std::string(32, 'x'));
  EXPECT_EQ(SeedOf(""), "");
}

TEST(CallbackSignatureTest, RefusesAnythingButTheExactSignature) {
  const CallbackSignature signature(kSecret);
  const std::string good = signature.SignHex("1700000000", R"({"op":0})");
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Hex digits compare without regard to case.
  EXPECT_TRUE(signature.Verify("1700000000", R"({"op":0})", upper));

  std::string flipped = good;
  // Changes digit 10 whether it was '0' or not, so exactly one digit differs.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string_view timestamp;
    std::string_view body;
    std::string signatureHex;
  };
  // "cut short" drops the last two hex digits (126 of 128). "not hex" has the right length but no
  // valid digits.
  const Case cases[] = {
      {"another body", "1700000000", R"({"op":1})", good},
      {"another timestamp", "1700000001", R"({"op":0})", good},
      {"one bit changed", "1700000000", R"({"op":0})", flipped},
      {"cut short", "1700000000", R"({"op":0})", good.substr(0, 126)},
      {"not hex", "1700000000", R"({"op":0})", std::string(128, 'z')},
      {"empty", "1700000000", R"({"op":0})", ""},
      {"another secret's", "1700000000", R"({"op":0})",
       CallbackSignature("another").SignHex("1700000000", R"({"op":0})")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(signature.Verify(c.timestamp, c.body, c.signatureHex)) << c.what;
  }
}

// Even a well-formed 128-digit signature is refused when there is no secret.
TEST(CallbackSignatureTest, NoSecretSignsAndVerifiesNothing) {
  const CallbackSignature none("");
  EXPECT_EQ(none.SignHex("1", "x"), "");
  EXPECT_FALSE(none.Verify("1", "x", std::string(128, '0')));
}

}  // namespace
}  // namespace guild
