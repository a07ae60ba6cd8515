/*
 * Tests that credential masking keeps only the scheme word and, for "Bot", an app id that ends at
 * a dot, replacing the rest with "***".
 */
#include "core/secret_mask.h"

#include <gtest/gtest.h>

namespace guild {
namespace {

struct MaskCase {
  std::string value;
  std::string masked;
};

class MaskAuthorizationTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskAuthorizationTest, KeepsSchemeAndAppIdOnly) {
  EXPECT_EQ(MaskAuthorization(GetParam().value), GetParam().masked);
}

// Digits without a dot are masked, and a value without a space loses everything. "Bot " with
// nothing after it, like "", is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskAuthorizationTest,
    ::testing::Values(MaskCase{"Bot 102003.abcdefTOKEN", "Bot 102003***"},
                      MaskCase{"Bearer abcdef", "Bearer ***"},
                      MaskCase{"Bearer eyJhbGc.eyJzdWIi.sig", "Bearer ***"},  // not an app id
                      MaskCase{"Basic dXNlcjpwdw==", "Basic ***"},
                      MaskCase{"Bot 1234567890", "Bot ***"},  // digits alone may be the secret
                      MaskCase{"sometoken", "***"}, MaskCase{"Bot", "***"},
                      MaskCase{"Bot ", "Bot "}, MaskCase{"", ""}));

// Header names match in any case, and other headers pass through unchanged.
TEST(MaskHeaderValue, MasksOnlyCredentialHeaders) {
  EXPECT_EQ(MaskHeaderValue("authorization", "Bot 1.t"), "Bot 1***");
  EXPECT_EQ(MaskHeaderValue("Proxy-Authorization", "Basic eA=="), "Basic ***");
  EXPECT_EQ(MaskHeaderValue("Content-Type", "application/json"), "application/json");
}

}  // namespace
}  // namespace guild
