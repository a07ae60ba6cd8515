#pragma once
// What a received message says, in the forms the OneBot events carry: the same for every
// scene (guild channel, direct message, QQ group, one-to-one chat).

#include <string>
#include <string_view>
#include <vector>

#include "json/json_document.h"

namespace guild {

// The message between the mentions: typed text, already decoded, or a mentioned id.
struct MessagePiece {
  bool mention = false;
  std::string text;
};

struct ReceivedAttachment {
  std::string contentType;
  std::string fileName;
  std::string url;
};

struct MessageContent {
  std::vector<MessagePiece> pieces;
  std::vector<ReceivedAttachment> attachments;
  std::string plain;   // as typed, with image markers: for the console
  std::string cqText;  // CQ-escaped, mentions as "[@id] ", with image markers
  bool moderationExempt = false;
};

// The payload's "d.content" and "d.attachments" (\u escapes kept in the payload's strings).
// `dropLeadingBlanks`: spaces before the first character are not part of the message.
MessageContent ReadMessageContent(const JsonDocument& payload, bool dropLeadingBlanks = false);

// The segment array of the message, and the CQ-code form of it.
struct Segments {
  std::string array;
  std::string codes;
};
Segments BuildSegments(const MessageContent& content);

// The text at `path` decoded: \u escapes, line breaks as "\n", control characters as U+FFFD.
std::string ReadText(const JsonDocument& payload, const std::string& path);

// The content, still escaped: mentions as "[@id] ", a leading "/" dropped.
std::string CleanGuildContent(std::string content);

}  // namespace guild
