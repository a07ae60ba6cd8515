/*
 * Maps a gateway close code to what comes next (resume, identify anew, or stop) and a short text
 * for the log. The documented codes are looked up first, and the remaining ranges are then tested
 * in order.
 */
#include "guild/close_codes.h"

#include <array>

namespace guild {
namespace {

struct Row {
  int code;
  CloseCodeMeaning meaning;
};

constexpr std::array kDocumented{
    Row{4001, {AfterClose::kFatal, "invalid op code"}},
    Row{4002, {AfterClose::kFatal, "invalid payload"}},
    Row{4004, {AfterClose::kFatal, "token refused"}},
    Row{4006, {AfterClose::kIdentify, "session id invalid"}},
    Row{4007, {AfterClose::kIdentify, "seq invalid on resume"}},
    Row{4008, {AfterClose::kResume, "payloads sent too fast"}},
    Row{4009, {AfterClose::kResume, "connection expired"}},
    Row{4010, {AfterClose::kFatal, "invalid shard"}},
    Row{4011, {AfterClose::kFatal, "too many guilds for one connection"}},
    Row{4012, {AfterClose::kFatal, "invalid version"}},
    Row{4013, {AfterClose::kFatal, "invalid intent"}},
    Row{4014, {AfterClose::kFatal, "intent not permitted for this bot"}},
    Row{4902, {AfterClose::kIdentify, "reset by resume"}},
    Row{4903, {AfterClose::kIdentify, "create session error"}},
    Row{4914, {AfterClose::kFatal, "bot delisted: only the sandbox may connect"}},
    Row{4915, {AfterClose::kFatal, "bot banned"}},
};

}  // namespace

CloseCodeMeaning ClassifyClose(int code) {
  for (const Row& row : kDocumented) {
    if (row.code == code) return row.meaning;
  }
  if (code >= 4900 && code <= 4913) return {AfterClose::kIdentify, "internal error"};
  // 0 marks a link that ended without a close frame, which is treated like a dropped connection
  // and resumed.
  if (code == 0) return {AfterClose::kResume, "connection lost"};
  // Codes in the standard WebSocket range 1000..1015 come from the transport layer, not from the
  // gateway protocol, so the session is kept.
  if (code >= 1000 && code <= 1015) return {AfterClose::kResume, "closed by the gateway"};
  // An unknown code: a resume costs nothing, and a refused one leads to identify.
  return {AfterClose::kResume, "not documented"};
}

}  // namespace guild
