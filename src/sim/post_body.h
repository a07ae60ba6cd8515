#pragma once
// Reading the bodies bots POST: JSON as the platform reads it, and message bodies that come
// as JSON or multipart. Pure functions; any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/sim_types.h"

namespace guild {
class JsonDocument;
}

namespace guild::sim {

// Parses a client's JSON object with \u escapes decoded and "\n" read as LF (as the platform
// reads it). False when the text is not a JSON object.
bool ParseClientJson(std::string_view text, JsonDocument& doc);

// Each member of the object as (name, text): a string's text, otherwise the value's JSON.
std::vector<std::pair<std::string, std::string>> ObjectFields(const JsonDocument& doc);

// Fills contentType, rawBody, fields, parts and referenceId of `post` from a JSON or
// multipart message body. False when the body is neither.
bool ReadMessageBody(const RecordedRequest& request, PostRecord& post);

// True when a guild or DM post carries something to show: content, an image, a file,
// markdown, ark or embed.
bool HasMessage(const PostRecord& post);

// "code" of an error body; 0 when there is none.
int ErrorCodeOf(std::string_view body);

}  // namespace guild::sim
