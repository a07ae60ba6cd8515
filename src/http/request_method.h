#pragma once
// The request methods every request routine takes, and the numbered tables some callers and
// tests still speak in.

#include <optional>
#include <string_view>

namespace guild {

enum class HttpMethod { kGet, kPost, kHead, kPut, kOptions, kDelete, kTrace, kConnect, kPatch };

// "GET", "POST", ...; GET for a value outside the enum.
std::string_view MethodName(HttpMethod method);

// The general table: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT;
// any other index GET.
HttpMethod MethodFromIndex(int index);

// The table of WebRequestXmlHttp: 0 GET, 1 POST, 2 PUT, 3 OPTIONS, 4 DELETE, 5 PATCH;
// nullopt for any other index.
std::optional<HttpMethod> XmlHttpMethodFromIndex(int index);

}  // namespace guild
