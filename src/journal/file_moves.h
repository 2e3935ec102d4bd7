// Moving a file of a batch to another name inside its open folder: the
// letter-case hop and the exclusive rename every move uses. Nothing here
// ever replaces an existing file: a file that appears at a target makes
// the move fail instead of being destroyed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/exclusive_rename.h"

namespace cinderwick {

using ActionResult = std::expected<void, std::string>;

// True when the final names differ only in ASCII letter case (both valid
// UTF-8, same length); such a rename goes through a temporary name.
bool changes_letter_case_only(std::string_view source, std::string_view destination);

// The temporary name a letter-case-only rename passes through,
// ".cinderwick-<uuid>.tmp" in the source's folder; nothing for any other
// rename. Fails with "Could not prepare a case-only rename: <reason>" when
// the random source fails.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> letter_case_hop(const std::string& source,
                                                                                     const std::string& destination);

// A free temporary name in the folder of `path`, ".cinderwick-<uuid>.tmp";
// the failure text when the random source fails.
[[nodiscard]] std::expected<std::string, std::string> temporary_name_beside(std::string_view path);

// The failure text of a move whose file is not the one checked (another
// was put at its name since): that file keeps its name.
inline constexpr std::string_view kNotTheCheckedFile = "another file has been put at its name since it was checked";

// What a move of a checked file is held to: the file it must carry, and
// what must happen before each move by linking (told the moving file's
// status and both names in the folder), such as recording it in a journal.
struct RenameGuards {
    std::optional<ExpectedFile> expected;
    std::function<std::expected<void, int>(const struct stat& moving, const std::string& from, const std::string& to)>
        before_linking;
};

// Moves `source` to `destination`, names relative to `folder` (AT_FDCWD:
// paths): directly without a `hop` (failure: the exclusive rename's error
// text, or kNotTheCheckedFile), else through it ("Could not prepare a
// case-only rename: ..."; "Could not finish a case-only rename: ...", after
// moving the file back). Moving a renamed file back is the same call with
// the names swapped and the same hop, since a letter-case change needs it
// both ways.
[[nodiscard]] ActionResult rename_file(int folder, const std::string& source, const std::string& destination,
                                       const std::optional<std::string>& hop, const RenameGuards& guards = {});

// The length of the longest failure of rename_file().
std::size_t longest_move_failure();

}  // namespace cinderwick
