// What `cinderwick --help` and `cinderwick --version` print.
#pragma once

#include <string>

namespace cinderwick {

// Exit statuses of the commands a person types.
inline constexpr int kCommandDone = 0;
inline constexpr int kCommandFailed = 1;
inline constexpr int kCommandMisused = 2;

// The usage: the commands, one line each, and where to read more.
std::string usage_text();

// "cinderwick <version> (build <build>)" and a line feed.
std::string version_text();

}  // namespace cinderwick
