// Progress events: the record an emitting step fills, and its writer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace cinderwick {

struct Progress {
    std::string_view phase;  // a fixed word of the emitting step ("checking", ...)
    std::optional<std::string> target_id;
    std::string filename;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::optional<std::string> detail;
    std::optional<std::uint64_t> elapsed_ms;
    std::optional<std::uint64_t> file_step;
    std::optional<std::uint64_t> file_step_total;
    std::optional<std::uint64_t> completed;
};

// The compact JSON text of the event envelope around `progress`, keys in
// declared order; fails with "Could not serialize the native response: " +
// the writer's text when a text is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> encode_progress_event(const Progress& progress);

// Encodes and writes one progress frame under the standard-output lock.
// Callable from any thread. Failures go to standard error as
// "Cinderwick companion progress error: " + message; the caller carries on.
void emit_progress(const Progress& progress);

}  // namespace cinderwick
