/*
 * Turns the store numbers that a numeric-id application writes back into platform ids, in place in
 * the request document. ToPlatformIds walks four params members and then params.message, which may
 * be a segment array, a single segment or a CQ-code string. Each id-bearing spot goes through
 * RewriteParam or RewriteCodes with a Lookup into the store. The first unknown number ends the
 * walk and returns its reason, leaving everything before it already rewritten.
 */
#include "onebot/actions/id_params.h"

#include <functional>
#include <vector>

#include "onebot/actions/message_segments.h"

namespace guild {
namespace {

// The platform id behind a number, or nullopt when no id has it.
using Lookup = std::function<std::optional<std::string>(std::int64_t)>;

// Digits name a number; one the store cannot have given (a leading zero, beyond 2^53) is 0.
std::optional<std::int64_t> NumberInText(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return SelfNumber(text).value_or(0);
}

// Every comma splits, so "a,,b" gives {"a","","b"} and "" gives {""}. JoinWithCommas rebuilds the
// same text, so parameters that were not rewritten come back unchanged.
std::vector<std::string> SplitAtCommas(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t comma = text.find(','); comma != std::string_view::npos;
       comma = text.find(',', start)) {
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

std::string JoinWithCommas(const std::vector<std::string>& pieces) {
  std::string text;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) text += ',';
    text += pieces[k];
  }
  return text;
}

std::string Unknown(std::string_view what, std::string_view number) {
  return "unknown " + std::string(what) + " " + std::string(number) +
         ": no id known to this bridge has that number";
}

// Rewrites the member at `path` when it holds a number; false with `failure` set when the
// number is unknown.
bool RewriteParam(JsonDocument& request, const std::string& path, std::string_view what,
                  const Lookup& lookup, std::string& failure) {
  const std::optional<std::int64_t> number = NumberInParam(request, path);
  // A parameter that is absent or holds something other than a number, such as a platform id, is
  // left alone.
  if (!number) return true;
  // A 0 from NumberInParam is never looked up and is reported as unknown. Example: params.user_id
  // 42, where the store maps 42 to u1, becomes the string "u1".
  const std::optional<std::string> id = *number > 0 ? lookup(*number) : std::nullopt;
  if (!id) {
    // The failure quotes the parameter as written, so a JSON 7 and a string "7" both read 7.
    failure = Unknown(what, ParamAsGiven(request, path));
    return false;
  }
  request.SetText(path, *id);
  return true;
}

// Rewrites the `key` parameter of every `code` (such as "at") in a CQ-code text.
bool RewriteCodes(std::string& text, std::string_view code, std::string_view key,
                  std::string_view what, const Lookup& lookup, std::string& failure) {
  const std::string opening = "[CQ:" + std::string(code) + ",";
  // The search restarts one past the code's start because the rewrite changes the code's length.
  // Example: "[CQ:at,qq=42]hi" becomes "[CQ:at,qq=u1]hi".
  for (std::size_t at = text.find(opening); at != std::string::npos;
       at = text.find(opening, at + 1)) {
    const std::size_t start = at + opening.size();
    const std::size_t end = text.find(']', start);
    // An unclosed code ends the rewrite as a success; it and anything after it keep their numbers.
    if (end == std::string::npos) return true;
    std::vector<std::string> parameters =
        SplitAtCommas(std::string_view(text).substr(start, end - start));
    for (std::string& parameter : parameters) {
      if (!parameter.starts_with(std::string(key) + "=")) continue;
      const std::string value = UnescapeCq(parameter.substr(key.size() + 1));
      const std::optional<std::int64_t> number = NumberInText(value);
      // A value that is not all digits, such as all, stays as written.
      if (!number) continue;
      const std::optional<std::string> id = *number > 0 ? lookup(*number) : std::nullopt;
      if (!id) {
        failure = Unknown(what, value);
        return false;
      }
      parameter = std::string(key) + "=" + EscapeCqParameter(*id);
    }
    text.replace(start, end - start, JoinWithCommas(parameters));
  }
  return true;
}

bool RewriteSegment(JsonDocument& request, const std::string& path, const Lookup& users,
                    const Lookup& messages, std::string& failure) {
  const std::string type = request.GetText(path + ".type");
  // Segments other than at and reply carry no id and pass through unchanged.
  if (type == "at") return RewriteParam(request, path + ".data.qq", "qq", users, failure);
  if (type == "reply")
    return RewriteParam(request, path + ".data.id", "reply id", messages, failure);
  return true;
}

bool RewriteMessage(JsonDocument& request, const Lookup& users, const Lookup& messages,
                    std::string& failure) {
  constexpr std::string_view kMessage = "params.message";
  switch (request.TypeOf(kMessage)) {
    case JsonKind::kArray: {
      const std::size_t count = request.CountOf(kMessage);
      // Segments are rewritten in order; a failure stops at that segment, and the earlier segments
      // stay rewritten.
      for (std::size_t k = 0; k < count; ++k) {
        const std::string path = std::string(kMessage) + "[" + std::to_string(k) + "]";
        if (!RewriteSegment(request, path, users, messages, failure)) return false;
      }
      return true;
    }
    case JsonKind::kObject:
      return RewriteSegment(request, std::string(kMessage), users, messages, failure);
    case JsonKind::kString: {
      // The string is rewritten in a copy and written back only when both code kinds succeed.
      std::string text = request.GetText(kMessage);
      if (!RewriteCodes(text, "at", "qq", "qq", users, failure) ||
          !RewriteCodes(text, "reply", "id", "reply id", messages, failure)) {
        return false;
      }
      request.SetText(kMessage, text);
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

std::string ParamAsGiven(const JsonDocument& request, std::string_view path) {
  std::string literal = request.GetLiteral(path);
  return literal.empty() ? request.GetText(path) : literal;
}

std::optional<std::int64_t> NumberInParam(const JsonDocument& request, std::string_view path) {
  switch (request.TypeOf(path)) {
    case JsonKind::kInteger: {
      // A negative literal such as -5 fails the digit test in NumberInText, and value_or turns
      // that failure into 0.
      const std::optional<std::int64_t> number = NumberInText(request.GetLiteral(path));
      return number.value_or(0);  // negative
    }
    // A fractional number names no id, so it reads as 0 and later fails as unknown.
    case JsonKind::kReal:
      return 0;
    case JsonKind::kString:
      return NumberInText(request.GetText(path));
    default:
      return std::nullopt;
  }
}

void SetIdMember(JsonDocument& document, std::string_view path, IdKind kind,
                 const std::string& platformId, Store& store, bool numeric) {
  if (numeric) {
    document.SetLong(path, store.NumberFor(kind, platformId));
  } else {
    document.SetText(path, platformId);
  }
}

std::optional<std::string> ToPlatformIds(JsonDocument& request, Store& store) {
  auto idsOf = [&store](IdKind kind) -> Lookup {
    return [&store, kind](std::int64_t number) { return store.IdFor(kind, number); };
  };
  const Lookup messages = [&store](std::int64_t number) -> std::optional<std::string> {
    std::optional<StoredMessage> message = store.FindMessage(number);
    if (!message) return std::nullopt;
    return std::move(message->platformId);
  };
  struct Param {
    const char* name;
    IdKind kind;
  };
  // group_id and channel_id both look up channel numbers. The order decides which unknown
  // parameter is reported when several are unknown.
  static constexpr Param kParams[] = {{"group_id", IdKind::kChannel},
                                      {"user_id", IdKind::kUser},
                                      {"guild_id", IdKind::kGuild},
                                      {"channel_id", IdKind::kChannel}};
  std::string failure;
  for (const Param& param : kParams) {
    if (!RewriteParam(request, std::string("params.") + param.name, param.name, idsOf(param.kind),
                      failure)) {
      return failure;
    }
  }
  // at codes and segments take user numbers; reply codes and segments take message numbers through
  // FindMessage.
  if (!RewriteMessage(request, idsOf(IdKind::kUser), messages, failure)) return failure;
  return std::nullopt;
}

}  // namespace guild
