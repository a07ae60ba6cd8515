/*
 * Turns the bodies of control requests into typed values and the simulator's records into JSON
 * text. Each Parse function answers nullopt when the body lacks the expected shape, which the
 * control handler turns into a 400 reply. The Json functions write one object per record, in the
 * records' order, inside a single array.
 */
#include "sim/control_api.h"

#include "json/json_document.h"
#include "sim/platform_json.h"

namespace guild::sim {

std::optional<InjectedMessage> ParseInjectRequest(std::string_view body) {
  JsonDocument doc;
  if (!doc.Parse(body, true) || doc.TypeOf() != JsonKind::kObject) return std::nullopt;
  InjectedMessage message;
  // Copies a member only when it exists, so an absent one keeps the InjectedMessage default rather
  // than being overwritten.
  const auto text = [&](const char* path, std::string& out) {
    if (doc.Exists(path)) out = doc.GetText(path);
  };
  text("event_type", message.eventType);
  text("channel_id", message.channelId);
  text("guild_id", message.guildId);
  text("author_id", message.authorId);
  text("author_name", message.authorName);
  text("avatar", message.avatar);
  text("content", message.content);
  text("message_id", message.messageId);
  text("group_openid", message.groupOpenid);
  text("src_guild_id", message.srcGuildId);
  // A missing or non-array "attachments" gives no attachments rather than a failure.
  const std::size_t count =
      doc.TypeOf("attachments") == JsonKind::kArray ? doc.CountOf("attachments") : 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The prefix of one element's paths: for the second element "attachments[1].", giving
    // "attachments[1].content_type" and so on.
    const std::string at = "attachments[" + std::to_string(i) + "].";
    SimAttachment attachment;
    text((at + "content_type").c_str(), attachment.contentType);
    text((at + "filename").c_str(), attachment.filename);
    text((at + "id").c_str(), attachment.id);
    text((at + "url").c_str(), attachment.url);
    // Numeric members are read only when present, leaving the SimAttachment defaults otherwise.
    if (doc.Exists(at + "height")) attachment.height = doc.GetInt(at + "height");
    if (doc.Exists(at + "width")) attachment.width = doc.GetInt(at + "width");
    if (doc.Exists(at + "size")) attachment.size = doc.GetLong(at + "size");
    message.attachments.push_back(std::move(attachment));
  }
  return message;
}

std::optional<std::uint16_t> ParseCloseRequest(std::string_view body) {
  // An empty or whitespace-only body asks for the normal close code, 1000.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return 1000;
  JsonDocument doc;
  // The code must be a JSON integer: {"code":"4000"} gives nullopt, as does a body without "code".
  if (!doc.Parse(body) || doc.TypeOf("code") != JsonKind::kInteger) return std::nullopt;
  const std::int64_t code = doc.GetLong("code");
  // The range also keeps the cast exact: every code from 1000 to 4999 fits in 16 bits, and
  // {"code":70000} is refused here instead of wrapping.
  if (code < 1000 || code > 4999) return std::nullopt;
  return static_cast<std::uint16_t>(code);
}

std::optional<bool> ParseFlagRequest(std::string_view body, std::string_view name,
                                     std::optional<bool> whenEmpty) {
  // `whenEmpty` may itself be nullopt, which makes an empty body an error; the heartbeat-acks
  // route uses it that way.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return whenEmpty;
  JsonDocument doc;
  // Only a JSON boolean counts: {"on":1} or {"on":"true"} gives nullopt.
  if (!doc.Parse(body) || doc.TypeOf(name) != JsonKind::kBoolean) return std::nullopt;
  return doc.GetBool(name);
}

std::string PostsJson(const std::vector<PostRecord>& posts) {
  std::vector<std::string> items;
  for (const auto& post : posts) {
    JsonObjectWriter fields;
    // Every field value is written as a JSON string, in the fields' order.
    for (const auto& [name, value] : post.fields) fields.String(name, value);
    std::vector<std::string> parts;
    for (const auto& part : post.parts) {
      // A part reports only its byte count as "size"; its bytes never appear in the text.
      parts.push_back(JsonObjectWriter()
                          .String("name", part.name)
                          .String("filename", part.filename)
                          .String("content_type", part.contentType)
                          .Integer("size", static_cast<std::int64_t>(part.bytes.size()))
                          .Finish());
    }
    // Raw inserts text that is already JSON, so "fields" nests as an object and "parts" as an
    // array instead of quoted strings.
    items.push_back(JsonObjectWriter()
                        .String("scene", post.scene)
                        .String("target", post.target)
                        .String("path", post.path)
                        .String("channel_id", post.channelId)
                        .String("guild_id", post.guildId)
                        .Integer("status", post.status)
                        .Integer("error_code", post.errorCode)
                        .String("message_id", post.messageId)
                        .String("reference_id", post.referenceId)
                        .String("content_type", post.contentType)
                        .Raw("fields", fields.Finish())
                        .Raw("parts", JsonArray(parts))
                        .String("body", post.rawBody)
                        .Finish());
  }
  return JsonArray(items);
}

std::string UploadsJson(const std::vector<UploadRecord>& uploads) {
  std::vector<std::string> items;
  for (const auto& upload : uploads) {
    // The file data appears only as its byte count, "file_data_bytes", never as content.
    items.push_back(JsonObjectWriter()
                        .String("scene", upload.scene)
                        .String("target", upload.target)
                        .Integer("file_type", upload.fileType)
                        .String("url", upload.url)
                        .Integer("file_data_bytes", static_cast<std::int64_t>(upload.fileDataBytes))
                        .Bool("srv_send_msg", upload.srvSendMsg)
                        .Integer("status", upload.status)
                        .Integer("error_code", upload.errorCode)
                        .String("file_info", upload.fileInfo)
                        .String("body", upload.rawBody)
                        .Finish());
  }
  return JsonArray(items);
}

std::string DeletionsJson(const std::vector<DeleteRecord>& deletions) {
  std::vector<std::string> items;
  for (const auto& deletion : deletions) {
    // One object per deletion, with the query text passed on as a string.
    items.push_back(JsonObjectWriter()
                        .String("channel_id", deletion.channelId)
                        .String("message_id", deletion.messageId)
                        .String("query", deletion.query)
                        .Integer("status", deletion.status)
                        .Finish());
  }
  return JsonArray(items);
}

}  // namespace guild::sim
