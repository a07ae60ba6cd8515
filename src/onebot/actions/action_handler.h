#pragma once
// The entry point for everything the OneBot application sends: each action is read,
// carried out against the guild and answered on the link.

#include <functional>
#include <string>

#include "onebot/actions/action_context.h"
#include "onebot/actions/action_pool.h"
#include "onebot/actions/action_request.h"
#include "ws/websocket_link.h"

namespace guild {

class ActionHandler {
 public:
  // With a `pool` actions run on it, side by side, each within its deadline; without one,
  // each runs on the calling thread.
  explicit ActionHandler(ActionContext context, ActionPool* pool = nullptr)
      : context_(context), pool_(pool) {}

  // One frame of the OneBot link: an action (a binary frame read as UTF-8 text), answered
  // on the connection it came on with the response envelope whatever happens (a frame that
  // is no JSON object with retcode 1400, an unknown action with 1404, one past its deadline
  // with "timeout"). When that connection is gone the answer is dropped, and an action not
  // yet begun is not carried out. Every frame once the program is stopping is ignored.
  // Never throws. Call on the link's callback thread: frames one at a time, in order.
  void HandleAction(const WebSocketMessage& message);

  // The same for the text of one frame, on this thread; returns the answer. Within a pool's
  // `job`, nothing is sent when the timeout answered first.
  std::string HandleActionText(std::string raw, ActionJob* job = nullptr, std::uint64_t link = 0);

 private:
  // Carries out the request `read` gives (a reading that throws is answered as a failure).
  std::string Respond(const std::function<ActionRequest()>& read, ActionJob* job,
                      std::uint64_t link);

  ActionContext context_;
  ActionPool* pool_;
};

}  // namespace guild
