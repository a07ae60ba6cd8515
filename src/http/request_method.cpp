/*
 * Maps HttpMethod values to their wire names, and maps the numbered method tables back to
 * HttpMethod.
 */
#include "http/request_method.h"

#include <array>

namespace guild {

std::string_view MethodName(HttpMethod method) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT", "PATCH"};
  const auto at = static_cast<std::size_t>(method);
  // Indexes by the enum's underlying value, so the array must list names in the enum's declaration
  // order.
  return at < kNames.size() ? kNames[at] : "GET";
}

HttpMethod MethodFromIndex(int index) {
  // This table has eight entries and no PATCH, so no index yields kPatch here.
  static constexpr std::array<HttpMethod, 8> kTable = {
      HttpMethod::kGet,     HttpMethod::kPost,   HttpMethod::kHead,  HttpMethod::kPut,
      HttpMethod::kOptions, HttpMethod::kDelete, HttpMethod::kTrace, HttpMethod::kConnect};
  return index >= 0 && index < static_cast<int>(kTable.size()) ? kTable[index] : HttpMethod::kGet;
}

std::optional<HttpMethod> XmlHttpMethodFromIndex(int index) {
  static constexpr std::array<HttpMethod, 6> kTable = {HttpMethod::kGet,    HttpMethod::kPost,
                                                       HttpMethod::kPut,    HttpMethod::kOptions,
                                                       HttpMethod::kDelete, HttpMethod::kPatch};
  // Unlike MethodFromIndex, an out-of-range index yields no method instead of falling back to GET.
  if (index < 0 || index >= static_cast<int>(kTable.size())) return std::nullopt;
  return kTable[index];
}

}  // namespace guild
