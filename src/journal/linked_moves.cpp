/*
 * Records a rename made by linking, where the new name is added before the old one is removed, and
 * completes one cut short between those steps. The guards carry a hook that passes the record on
 * before linking; the finishing step later compares both names with that record and removes the
 * old one.
 */
#include "journal/linked_moves.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/byte_path.h"

namespace cinderwick {

LinkRecord link_record(const struct stat& moving, std::string from, std::string to) {
    // The link count is the one before the new link: a file with one name is recorded with 1.
    return LinkRecord{static_cast<std::uint64_t>(moving.st_dev), static_cast<std::uint64_t>(moving.st_ino),
                      static_cast<std::uint64_t>(moving.st_nlink), std::move(from), std::move(to)};
}

RenameGuards journal_entry_guards(const JournalEntry& entry, LinkRecorder record) {
    RenameGuards guards;
    guards.expected = ExpectedFile{entry.device, entry.inode, entry.size};
    if (record) {
        guards.before_linking = [record = std::move(record), folder = parent_path(entry.source)](
                                    const struct stat& moving, const std::string& from, const std::string& to) {
            return record(link_record(moving, join_path(folder, from), join_path(folder, to)));
        };
    }
    return guards;
}

bool finish_linked_move(int folder, const LinkRecord& link) {
    const std::string from(final_component(link.from));
    const std::string to(final_component(link.to));
    // With equal names both lookups below would find the same entry, and the removal could take
    // the file's only name in this folder.
    if (from == to) return false;
    const auto is_linked_file = [&link](const struct stat& info) {
        // A recorded count of 1 requires 2 here; finding 1 means only one of the names is left, so
        // nothing is removed.
        return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == link.device &&
               static_cast<std::uint64_t>(info.st_ino) == link.inode &&
               static_cast<std::uint64_t>(info.st_nlink) == link.links + 1;
    };
    // The count of links tells two names of one file from one name seen
    // twice, as on a file system that ignores letter case.
    struct stat at_from{};
    struct stat at_to{};
    if (::fstatat(folder, from.c_str(), &at_from, AT_SYMLINK_NOFOLLOW) != 0 || !is_linked_file(at_from)) return false;
    if (::fstatat(folder, to.c_str(), &at_to, AT_SYMLINK_NOFOLLOW) != 0 || !is_linked_file(at_to)) return false;
    return ::unlinkat(folder, from.c_str(), 0) == 0;
}

}  // namespace cinderwick
