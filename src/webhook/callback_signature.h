#pragma once
// The Ed25519 signature of the platform's HTTP callbacks. The key is derived from the bot
// secret alone (repeated to 32 bytes, the seed), so the bot and the platform share it without
// an exchange; a signature covers the timestamp header's text followed by the raw body.

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace guild {

class CallbackSignature {
 public:
  // An empty secret gives a key that signs nothing and verifies nothing.
  explicit CallbackSignature(std::string_view secret);
  ~CallbackSignature();
  CallbackSignature(const CallbackSignature&) = delete;
  CallbackSignature& operator=(const CallbackSignature&) = delete;

  // The 64-byte signature of timestamp + body in lowercase hex; "" when there is no key.
  std::string SignHex(std::string_view timestamp, std::string_view body) const;
  // True when `signatureHex` (either case) is a valid signature of timestamp + body.
  bool Verify(std::string_view timestamp, std::string_view body,
              std::string_view signatureHex) const;

 private:
  struct KeyFree {
    void operator()(evp_pkey_st* key) const;
  };
  std::unique_ptr<evp_pkey_st, KeyFree> key_;
};

// The seed the key is made from: `secret` repeated until 32 bytes, cut to 32.
std::string SeedOf(std::string_view secret);

}  // namespace guild
