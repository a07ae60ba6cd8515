#pragma once
// Settings for a test, built from a table of variables instead of the process environment.

#include <map>
#include <string>

#include "core/settings.h"

namespace guild::testing {

inline EnvironmentLookup LookupFrom(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// The settings those variables give; a test that hands in a malformed value reads the
// optional itself.
inline EnvironmentSettings SettingsFrom(std::map<std::string, std::string> variables) {
  return ReadEnvironmentSettings(LookupFrom(std::move(variables))).value();
}

}  // namespace guild::testing
