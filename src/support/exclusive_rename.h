// Renaming without ever replacing what is at the target.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace cinderwick {

// The file a move must carry, as it was checked: device, inode and size.
struct ExpectedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;

    bool matches(const struct stat& info) const;
};

// Told of a move by linking before the link is made, with the moving file's
// status: a failure (an errno) stops the move with nothing changed.
using BeforeLinking = std::function<std::expected<void, int>(const struct stat& moving)>;

struct MoveSafeguards {
    // The move fails with kNotTheExpectedFile, and nothing stays moved, when
    // the file at `from` is another one.
    std::optional<ExpectedFile> expected;
    BeforeLinking before_linking;
};

inline constexpr int kNotTheExpectedFile = ESTALE;

// Moves `from` to `to` only when nothing (not even a dangling symbolic link)
// is at `to`; fails with EEXIST when something is. Uses the kernel's
// exclusive rename. On a file system that cannot do one (EINVAL, ENOSYS,
// ENOTSUP) a file (not a folder) is linked to `to`, which fails atomically
// when the name is taken, and then `from` is removed if it is still that
// file; where the file system refuses hard links too, fails with ENOTSUP
// and moves nothing, since any other way could replace a newcomer.
// Failures are errno values. Blocks on the file system.
[[nodiscard]] std::expected<void, int> rename_exclusive(const std::string& from, const std::string& to);

// The same with names relative to open folders (AT_FDCWD for the current
// one): `from` in `from_folder` moves to `to` in `to_folder`. With an
// expected file, what took the new name is checked to be that file (after
// the rename, or after the link and before the old name is removed); when
// it is not, it gets its old name back (the new link is removed) and the
// move fails with kNotTheExpectedFile.
[[nodiscard]] std::expected<void, int> rename_exclusive_at(int from_folder, const std::string& from, int to_folder,
                                                           const std::string& to, const MoveSafeguards& guards = {});

// The text of a failure of the functions above: os_error_text(), except that
// ENOTSUP says that the file system offers no rename that cannot replace.
std::string exclusive_rename_error_text(int error);

// The length of the longest text exclusive_rename_error_text() returns.
std::size_t longest_exclusive_rename_error_text();

}  // namespace cinderwick
