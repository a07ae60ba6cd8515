#pragma once
// Codes in the error bodies of the simulated platform's REST answers.

namespace guild::sim::errors {

inline constexpr int kWrongToken = 11241;
inline constexpr int kWrongSecret = 100016;
inline constexpr int kUnknownChannel = 10003;
inline constexpr int kUnknownGuild = 10004;   // DM guilds and QQ groups too
inline constexpr int kUnknownMember = 10007;  // one-to-one users too
inline constexpr int kUnknownMessage = 10008;
inline constexpr int kNotFound = 404;
inline constexpr int kMethodNotAllowed = 405;
inline constexpr int kInvalidBody = 40034;
inline constexpr int kEmptyMessage = 50006;
// Replies in DMs, groups and one-to-one.
inline constexpr int kProactiveRefused = 40034102;  // no msg_id: unprompted messages
inline constexpr int kInvalidMsgId = 40034024;      // a msg_id not received in that chat
inline constexpr int kReplyExpired = 304027;        // msg_id older than the reply window
inline constexpr int kReplyLimit = 40034105;        // msg_id already answered as often as allowed
inline constexpr int kDuplicateMsgSeq = 40054005;   // msg_id + msg_seq sent before
// A file_info not uploaded for the group or user the message goes to.
inline constexpr int kMediaRefused = 850019;

}  // namespace guild::sim::errors
