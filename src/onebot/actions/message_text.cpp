#include "onebot/actions/message_text.h"

#include <vector>

#include "json/json_document.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/url_scan.h"

namespace guild {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsUnicodeEscapeAt(std::string_view text, std::size_t at) {
  // An escape needs six characters: the backslash, a 'u' and four hex digits. The size check keeps
  // the indexing inside `text`.
  if (at + 6 > text.size() || text[at + 1] != 'u') return false;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    if (!IsHex(text[k])) return false;
  }
  return true;
}

std::string BodyText(const JsonDocument& body) {
  std::string text = body.ToText();
  ReplaceAll(text, "\\\\", "\\");
  return text;
}

}  // namespace

std::string MaskUrls(std::string text) {
  const std::vector<TextSpan> spans = FindUrlLikeSpans(text);
  // Each span is copied around in turn, so the spans must come in ascending, non-overlapping
  // order. For example, "see a.png now" with span [4,9) becomes "see " + placeholder + " now".
  if (spans.empty()) return text;
  std::string masked;
  masked.reserve(text.size());
  std::size_t copied = 0;
  for (const TextSpan& span : spans) {
    masked.append(text, copied, span.start - copied).append(kUrlPlaceholder);
    copied = span.end;
  }
  return masked.append(text, copied);
}

std::string ConvertMentions(std::string text,
                            const std::function<std::string(const std::string&)>& expandId) {
  constexpr std::string_view kOpen = "[CQ:at,qq=";
  std::string converted;
  std::size_t copied = 0;
  std::size_t close = 0;  // the next ']' at or after the search; found once, in one pass
  for (std::size_t open = text.find(kOpen); open != std::string::npos;
       open = text.find(kOpen, copied)) {
    const std::size_t idStart = open + kOpen.size();
    // Looks for the closing ']' only at or after the id. If none remains, the loop stops and the
    // rest of the text is copied unchanged.
    if (close < idStart) close = text.find(']', idStart);
    if (close == std::string::npos) break;
    // Further parameters of the code ("qq=1,name=x") are not part of the id.
    const std::string_view id = std::string_view(text).substr(idStart, close - idStart);
    // The id is cut at its first comma. For example, "[CQ:at,qq=12,name=x]hi" becomes "<@!" +
    // expandId("12") + "> hi".
    converted.append(text, copied, open - copied)
        .append("<@!")
        .append(expandId(std::string(id.substr(0, id.find(',')))))
        .append("> ");
    copied = close + 1;
  }
  // With no complete mention found, the input is returned without copying.
  if (copied == 0) return text;
  return converted.append(text, copied);
}

std::string GuardBackslashes(std::string_view content, bool keepNewline) {
  std::string guarded;
  guarded.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto byte = static_cast<unsigned char>(content[i]);
    if (byte < 0x20 && std::string_view("\b\t\n\f\r").find(content[i]) == std::string_view::npos) {
      // The JSON writer leaves these as they are, which no JSON reader accepts.
      static constexpr char kHex[] = "0123456789ABCDEF";
      guarded.append("\\u00").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    } else if (content[i] != '\\') {
      guarded += content[i];
    } else if (IsUnicodeEscapeAt(content, i)) {
      guarded.append(content.substr(i, 6));
      i += 5;
    } else if (keepNewline && i + 1 < content.size() && content[i + 1] == 'n') {
      guarded.append("\\n");
      ++i;
    } else {
      guarded.append("\\u005C");
    }
  }
  return guarded;
}

std::string GuildContent(std::string_view text, bool compatibility) {
  if (!compatibility) return GuardBackslashes(EscapeForGuild(text), /*keepNewline=*/false);
  std::string content(text);
  ReplaceAll(content, kUrlPlaceholder, UnicodeEscape("或zaz-Tamsel", "\\u", true, true));
  return GuardBackslashes(content, /*keepNewline=*/true);
}

std::string TextMessageBody(std::string_view content, std::string_view replyId,
                            std::string_view referenceId) {
  JsonDocument body;
  body.Parse();
  body.SetText("content", content);
  body.SetText("msg_id", replyId);
  if (!referenceId.empty()) body.SetText("message_reference.message_id", referenceId);
  std::string text = BodyText(body);
  // A backslash escape followed by an 'n' escape becomes a single carriage-return escape in the
  // final body.
  ReplaceAll(text, "\\u005C\\u006E", "\\u000d");
  return text;
}

std::string ChatMessageBody(std::string_view content, const ChatPost& post) {
  JsonDocument body;
  body.Parse();
  body.SetText("content", content);
  body.SetInt("msg_type", post.msgType);
  // msg_seq is sent only together with msg_id. A proactive post carries neither.
  if (!post.msgId.empty()) {
    body.SetText("msg_id", post.msgId);
    body.SetLong("msg_seq", post.msgSeq);
  }
  if (!post.fileInfo.empty()) body.SetText("media.file_info", post.fileInfo);
  std::string text = BodyText(body);
  ReplaceAll(text, "\\u005C\\u006E", "\\u000d");
  return text;
}

std::string ImageMessageBody(std::string_view imageUrl, std::string_view replyId,
                             std::string_view referenceId) {
  JsonDocument body;
  body.Parse();
  body.SetText("image", imageUrl);
  body.SetText("msg_id", replyId);
  if (!referenceId.empty()) body.SetText("message_reference.message_id", referenceId);
  // The body is returned unhalved, so the image URL reaches the guild exactly as the writer
  // escaped it.
  return body.ToText();
}

}  // namespace guild
