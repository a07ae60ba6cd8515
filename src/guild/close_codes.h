#pragma once
// What the gateway's close codes mean and what the bot does after each: resume the session,
// identify anew, or give up, since reconnecting cannot mend a refused token or a ban.

#include <string>
#include <string_view>

namespace guild {

enum class AfterClose { kResume, kIdentify, kFatal };

struct CloseCodeMeaning {
  AfterClose after;
  std::string_view meaning;
};

// `code` 0 stands for a link that ended without a close frame.
CloseCodeMeaning ClassifyClose(int code);

}  // namespace guild
