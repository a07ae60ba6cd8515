/*
 * Reads the bodies bots POST, as the simulated platform would. ParseClientJson rewrites "\n"
 * escapes before parsing and accepts only a top-level object. ObjectFields flattens that object
 * into (name, text) pairs. ReadMessageBody chooses multipart when the Content-Type carries a
 * boundary and JSON otherwise, and then reads message_reference the same way for both. HasMessage
 * and ErrorCodeOf read the filled PostRecord and a reply body.
 */
#include "sim/post_body.h"

#include <algorithm>

#include "json/json_document.h"
#include "sim/multipart.h"

namespace guild::sim {
namespace {

// A member name as a path segment of JsonDocument, whose path grammar gives '.', '[', ']'
// and backslash a meaning.
std::string PathName(std::string_view name) {
  // Escaping keeps a member such as "a.b" from being read as member b of a; "a.b" becomes "a\.b".
  std::string path;
  for (char c : name) {
    if (c == '.' || c == '[' || c == ']' || c == '\\') path += '\\';
    path += c;
  }
  return path;
}

}  // namespace

bool ParseClientJson(std::string_view text, JsonDocument& doc) {
  // The document reads a "\n" escape as CR LF, so the escape is rewritten to \u000a first.
  std::string normalised;
  normalised.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Any escape other than \n is copied as a whole pair, so an escaped quote (\") never ends the
    // string and "\\n" stays a backslash followed by a letter n.
    if (inString && c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'n') {
        normalised += "\\u000a";
      } else {
        normalised += c;
        normalised += text[i + 1];
      }
      ++i;
      continue;
    }
    // Only quotes outside escape pairs reach this line, so inString tracks real string boundaries
    // and a backslash-n outside strings is left alone.
    if (c == '"') inString = !inString;
    normalised += c;
  }
  // A well-formed array or number still returns false, because only an object is accepted.
  return doc.Parse(normalised, true) && doc.TypeOf() == JsonKind::kObject;
}

std::vector<std::pair<std::string, std::string>> ObjectFields(const JsonDocument& doc) {
  std::vector<std::string> keys;
  doc.GetKeys({}, keys);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& key : keys) {
    // Each key is escaped before it is used as a path, or a key containing '.', '[' or ']' would
    // look up the wrong value.
    const std::string path = PathName(key);
    // Strings are unwrapped and other values keep their JSON text: {"s":"x","n":5} gives ("s","x")
    // and ("n","5").
    fields.emplace_back(
        key, doc.TypeOf(path) == JsonKind::kString ? doc.GetText(path) : doc.ToText(path));
  }
  return fields;
}

bool ReadMessageBody(const RecordedRequest& request, PostRecord& post) {
  post.contentType = request.Header("Content-Type").value_or("");
  post.rawBody = request.body;
  bool parsed = false;
  // When a boundary is present, JSON is not tried: a multipart body that fails to parse leaves
  // parsed false and fields empty.
  if (const auto boundary = MultipartBoundary(post.contentType)) {
    if (auto parts = ParseMultipart(request.body, *boundary)) {
      parsed = true;
      post.parts = std::move(*parts);
      for (const auto& part : post.parts) {
        // Parts that carry a filename stay only in parts, so a file's bytes never appear as a
        // field.
        if (part.filename.empty()) post.fields.emplace_back(part.name, part.bytes);
      }
    }
  } else if (JsonDocument doc; ParseClientJson(request.body, doc)) {
    parsed = true;
    post.fields = ObjectFields(doc);
  }
  // A multipart body carries the reference as a field of JSON text, so both kinds read alike.
  if (JsonDocument reference; reference.Parse(post.Field("message_reference").value_or(""), true)) {
    post.referenceId = reference.GetText("message_id");
  }
  return parsed;
}

bool HasMessage(const PostRecord& post) {
  const auto filled = [&](std::string_view name) { return !post.Field(name).value_or("").empty(); };
  const bool hasFile = std::any_of(post.parts.begin(), post.parts.end(),
                                   [](const FormPart& part) { return !part.filename.empty(); });
  // Content and image count only when non-empty, but markdown, ark and embed count as soon as they
  // are present.
  return filled("content") || filled("image") || hasFile || post.Field("markdown") ||
         post.Field("ark") || post.Field("embed");
}

int ErrorCodeOf(std::string_view body) {
  JsonDocument doc;
  // Unparseable bodies and a missing or non-integer "code" both give 0.
  if (!doc.Parse(body) || doc.TypeOf("code") != JsonKind::kInteger) return 0;
  return static_cast<int>(doc.GetLong("code"));
}

}  // namespace guild::sim
