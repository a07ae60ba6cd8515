/*
 * Hides credentials in header values before they are logged. MaskHeaderValue selects the two
 * authorization headers by name and passes them to MaskAuthorization, which keeps any leading
 * spaces and the scheme and replaces the credential with "***".
 */
#include "core/secret_mask.h"

#include "util/text.h"

namespace guild {
namespace {

constexpr std::string_view kMask = "***";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string MaskAuthorization(std::string_view value) {
  if (value.empty()) return "";
  const std::size_t schemeStart = value.find_first_not_of(' ');
  // A value made only of spaces is returned unchanged.
  if (schemeStart == std::string_view::npos) return std::string(value);
  const std::size_t schemeEnd = value.find(' ', schemeStart);
  // A single word with no space after it counts as a bare credential, so the whole value becomes
  // "***".
  if (schemeEnd == std::string_view::npos) return std::string(kMask);
  const std::size_t credential = value.find_first_not_of(' ', schemeEnd);
  std::string masked(
      value.substr(0, credential == std::string_view::npos ? value.size() : credential));
  // "Bot   " with nothing after the spaces is returned as it is, without a mask.
  if (credential == std::string_view::npos) return masked;
  // The guild's "appid.token": the app id is public, the token is not.
  std::size_t digits = credential;
  while (digits < value.size() && IsDigit(value[digits])) ++digits;
  // Leading digits survive only when a '.' follows them: "Bot 12345" gives "Bot ***", while "Bot
  // 12.x" gives "Bot 12***".
  if (digits > credential && digits < value.size() && value[digits] == '.') {
    masked.append(value.substr(credential, digits - credential));
  }
  masked.append(kMask);
  return masked;
}

std::string MaskHeaderValue(std::string_view name, std::string_view value) {
  if (EqualsIgnoreCase(name, "Authorization") || EqualsIgnoreCase(name, "Proxy-Authorization")) {
    return MaskAuthorization(value);
  }
  return std::string(value);
}

}  // namespace guild
