/*
 * Finds out where the files of a rename journal are now and gives the renamed ones their old names
 * back. For each entry, last to first, locate compares the recorded device and inode with what is
 * at its names; the result decides whether the entry is counted, reported as a problem or passed
 * to move_to_source. A problem with one entry does not stop the others. Syncing the folders is a
 * separate call for after the moves.
 */
#include "engine/journal_reversal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "engine/rename_actions.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/os_error.h"
#include "support/standard_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

enum class Lookup { same_file, other_file, nothing };

// Uses lstat, so a symbolic link at the name is compared as itself and never as the file it leads
// to. Any failure of the call counts as `nothing`, not just a free name.
Lookup look_up(const std::string& path, const JournalEntry& entry) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return Lookup::nothing;
    const bool same = static_cast<std::uint64_t>(info.st_dev) == entry.device &&
                      static_cast<std::uint64_t>(info.st_ino) == entry.inode;
    return same ? Lookup::same_file : Lookup::other_file;
}

}  // namespace

FileWhereabouts locate(const JournalEntry& entry) {
    using Place = FileWhereabouts::Place;
    // A file that keeps its name is part of the plan but never moves.
    if (paths_equal(entry.source, entry.destination)) return {Place::at_source, {}};
    std::string current;
    // The new name is tried before the hop. The hop holds the file only when a letter-case rename
    // stopped between its two moves.
    if (look_up(entry.destination, entry) == Lookup::same_file) {
        current = entry.destination;
    } else if (entry.intermediate && look_up(*entry.intermediate, entry) == Lookup::same_file) {
        current = *entry.intermediate;
    }
    const Lookup source = look_up(entry.source, entry);
    if (current.empty()) return {source == Lookup::same_file ? Place::at_source : Place::missing, {}};
    // On a file system that ignores letter case, both names of a case-only
    // rename lead to the one file: moving it through a hop is then harmless.
    if (source == Lookup::other_file) return {Place::source_taken, std::move(current)};
    return {Place::renamed, std::move(current)};
}

std::string whereabouts_problem(const JournalEntry& entry, const FileWhereabouts& where) {
    switch (where.place) {
        case FileWhereabouts::Place::missing:
            return lossy_utf8(entry.destination) + ": the renamed file is no longer there";
        case FileWhereabouts::Place::source_taken:
            return lossy_utf8(where.current) + ": another file now has its old name " + lossy_utf8(entry.source);
        default:
            return {};
    }
}

std::expected<void, std::string> move_to_source(const JournalEntry& entry, const std::string& current) {
    // The hop is worked out anew from the present name. E1.MKV going back to e1.mkv needs one,
    // while a file found at its old hop differs from e1.mkv in more than case and moves directly.
    auto hop = letter_case_hop(current, entry.source);
    if (!hop) return std::unexpected(hop.error());
    return rename_file(AT_FDCWD, current, entry.source, *hop);
}

Reversal reverse_journal(const RenameJournal& journal) {
    Reversal reversal;
    // The order matters when names are passed on. After b to c and then a to b, the file at b must
    // return to a first; going forwards, c would find its old name b still taken.
    for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry) {
        const FileWhereabouts where = locate(*entry);
        if (where.place == FileWhereabouts::Place::at_source) {
            ++reversal.never_renamed;
        } else if (where.place != FileWhereabouts::Place::renamed) {
            reversal.problems.push_back(whereabouts_problem(*entry, where));
        } else if (auto moved = move_to_source(*entry, where.current); !moved) {
            reversal.problems.push_back(lossy_utf8(where.current) + ": " + moved.error());
        } else {
            ++reversal.restored;
        }
    }
    return reversal;
}

void flush_journal_folders(const RenameJournal& journal) {
    std::vector<std::string> folders;
    for (const JournalEntry& entry : journal.entries) {
        for (const std::string* path : {&entry.source, &entry.destination}) {
            std::string folder = parent_path(*path);
            // Source and destination often share a folder, so each folder is kept once and synced
            // once.
            if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
        }
    }
    for (const std::string& folder : folders) {
        if (auto synced = flush_folder_to_storage(folder); !synced) {
            write_standard_error_line("Cinderwick could not sync the folder " + lossy_utf8(folder) + ": " +
                                      os_error_text(synced.error()));
        }
    }
}

}  // namespace cinderwick
