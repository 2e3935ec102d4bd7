/*
 * Moves one file to another name inside an open folder and fails if the target name is already
 * taken. A rename that changes only letter case is recognised first and given a temporary name.
 * The caller hands that name to rename_file as the hop, which turns one move into two. Direct or
 * through a hop, the moves share one guarded helper, so the expected file and the callback before
 * linking apply to both halves. Failures come back as text with a bounded length, so a new message
 * here must also be counted in longest_move_failure.
 */
#include "journal/file_moves.h"

#include <algorithm>

#include "support/byte_path.h"
#include "support/exclusive_rename.h"
#include "support/os_error.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

constexpr std::string_view kCaseOnlyNotPrepared = "Could not prepare a case-only rename: ";
constexpr std::string_view kCaseOnlyNotFinished = "Could not finish a case-only rename: ";

// Touches only A to Z and ignores the locale, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool changes_letter_case_only(std::string_view source, std::string_view destination) {
    const std::string_view from = final_component(source);
    const std::string_view to = final_component(destination);
    // The size test must come first, because std::equal reads as many bytes from `to` as `from`
    // has. "Show.mkv" and "show.mkv" pass; identical names do not, since they need no hop.
    return from.size() == to.size() && from != to && is_valid_utf8(from) && is_valid_utf8(to) &&
           std::equal(from.begin(), from.end(), to.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::expected<std::optional<std::string>, std::string> letter_case_hop(const std::string& source,
                                                                       const std::string& destination) {
    // A file system that ignores letter case would see the target as the
    // source itself, so such a name changes in two moves.
    if (!changes_letter_case_only(source, destination)) return std::nullopt;
    auto hop = temporary_name_beside(source);
    if (!hop) return std::unexpected(std::string(kCaseOnlyNotPrepared) + hop.error());
    return std::move(*hop);
}

std::expected<std::string, std::string> temporary_name_beside(std::string_view path) {
    const auto uuid = random_uuid();
    if (!uuid) return std::unexpected(uuid.error());
    // A bare name such as "a.mkv" has no parent, so "." stands in and the result is still beside
    // it.
    const std::string folder = parent_path(path);
    return join_path(folder.empty() ? "." : folder, ".cinderwick-" + *uuid + ".tmp");
}

namespace {

// One exclusive move of `from` to `to` in `folder` under `guards`.
std::expected<void, int> move_guarded(int folder, const std::string& from, const std::string& to,
                                      const RenameGuards& guards) {
    MoveSafeguards safeguards;
    safeguards.expected = guards.expected;
    if (guards.before_linking) {
        // The lambda holds references to this call's arguments, so it must not be kept after the
        // move returns.
        safeguards.before_linking = [&](const struct stat& moving) { return guards.before_linking(moving, from, to); };
    }
    return rename_exclusive_at(folder, from, folder, to, safeguards);
}

// The failure of one of a rename's moves, after `prefix` unless the file
// was not the checked one.
std::unexpected<std::string> move_failure(std::string_view prefix, int error) {
    if (error == kNotTheExpectedFile) return std::unexpected(std::string(kNotTheCheckedFile));
    return std::unexpected(std::string(prefix) + exclusive_rename_error_text(error));
}

}  // namespace

ActionResult rename_file(int folder, const std::string& source, const std::string& destination,
                         const std::optional<std::string>& hop, const RenameGuards& guards) {
    if (!hop) {
        if (auto moved = move_guarded(folder, source, destination, guards); !moved)
            return move_failure("", moved.error());
        return {};
    }
    if (auto moved = move_guarded(folder, source, *hop, guards); !moved) {
        return move_failure(kCaseOnlyNotPrepared, moved.error());
    }
    // The file now sits at the hop. If the second move fails, the way back is tried but its result
    // is dropped, so the caller sees the error that stopped the rename.
    if (auto moved = move_guarded(folder, *hop, destination, guards); !moved) {
        (void)move_guarded(folder, *hop, source, guards);
        return move_failure(kCaseOnlyNotFinished, moved.error());
    }
    return {};
}

std::size_t longest_move_failure() {
    const std::size_t move = longest_exclusive_rename_error_text();
    // The "prepare" prefix has two possible endings: a move error from rename_file, or the random
    // source's error from letter_case_hop. The longer one counts.
    return std::max({move, kNotTheCheckedFile.size(), kCaseOnlyNotPrepared.size() + std::max(move, kLongestOsErrorText),
                     kCaseOnlyNotFinished.size() + move});
}

}  // namespace cinderwick
