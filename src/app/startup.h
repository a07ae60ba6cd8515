#pragma once
// The main routine: command line, relay address, gateway link, READY, OneBot link, link
// thread, then wait for the word to stop.

#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace guild {

// The exit code when a setting in the environment is malformed.
inline constexpr int kBadSettingsExitCode = 2;
// The exit code when the gateway ends the session for good (a refused token, a ban).
inline constexpr int kGatewayRefusedExitCode = 1;

// Runs the program with its arguments (without the program's own name) and the environment
// it reads its settings from, and returns the exit code. Main thread.
int RunMain(const std::vector<std::string>& arguments, std::string_view programName,
            const EnvironmentLookup& environment);

}  // namespace guild
