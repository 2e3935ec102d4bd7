// Running the batch and undo probes under the fault-injection shim, whose
// "raise-after-change" rule kills a process right after its Nth rename,
// link or unlink.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/host_process.h"

namespace cinderwick::testing {

inline std::string kill_after(int change) { return "raise-after-change:" + std::to_string(change) + ":9"; }

// The shim rule that refuses every exclusive rename (EINVAL, as many FUSE
// and network file systems answer), so that every move is a link and an
// unlink.
inline constexpr const char* kRefuseExclusiveRenames = "renameat2:1+:22";

// `faults` after the rules of `refusal` ("" for none).
inline std::optional<std::string> with_refusal(const std::string& refusal, const std::optional<std::string>& faults) {
    if (refusal.empty()) return faults;
    return faults ? refusal + "," + *faults : refusal;
}

// Options for `executable` with `arguments` and the shim's `faults`.
inline HostOptions probe_options(std::string executable, std::vector<std::string> arguments,
                                 const std::optional<std::string>& faults) {
    HostOptions options;
    options.executable = std::move(executable);
    options.arguments = std::move(arguments);
    options.faults = faults;
    // The shim comes before the sanitizer's runtime in sanitizer builds.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    options.environment.emplace_back(
        "ASAN_OPTIONS", std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0");
    return options;
}

}  // namespace cinderwick::testing
