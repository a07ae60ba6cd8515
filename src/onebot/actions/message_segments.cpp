/*
 * Renders a sending action's params.message into one CQ-code text and handles that text's
 * escaping. Each segment becomes either escaped text or a code whose parameters are escaped, so
 * user text never turns into a code. TakeReplyCodes later cuts the reply codes out and returns the
 * first id, and UnescapeCq reverses the escaping before posting.
 */
#include "onebot/actions/message_segments.h"

#include "util/text.h"

namespace guild {
namespace {

std::string RenderSegment(const JsonDocument& request, const std::string& path, VoiceForm voice) {
  const std::string type = request.GetText(path + ".type");
  // Plain text escapes only "&", "[" and "]". Code parameters also escape ",", because a comma
  // would split them.
  if (type == "text") return EscapeCqText(request.GetText(path + ".data.text"));
  if (type == "image") {
    return "[CQ:image,file=" + EscapeCqParameter(request.GetText(path + ".data.file")) + "]";
  }
  if (type == "voice") {
    const std::string file = request.GetText(path + ".data.file");
    // In bare-file form the file name is sent as ordinary escaped text rather than as a record
    // code.
    if (voice == VoiceForm::kBareFile) return EscapeCqText(file);
    return "[CQ:record,file=" + EscapeCqParameter(file) + "]";
  }
  if (type == "at")
    return "[CQ:at,qq=" + EscapeCqParameter(request.GetText(path + ".data.qq")) + "]";
  if (type == "reply") {
    return "[CQ:reply,id=" + EscapeCqParameter(request.GetText(path + ".data.id")) + "]";
  }
  // Unknown segment types render nothing rather than failing the message.
  return "";
}

}  // namespace

bool IsSegmentArray(const JsonDocument& request) {
  return request.TypeOf("params.message") == JsonKind::kArray;
}

std::string RenderMessage(const JsonDocument& request, VoiceForm voice) {
  switch (request.TypeOf("params.message")) {
    case JsonKind::kArray: {
      std::string text;
      const std::size_t count = request.CountOf("params.message");
      for (std::size_t i = 0; i < count; ++i) {
        text += RenderSegment(request, "params.message[" + std::to_string(i) + "]", voice);
      }
      return text;
    }
    case JsonKind::kObject:
      // A single segment object always renders voice as a record code, whatever `voice` says.
      return RenderSegment(request, "params.message", VoiceForm::kRecordCode);
    default:
      // A string message is taken as CQ text as it is, with no escaping, so codes in it stay
      // codes.
      return request.GetText("params.message");
  }
}

std::string TakeReplyCodes(std::string& text) {
  constexpr std::string_view kOpening = "[CQ:reply,";
  std::string first;
  // After each erase the search starts again at the same position, because the following text has
  // moved into it.
  for (std::size_t at = text.find(kOpening); at != std::string::npos;
       at = text.find(kOpening, at)) {
    const std::size_t end = text.find(']', at);
    // An unclosed reply code ends the scan, and it and everything after it stay in the text.
    if (end == std::string::npos) break;
    const std::string parameters =
        "," + text.substr(at + kOpening.size(), end - at - kOpening.size());
    const std::size_t id = parameters.find(",id=");
    if (first.empty() && id != std::string::npos) {
      // Only the first code that has an id is kept, but every reply code is erased. The added
      // comma gives TextBeforeFirst a comma to stop at when id is the last parameter.
      first = UnescapeCq(TextBeforeFirst(parameters.substr(id + 4) + ",", ","));
    }
    text.erase(at, end + 1 - at);
  }
  return first;
}

std::string EscapeCqText(std::string_view text) {
  std::string escaped(text);
  // "&" is replaced first, so the "&" in the "&#91;" and "&#93;" added next is not escaped again.
  ReplaceAll(escaped, "&", "&amp;");
  ReplaceAll(escaped, "[", "&#91;");
  ReplaceAll(escaped, "]", "&#93;");
  return escaped;
}

std::string EscapeCqParameter(std::string_view text) {
  std::string escaped = EscapeCqText(text);
  ReplaceAll(escaped, ",", "&#44;");
  return escaped;
}

std::string UnescapeCq(std::string_view text) {
  std::string plain(text);
  ReplaceAll(plain, "&#44;", ",");
  ReplaceAll(plain, "&#91;", "[");
  ReplaceAll(plain, "&#93;", "]");
  ReplaceAll(plain, "&amp;", "&");  // last, so "&amp;#91;" comes out as "&#91;"
  return plain;
}

}  // namespace guild
