/*
 * Signs and verifies callback bodies with Ed25519 through OpenSSL's EVP interface. The constructor
 * builds the private key from SeedOf(secret). SignHex and Verify each join the timestamp and body
 * into one message and use a fresh digest context per call, freed by ContextFree on every return.
 */
#include "webhook/callback_signature.h"

#include <openssl/evp.h>

#include <array>
#include <optional>

#include "util/text.h"

namespace guild {
namespace {

// Ed25519's raw private key and signature sizes.
constexpr std::size_t kSeedBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Exactly 128 hex digits give 64 bytes, with the pair "0a" giving 10. Any other length or a
// non-hex digit gives nullopt.
std::optional<std::array<unsigned char, kSignatureBytes>> SignatureBytes(std::string_view hex) {
  if (hex.size() != 2 * kSignatureBytes) return std::nullopt;
  std::array<unsigned char, kSignatureBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return bytes;
}

// Ed25519 signs the message in one piece, so the two parts are joined first.
std::string Signed(std::string_view timestamp, std::string_view body) {
  std::string message;
  message.reserve(timestamp.size() + body.size());
  message.append(timestamp).append(body);
  return message;
}

}  // namespace

// An empty secret returns at once, since appending it would never reach 32 bytes.
std::string SeedOf(std::string_view secret) {
  std::string seed;
  if (secret.empty()) return seed;
  while (seed.size() < kSeedBytes) seed.append(secret);
  // The secret "abc" is appended 11 times, which gives 33 bytes, then cut to 32.
  seed.resize(kSeedBytes);
  return seed;
}

void CallbackSignature::KeyFree::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

CallbackSignature::CallbackSignature(std::string_view secret) {
  if (secret.empty()) return;
  const std::string seed = SeedOf(secret);
  // If OpenSSL refuses the key, key_ stays null, SignHex returns "" and Verify returns false.
  key_.reset(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
}

CallbackSignature::~CallbackSignature() = default;

std::string CallbackSignature::SignHex(std::string_view timestamp, std::string_view body) const {
  if (!key_) return "";
  const Context context(EVP_MD_CTX_new());
  const std::string message = Signed(timestamp, body);
  std::array<unsigned char, kSignatureBytes> signature{};
  std::size_t length = signature.size();
  // Ed25519 takes no digest and signs in one shot, hence the null digest and EVP_DigestSign rather
  // than update calls.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return "";
  }
  // Lowercase hex, high nibble first.
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[signature[i] >> 4];
    hex += kDigits[signature[i] & 0xF];
  }
  return hex;
}

bool CallbackSignature::Verify(std::string_view timestamp, std::string_view body,
                               std::string_view signatureHex) const {
  // Malformed hex is rejected before any key or context work.
  const auto signature = SignatureBytes(signatureHex);
  if (!key_ || !signature) return false;
  const Context context(EVP_MD_CTX_new());
  const std::string message = Signed(timestamp, body);
  return context &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace guild
