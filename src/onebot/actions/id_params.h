#pragma once
// In numeric-id mode the application names everything by the numbers the store gave it.
// Before an action is carried out, every parameter that names an id is turned back into
// the platform's own id, so nothing downstream sees a number; a number that no id has stops
// the action before any request is made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_document.h"
#include "state/store.h"

namespace guild {

// The store number a parameter holds: a JSON integer, or a string of decimal digits.
// nullopt when the parameter holds something else (a platform id given as it is, "all").
// A negative, zero or oversized number gives 0, which no id has.
std::optional<std::int64_t> NumberInParam(const JsonDocument& request, std::string_view path);

// Sets `path` to a platform id in the link's form: the store's number for it in numeric-id
// mode, else the id's own text.
void SetIdMember(JsonDocument& document, std::string_view path, IdKind kind,
                 const std::string& platformId, Store& store, bool numeric);

// A parameter as the request wrote it: a number's literal, a string's text.
std::string ParamAsGiven(const JsonDocument& request, std::string_view path);

// Rewrites params.group_id, user_id, guild_id and channel_id, and the qq of at codes and
// segments and the id of reply codes and segments in params.message. Returns the reason
// when a number is unknown (naming the parameter); the request is then half rewritten and
// must not be carried out.
std::optional<std::string> ToPlatformIds(JsonDocument& request, Store& store);

}  // namespace guild
