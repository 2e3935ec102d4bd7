/*
 * Decides whether two names that differ only in letter case reach one and the same folder entry,
 * as on a file system that ignores case. The names are compared first, then the status of both,
 * and the folder's listing is read last because it alone tells one entry from two similar ones.
 * The path overload opens the common parent folder and passes it to the descriptor overload.
 */
#include "planning/another_spelling.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "planning/unicode_lowercase.h"
#include "support/byte_path.h"
#include "support/owned_fd.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

// For comparing only: file names need not be valid UTF-8, so they are made so before folding.
std::string folded(std::string_view name) { return lowercase_full(lossy_utf8(name)); }

// Only a first filter, as two separate files can agree in type, size and modification time.
bool same_content_status(const struct stat& a, const struct stat& b) {
    return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether the listing of `folder` holds `name`, and no other entry whose
// name equals `spelling` ignoring letter case.
bool listing_holds_only(int folder, const std::string& name, const std::string& spelling) {
    // A fresh open of "." has its own read position, so the caller's descriptor is neither moved
    // nor closed.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return false;
    DIR* directory = ::fdopendir(listed);
    // On success the stream owns the descriptor and closedir releases it; on failure it is still
    // ours to close.
    if (directory == nullptr) {
        ::close(listed);
        return false;
    }
    const std::string key = folded(spelling);
    bool holds_name = false;
    bool holds_other = false;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view entry_name = entry->d_name;
        // The exact name is tested first because it folds to the same key. With both "show.mkv"
        // and "Show.mkv" listed, the second sets holds_other and the answer is false.
        if (entry_name == name) {
            holds_name = true;
        } else if (entry_name == spelling || folded(entry_name) == key) {
            holds_other = true;
        }
    }
    ::closedir(directory);
    return holds_name && !holds_other;
}

}  // namespace

bool is_another_spelling(int folder, const std::string& name, const std::string& spelling) {
    if (name == spelling || folded(name) != folded(spelling)) return false;
    struct stat named{};
    struct stat spelled{};
    // Links are compared themselves, not their targets. Where case matters and only one spelling
    // exists, the other lookup fails and gives false.
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(folder, spelling.c_str(), &spelled, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != spelled.st_dev ||
        !same_content_status(named, spelled)) {
        return false;
    }
    return listing_holds_only(folder, name, spelling);
}

bool is_another_spelling(const std::string& path, const std::string& spelling_path) {
    const std::string folder = parent_path(path);
    // The parents are compared as text, so two different ways of writing one folder give false.
    if (folder.empty() || folder != parent_path(spelling_path)) return false;
    const OwnedFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened.is_open() && is_another_spelling(opened.get(), std::string(final_component(path)),
                                                   std::string(final_component(spelling_path)));
}

}  // namespace cinderwick
