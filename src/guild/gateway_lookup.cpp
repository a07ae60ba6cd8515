/*
 * Runs the gateway lookup through the general web request and hands back the completed header text
 * through `headers`.
 */
#include "guild/gateway_lookup.h"

#include "http/web_request_inet.h"

namespace guild {

std::string LookUpGateway(const TlsSettings& tls, const std::string& url, std::string& headers) {
  WebRequestInetResult answer = WebRequestInet({.url = url, .extraHeaders = headers, .tls = tls});
  headers = std::move(answer.extraHeaders);
  return answer.bytes;
}

}  // namespace guild
