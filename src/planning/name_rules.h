// The rules every rename batch applies to names and paths: which file names
// may be used, how a dropped file's relative path is read, whether a
// candidate file really lies inside the folder a batch may touch, and
// whether two paths name the same file.
//
// Failures are the user-facing texts; nothing here changes anything on
// disk. The resolving rules block on the file system (realpath, lstat).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

inline constexpr std::size_t kLongestFileName = 255;         // bytes
inline constexpr std::size_t kLongestRelativeSource = 4096;  // bytes

// 1 to 255 bytes and neither "." nor ".."; the last byte neither a space
// nor a dot; no control character (U+0000-U+001F, U+007F-U+009F) and none
// of < > : " / \ | ? *. The failure is the reason alone ("The filename
// length is invalid.", ...); callers put their own prefix before it.
[[nodiscard]] std::expected<void, std::string> validate_file_name(std::string_view name);

// The ordinary names of a "source_path" (backslashes read as slashes,
// repeated slashes and inner "." collapsed). Refuses a root, "." or ".."
// component and names that are not valid UTF-8, the first offending
// component deciding the message.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> split_relative_source(std::string_view source_path);

// A source file resolved inside a folder: its canonical path, and what
// lstat told of it there.
struct ResolvedSource {
    std::string path;
    struct stat info;
};

// The canonical path of `candidate` when it is a regular file inside the
// canonical form of `folder` (a symbolic link counts as its target).
// Failures: "Could not access the approved folder: ...", "Could not access
// <candidate>: ...", "The source resolves outside the approved folder.",
// "Could not inspect the source: ...", "Only regular files inside the
// approved folder can be renamed."
[[nodiscard]] std::expected<ResolvedSource, std::string> resolve_source_in_root(const std::string& folder,
                                                                                const std::string& candidate);

// True when both paths (links followed) lead to one file: the same device
// and inode, or another spelling of one name in one folder
// (is_another_spelling). Their texts may differ, as a name in another
// letter case does on a file system that ignores letter case. A path that
// leads nowhere is never the same.
bool names_same_file(const std::string& first, const std::string& second);

}  // namespace cinderwick
