#include "onebot/event_translation.h"

#include <array>

#include "core/text_to_int.h"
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

std::string ReadText(const JsonDocument& payload, const std::string& path) {
  return DecodedText(payload.GetText(path));
}

struct Attachment {
  std::string contentType;
  std::string fileName;
  std::string url;
};

std::vector<Attachment> ReadAttachments(const JsonDocument& payload) {
  std::vector<Attachment> attachments;
  const std::size_t count = payload.CountOf("d.attachments");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string at = "d.attachments[" + std::to_string(i) + "].";
    attachments.push_back({ReadText(payload, at + "content_type"),
                           ReadText(payload, at + "filename"), ReadText(payload, at + "url")});
  }
  return attachments;
}

// The message between the mentions: typed text, already decoded, or a mentioned id.
struct Piece {
  bool mention = false;
  std::string text;
};

// `cleaned` is the content after the mention rewriting, with every typed bracket still
// escaped, so each "[@" left begins the rewriting's own "[@id] ".
std::vector<Piece> SplitAtMentions(std::string_view cleaned) {
  std::vector<Piece> pieces;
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

std::string ImageMarker(const Attachment& image) {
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
std::string Rendered(const std::vector<Piece>& pieces, MentionForm form) {
  std::string out;
  for (const Piece& piece : pieces) {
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

// Builds the segment array under "message" and returns the CQ-code form of the message.
std::string BuildSegments(JsonDocument& event, const std::vector<Piece>& pieces,
                          const std::vector<Attachment>& attachments) {
  event.MakeArray("message");
  const auto next = [&] { return "message[" + std::to_string(event.CountOf("message")) + "]"; };

  std::string text;
  for (const Piece& piece : pieces) {
    if (!piece.mention) {
      text += piece.text;
      continue;
    }
    const std::string at = next();
    event.SetText(at + ".type", "at");
    event.SetText(at + ".data.qq", piece.text);
  }

  std::string imageCodes;
  for (const Attachment& image : attachments) {
    const std::string fileName = SegmentFileName(image.fileName);
    const std::string segment = next();
    event.SetText(segment + ".type", "image");
    event.SetText(segment + ".data.file", fileName);
    event.SetText(segment + ".data.subType", "0");
    event.SetText(segment + ".data.url", WithScheme(image.url));
    imageCodes += "[CQ:image,file=" + CqEscape(fileName, true) +
                  ",subType=0,url=" + CqEscape(image.url, true) + "]";
  }

  if (!text.empty()) {
    const std::string segment = next();
    event.SetText(segment + ".type", "text");
    event.SetText(segment + ".data.text", text);
  }
  return Rendered(pieces, MentionForm::kAtCode) + imageCodes;
}

// A user id as the form sends it: the store's number in the numeric form, else the text.
void SetUserId(JsonDocument& event, const std::string& path, const std::string& id, bool numeric,
               Store& store) {
  if (numeric) {
    event.SetLong(path, store.NumberFor(IdKind::kUser, id));
  } else {
    event.SetText(path, id);
  }
}

}  // namespace

std::string CleanGuildContent(std::string content) {
  RewriteMentions(content, "\\u003e /");
  RewriteMentions(content, "\\u003e ");
  if (!content.empty() && content.front() == '/') content.erase(0, 1);
  return content;
}

TranslatedMessage TranslateMessageCreate(const JsonDocument& payload, const TranslationModes& modes,
                                         const std::string& selfId, std::int64_t now,
                                         std::int32_t messageSeq, Store& store) {
  TranslatedMessage out;
  out.channelId = payload.GetText("d.channel_id");
  out.guildId = payload.GetText("d.guild_id");
  out.messageId = payload.GetText("d.id");
  const std::string authorId = payload.GetText("d.author.id");
  const std::string avatar = ReadText(payload, "d.author.avatar");
  const std::string nickname = ReadText(payload, "d.author.username");

  // Typed brackets hidden as escapes while mentions are rewritten: afterwards every bracket
  // is the rewriting's own, and decoding gives the typed ones back.
  std::string escaped = payload.GetText("d.content");
  ReplaceAll(escaped, "[", "\\u005B");
  ReplaceAll(escaped, "]", "\\u005D");
  const std::vector<Piece> pieces = SplitAtMentions(CleanGuildContent(std::move(escaped)));
  std::string plain = Rendered(pieces, MentionForm::kPlain);  // as typed, for the console
  out.moderationExempt = HasExemptKeyword(plain);
  std::string content = Rendered(pieces, MentionForm::kCqText);

  const std::vector<Attachment> attachments = ReadAttachments(payload);
  if (!attachments.empty() && IsImageType(attachments.front().contentType)) {
    for (const Attachment& image : attachments) {
      plain += ImageMarker(image);
      content += CqEscape(ImageMarker(image));
    }
  }
  out.consoleLines.push_back("[腾讯私域频道信息]user_id[" + authorId + "]channel_id[" +
                             out.channelId + "]guild_id[" + out.guildId + "]:" + plain);

  out.stored = {.number = store.MessageNumberFor(out.messageId),
                .platformId = out.messageId,
                .channelId = out.channelId,
                .guildId = out.guildId,
                .authorId = authorId,
                .authorName = nickname,
                .time = now};
  JsonDocument event;
  event.Parse();
  if (!modes.groupMode) {
    event.SetText("channel_id", out.channelId);
    event.SetText("guild_id", out.guildId);
    event.SetText("message", content);
    event.SetText("raw_message", content);
    event.SetText("message_id", out.messageId);
    event.SetText("message_type", "guild");
    event.SetText("post_type", "message");
    event.SetText("self_id", selfId);
    event.SetText("self_tiny_id", selfId);
    event.SetText("sender.nickname", nickname);
    event.SetText("sender.tiny_id", authorId);
    event.SetText("sender.user_id", authorId);
    event.SetText("sub_type", "channel");
    event.SetLong("time", now);
    event.SetText("user_id", authorId);
    event.SetText("avatar", avatar);
    out.eventText = event.ToText();
    out.stored.rawMessage = content;  // the message was this text
    return out;
  }

  std::string rawMessage = content;
  if (modes.arrayMessageMode) {
    rawMessage = BuildSegments(event, pieces, attachments);
    out.consoleLines.push_back("[array格式信息]" + event.ToText("message"));
  } else {
    event.SetText("message", content);
  }
  const bool numeric = modes.numericIdMode;
  event.SetText("raw_message", rawMessage);
  if (numeric) {
    event.SetLong("message_id", out.stored.number);
    event.SetLong("group_id", store.NumberFor(IdKind::kChannel, out.channelId));
  } else {
    event.SetText("message_id", out.messageId);
    event.SetText("group_id", out.channelId);
  }
  event.SetText("message_type", "group");
  event.SetText("post_type", "message");
  SetUserId(event, "self_id", selfId, numeric, store);
  event.SetText("sender.nickname", nickname);
  SetUserId(event, "sender.user_id", authorId, numeric, store);
  event.SetText("sub_type", "normal");
  event.SetLong("time", now);
  SetUserId(event, "user_id", authorId, numeric, store);
  event.SetText("avatar", avatar);
  if (numeric) {
    event.SetInt("message_seq", messageSeq);
    event.SetInt("font", 0);
    event.SetInt("sender.age", 0);
    event.SetText("sender.area", "");
    event.SetText("sender.level", "");
    event.SetText("sender.card", "");
    event.SetText("sender.role", "member");
    event.SetText("sender.sex", "unknown");
    event.SetText("sender.title", "");
  }
  out.eventText = event.ToText();
  if (modes.arrayMessageMode) out.stored.message = event.ToText("message");
  out.stored.rawMessage = rawMessage;
  return out;
}

}  // namespace guild
