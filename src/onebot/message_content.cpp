#include "onebot/message_content.h"

#include <array>

#include "core/text_to_int.h"
#include "json/json_builder.h"
#include "util/text.h"
#include "util/unicode.h"

namespace guild {
namespace {

// The platform writes "<", ">" and "&" as \u escapes, which are kept as text when parsed:
// mentions are found in that form and the rest is decoded afterwards.
constexpr std::string_view kMentionStart = "\\u003c@!";

// What a text kept in the platform's escaped form stands for: the escapes decoded and
// every line break (CR LF, or CR alone) as "\n". Control characters the JSON writer would
// put out raw, making the event invalid JSON, become U+FFFD.
std::string DecodedText(std::string_view escaped) {
  const std::string decoded = DecodeUnicodeEscapes(escaped);
  std::string out;
  out.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char c = decoded[i];
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\b' && c != '\t' && c != '\n' &&
               c != '\f') {
      AppendUtf8(out, 0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<ReceivedAttachment> ReadAttachments(const JsonDocument& payload) {
  std::vector<ReceivedAttachment> attachments;
  const std::size_t count = payload.CountOf("d.attachments");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string at = "d.attachments[" + std::to_string(i) + "].";
    attachments.push_back({ReadText(payload, at + "content_type"),
                           ReadText(payload, at + "filename"), ReadText(payload, at + "url")});
  }
  return attachments;
}

// `cleaned` is the content after the mention rewriting, with every typed bracket still
// escaped, so each "[@" left begins the rewriting's own "[@id] ".
std::vector<MessagePiece> SplitAtMentions(std::string_view cleaned) {
  std::vector<MessagePiece> pieces;
  std::size_t pos = 0;
  while (pos < cleaned.size()) {
    const std::size_t open = cleaned.find("[@", pos);
    const std::size_t close = open == std::string_view::npos ? open : cleaned.find("] ", open);
    if (close == std::string_view::npos) {
      pieces.push_back({false, DecodedText(cleaned.substr(pos))});
      break;
    }
    if (open > pos) pieces.push_back({false, DecodedText(cleaned.substr(pos, open - pos))});
    pieces.push_back({true, DecodedText(cleaned.substr(open + 2, close - open - 2))});
    pos = close + 2;
  }
  return pieces;
}

bool IsImageType(const std::string& contentType) {
  static constexpr std::array<std::string_view, 4> kImageTypes = {"image/jpeg", "image/png",
                                                                  "image/gif", "image/jpg"};
  for (std::string_view type : kImageTypes) {
    if (contentType == type) return true;
  }
  return false;
}

// "[@" + id + "] " for every escaped mention followed by `endMarker`. A piece that spans
// into the next mention is no id and is left alone.
void RewriteMentions(std::string& content, std::string_view endMarker) {
  std::vector<std::string> ids;
  ExtractAllBetween(content, kMentionStart, endMarker, ids);
  for (const std::string& id : ids) {
    if (id.find("\\u003c") != std::string::npos || id.find("\\u003e") != std::string::npos) {
      continue;
    }
    ReplaceAll(content, std::string(kMentionStart) + id + std::string(endMarker), "[@" + id + "] ");
  }
}

std::string ImageMarker(const ReceivedAttachment& image) {
  return "{" + image.url + "}.jpg";
}

std::string SegmentFileName(std::string fileName) {
  for (std::string_view drop : {"{", "}", ".png", ".jpg", ".gif", "-"}) {
    ReplaceAll(fileName, drop, "");
  }
  return fileName + ".image";
}

// The platform sends attachment URLs without a scheme; one that has a scheme keeps it.
std::string WithScheme(const std::string& url) {
  return url.find("://") == std::string::npos ? "http://" + url : url;
}

// OneBot's CQ escaping, applied once to text as typed; a code's parameter also escapes ",".
std::string CqEscape(std::string_view text, bool parameter = false) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '[':
        out += "&#91;";
        break;
      case ']':
        out += "&#93;";
        break;
      case ',':
        out += parameter ? "&#44;" : ",";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

enum class MentionForm { kPlain, kCqText, kAtCode };

// The message as one text. The mention markup is the translation's own and stays unescaped;
// in the CQ forms everything typed is escaped.
std::string Rendered(const std::vector<MessagePiece>& pieces, MentionForm form) {
  std::string out;
  for (const MessagePiece& piece : pieces) {
    if (!piece.mention) {
      out += form == MentionForm::kPlain ? piece.text : CqEscape(piece.text);
    } else if (form == MentionForm::kAtCode) {
      out += "[CQ:at,qq=" + CqEscape(piece.text, true) + "] ";
    } else {
      out += "[@" + (form == MentionForm::kPlain ? piece.text : CqEscape(piece.text)) + "] ";
    }
  }
  return out;
}

}  // namespace

std::string ReadText(const JsonDocument& payload, const std::string& path) {
  return DecodedText(payload.GetText(path));
}

std::string CleanGuildContent(std::string content) {
  RewriteMentions(content, "\\u003e /");
  RewriteMentions(content, "\\u003e ");
  if (!content.empty() && content.front() == '/') content.erase(0, 1);
  return content;
}

MessageContent ReadMessageContent(const JsonDocument& payload, bool dropLeadingBlanks) {
  MessageContent message;
  // Typed brackets hidden as escapes while mentions are rewritten: afterwards every bracket
  // is the rewriting's own, and decoding gives the typed ones back.
  std::string escaped = payload.GetText("d.content");
  if (dropLeadingBlanks) escaped.erase(0, escaped.find_first_not_of(' '));
  ReplaceAll(escaped, "[", "\\u005B");
  ReplaceAll(escaped, "]", "\\u005D");
  message.pieces = SplitAtMentions(CleanGuildContent(std::move(escaped)));
  message.plain = Rendered(message.pieces, MentionForm::kPlain);
  message.moderationExempt = HasExemptKeyword(message.plain);
  message.cqText = Rendered(message.pieces, MentionForm::kCqText);
  message.attachments = ReadAttachments(payload);
  const auto& attachments = message.attachments;
  if (!attachments.empty() && IsImageType(attachments.front().contentType)) {
    for (const ReceivedAttachment& image : attachments) {
      message.plain += ImageMarker(image);
      message.cqText += CqEscape(ImageMarker(image));
    }
  }
  return message;
}

Segments BuildSegments(const MessageContent& content) {
  const std::vector<MessagePiece>& pieces = content.pieces;
  const std::vector<ReceivedAttachment>& attachments = content.attachments;
  JsonBuilder array(512);
  array.BeginArray();
  std::string text;
  for (const MessagePiece& piece : pieces) {
    if (!piece.mention) {
      text += piece.text;
      continue;
    }
    array.BeginObject().Member("type", "at").Key("data").BeginObject();
    array.Member("qq", piece.text).EndObject().EndObject();
  }

  std::string imageCodes;
  for (const ReceivedAttachment& image : attachments) {
    const std::string fileName = SegmentFileName(image.fileName);
    array.BeginObject().Member("type", "image").Key("data").BeginObject();
    array.Member("file", fileName).Member("subType", "0").Member("url", WithScheme(image.url));
    array.EndObject().EndObject();
    imageCodes += "[CQ:image,file=" + CqEscape(fileName, true) +
                  ",subType=0,url=" + CqEscape(image.url, true) + "]";
  }

  if (!text.empty()) {
    array.BeginObject().Member("type", "text").Key("data").BeginObject();
    array.Member("text", text).EndObject().EndObject();
  }
  array.EndArray();
  return {array.Take(), Rendered(pieces, MentionForm::kAtCode) + imageCodes};
}
}  // namespace guild
