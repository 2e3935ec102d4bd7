// Renaming without ever replacing what is at the target.
#pragma once

#include <expected>
#include <string>

namespace cinderwick {

// Moves `from` to `to` only when nothing (not even a dangling symbolic link)
// is at `to`; fails with EEXIST when something is. Uses the kernel's
// exclusive rename; on a file system that cannot do one (EINVAL, ENOSYS,
// ENOTSUP) it checks with lstat and falls back to a plain rename, which
// leaves a short window in which a newcomer at `to` could be replaced.
// Failures are errno values. Blocks on the file system.
[[nodiscard]] std::expected<void, int> rename_exclusive(const std::string& from, const std::string& to);

// The same with names relative to open folders (AT_FDCWD for the current
// one): `from` in `from_folder` moves to `to` in `to_folder`.
[[nodiscard]] std::expected<void, int> rename_exclusive_at(int from_folder, const std::string& from, int to_folder,
                                                           const std::string& to);

}  // namespace cinderwick
