#include "onebot/event_translation.h"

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

// The segment array of the message, and the CQ-code form of it.
struct Segments {
  std::string array;
  std::string codes;
};

Segments BuildSegments(const std::vector<Piece>& pieces,
                       const std::vector<Attachment>& attachments) {
  JsonBuilder array(512);
  array.BeginArray();
  std::string text;
  for (const Piece& piece : pieces) {
    if (!piece.mention) {
      text += piece.text;
      continue;
    }
    array.BeginObject().Member("type", "at").Key("data").BeginObject();
    array.Member("qq", piece.text).EndObject().EndObject();
  }

  std::string imageCodes;
  for (const Attachment& image : attachments) {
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

// A user id as the form sends it: the store's number in the numeric form, else the text.
void UserIdMember(JsonBuilder& event, std::string_view name, const std::string& id, bool numeric,
                  Store& store) {
  if (numeric) {
    event.Member(name, store.NumberFor(IdKind::kUser, id));
  } else {
    event.Member(name, id);
  }
}

std::string GuildEvent(const TranslatedMessage& out, const std::string& content,
                       const std::string& selfId, const std::string& authorId,
                       const std::string& nickname, const std::string& avatar, std::int64_t now) {
  JsonBuilder event;
  event.BeginObject();
  event.Member("channel_id", out.channelId).Member("guild_id", out.guildId);
  event.Member("message", content).Member("raw_message", content);
  event.Member("message_id", out.messageId).Member("message_type", "guild");
  event.Member("post_type", "message").Member("self_id", selfId).Member("self_tiny_id", selfId);
  event.Key("sender").BeginObject().Member("nickname", nickname).Member("tiny_id", authorId);
  event.Member("user_id", authorId).EndObject();
  event.Member("sub_type", "channel").Member("time", now).Member("user_id", authorId);
  event.Member("avatar", avatar).EndObject();
  return event.Take();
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
  if (!modes.groupMode) {
    out.eventText = GuildEvent(out, content, selfId, authorId, nickname, avatar, now);
    out.stored.rawMessage = content;  // the message was this text
    return out;
  }

  std::string rawMessage = content;
  JsonBuilder event;
  event.BeginObject();
  if (modes.arrayMessageMode) {
    Segments segments = BuildSegments(pieces, attachments);
    rawMessage = std::move(segments.codes);
    out.consoleLines.push_back("[array格式信息]" + segments.array);
    event.Key("message").Raw(segments.array);
    out.stored.message = std::move(segments.array);
  } else {
    event.Member("message", content);
  }
  const bool numeric = modes.numericIdMode;
  event.Member("raw_message", rawMessage);
  if (numeric) {
    event.Member("message_id", out.stored.number);
    event.Member("group_id", store.NumberFor(IdKind::kChannel, out.channelId));
  } else {
    event.Member("message_id", out.messageId).Member("group_id", out.channelId);
  }
  event.Member("message_type", "group").Member("post_type", "message");
  UserIdMember(event, "self_id", selfId, numeric, store);
  event.Key("sender").BeginObject().Member("nickname", nickname);
  UserIdMember(event, "user_id", authorId, numeric, store);
  if (numeric) {
    event.Member("age", 0).Member("area", "").Member("level", "").Member("card", "");
    event.Member("role", "member").Member("sex", "unknown").Member("title", "");
  }
  event.EndObject();
  event.Member("sub_type", "normal").Member("time", now);
  UserIdMember(event, "user_id", authorId, numeric, store);
  event.Member("avatar", avatar);
  if (numeric) event.Member("message_seq", messageSeq).Member("font", 0);
  out.eventText = event.EndObject().Take();
  out.stored.rawMessage = rawMessage;
  return out;
}

}  // namespace guild
