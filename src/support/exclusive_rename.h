// Renaming without ever replacing what is at the target.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace cinderwick {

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
// one): `from` in `from_folder` moves to `to` in `to_folder`.
[[nodiscard]] std::expected<void, int> rename_exclusive_at(int from_folder, const std::string& from, int to_folder,
                                                           const std::string& to);

// The text of a failure of the functions above: os_error_text(), except that
// ENOTSUP says that the file system offers no rename that cannot replace.
std::string exclusive_rename_error_text(int error);

// The length of the longest text exclusive_rename_error_text() returns.
std::size_t longest_exclusive_rename_error_text();

}  // namespace cinderwick
