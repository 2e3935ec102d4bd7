/*
 * Finds where each file of a rename journal is now and moves the renamed ones back to their old
 * names. JournalFiles::reach checks the journal's paths against the approved folders and builds
 * the anchors and hops that later calls look up by entry index. reverse_journal first finishes
 * moves by linking that were cut short, then lets plan_reversal locate the files and decide which
 * may move, and finally carries out the ordered steps. Files that cannot go back are collected as
 * problems while the others proceed, but if the moves cannot be ordered, none is made.
 */
#include "journal/journal_reversal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>

#include "journal/linked_moves.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/os_error.h"
#include "support/standard_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

// The approved-folder test compares paths as text, so a dot component such as ".." could pass it
// and still lead elsewhere. An empty last component would leave no name to look up.
bool plain_absolute(const std::string& path) {
    return !path.empty() && path.front() == '/' && !has_dot_component(path) && !final_component(path).empty();
}

// The hop of a journal without one for a letter-case-only rename: named
// after the journal and the entry, so that every reversal picks the same.
std::string derived_hop(const RenameJournal& journal, std::size_t index) {
    // With started_ms 5000, entry 2 gets ".cinderwick-5000-2.tmp" beside its source. A random name
    // would not do: a later run could not find a file that an earlier one left at the hop.
    return join_path(parent_path(journal.entries[index].source),
                     ".cinderwick-" + std::to_string(journal.started_ms) + "-" + std::to_string(index) + ".tmp");
}

std::optional<std::string> name_in_folder(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return std::string(final_component(*path));
}

}  // namespace

std::uint64_t change_time_ns(const struct stat& info) {
    // 2 seconds and 5 nanoseconds give 2000000005, the unit finished_ns is compared in.
    return static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1'000'000'000U +
           static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
}

std::expected<std::unique_ptr<JournalFiles>, std::string> JournalFiles::reach(
    const RenameJournal& journal, const std::vector<std::string>& approved_folders) {
    std::unique_ptr<JournalFiles> files(new JournalFiles(journal));
    // One entry that fails a check fails the whole call. On success anchors_ and hops_ therefore
    // hold one element per entry, at the entry's own index.
    for (std::size_t i = 0; i < journal.entries.size(); ++i) {
        const JournalEntry& entry = journal.entries[i];
        std::optional<std::string> hop = entry.intermediate;
        if (!hop && changes_letter_case_only(entry.source, entry.destination)) hop = derived_hop(journal, i);
        const std::string folder = parent_path(entry.source);
        const std::string* const hop_path = hop ? &*hop : nullptr;
        // All names of an entry must share one folder, because move() works through a single
        // folder descriptor and passes bare names.
        for (const std::string* path : {&entry.source, &entry.destination, hop_path}) {
            if (path == nullptr) continue;
            if (!plain_absolute(*path)) return std::unexpected(lossy_utf8(*path) + " is not a plain absolute path");
            if (!paths_equal(parent_path(*path), folder)) {
                return std::unexpected(lossy_utf8(*path) + " is not in the folder of " + lossy_utf8(entry.source));
            }
        }
        const auto root = std::ranges::find_if(
            approved_folders, [&folder](const std::string& approved) { return path_starts_with(folder, approved); });
        struct stat info{};
        // The end test must precede the dereference. lstat does not follow a link, so an approved
        // path that is now a symbolic link is refused.
        if (root == approved_folders.end() || ::lstat(root->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return std::unexpected(lossy_utf8(folder) + " is not inside a folder approved now");
        }
        PlannedRename anchor;
        anchor.source = entry.source;
        anchor.destination = entry.destination;
        anchor.root = *root;
        anchor.root_identity = identity_of(info);
        files->anchors_.push_back(std::move(anchor));
        files->hops_.push_back(std::move(hop));
    }
    return files;
}

// Identifies the file by device and inode, not by name: first at the new name, then at the hop,
// then at the old name. Found only at the old name it was never moved; found nowhere it is
// missing. Size and change time are checked only for a file at its new name or hop.
FileWhereabouts JournalFiles::locate(std::size_t index, bool since_finish) {
    using Place = FileWhereabouts::Place;
    const JournalEntry& entry = journal_.entries[index];
    // A file that keeps its name is part of the plan but never moves.
    if (paths_equal(entry.source, entry.destination)) return {Place::at_source, {}, {}};
    const auto folder = folders_.folder_of(anchors_[index]);
    if (!folder) return {Place::unreachable, {}, os_error_text(folder.error())};

    enum class Lookup { same_file, other_file, nothing };
    struct stat found{};
    auto look_up = [&](const std::string& path, struct stat& info) {
        // Any failed lookup counts as nothing there, whatever the error. A symbolic link is judged
        // as itself, not by its target.
        if (::fstatat(*folder, std::string(final_component(path)).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return Lookup::nothing;
        }
        const bool same = static_cast<std::uint64_t>(info.st_dev) == entry.device &&
                          static_cast<std::uint64_t>(info.st_ino) == entry.inode;
        return same ? Lookup::same_file : Lookup::other_file;
    };
    std::string current;
    if (look_up(entry.destination, found) == Lookup::same_file) {
        current = entry.destination;
    } else if (hops_[index] && look_up(*hops_[index], found) == Lookup::same_file) {
        current = *hops_[index];
    }
    // The old name gets its own buffer, because `found` must keep the status of the file at
    // `current` for the checks below.
    struct stat at_source{};
    const Lookup source = look_up(entry.source, at_source);
    if (current.empty()) return {source == Lookup::same_file ? Place::at_source : Place::missing, {}, {}};
    if (static_cast<std::uint64_t>(found.st_size) != entry.size) {
        return {Place::changed, std::move(current),
                "its size is " + std::to_string(found.st_size) + " bytes, not " + std::to_string(entry.size)};
    }
    // Skipped when the journal has no finish time. The comparison is strict, so a change time
    // equal to finished_ns still counts as unchanged.
    if (since_finish && journal_.finished_ns && change_time_ns(found) > *journal_.finished_ns) {
        return {Place::changed, std::move(current), "it was changed after the batch"};
    }
    // On a file system that ignores letter case, both names of a case-only
    // rename lead to the one file: moving it through a hop is then harmless.
    if (source == Lookup::other_file) return {Place::source_taken, std::move(current), {}};
    return {Place::renamed, std::move(current), {}};
}

void JournalFiles::finish_linked_moves() {
    const std::vector<JournalEntry>& entries = journal_.entries;
    std::vector<bool> seen(entries.size(), false);
    // Goes from the newest record back, and `seen` lets only the latest matching link of an entry
    // through. After source to hop and then hop to destination, just the second is finished.
    for (std::size_t r = journal_.links.size(); r-- > 0;) {
        const LinkRecord& link = journal_.links[r];
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const JournalEntry& entry = entries[k];
            if (seen[k] || entry.device != link.device || entry.inode != link.inode) continue;
            const auto is_name = [&](const std::string& path) {
                return paths_equal(path, entry.source) || paths_equal(path, entry.destination) ||
                       (hops_[k] && paths_equal(path, *hops_[k]));
            };
            // A matching inode is not enough: both recorded names must belong to the entry, or the
            // record is passed over and an older one may still match.
            if (!is_name(link.from) || !is_name(link.to)) continue;
            seen[k] = true;
            const auto folder = folders_.folder_of(anchors_[k]);
            if (folder) finish_linked_move(*folder, link);
        }
    }
}

ActionResult JournalFiles::move(std::size_t index, const std::string& from, const std::string& to,
                                const std::optional<std::string>& via) {
    const auto folder = folders_.folder_of(anchors_[index]);
    if (!folder) return std::unexpected(os_error_text(folder.error()));
    return rename_file(*folder, std::string(final_component(from)), std::string(final_component(to)),
                       name_in_folder(via), journal_entry_guards(journal_.entries[index], record_link_));
}

void JournalFiles::flush_folders() {
    std::vector<int> flushed;
    for (const PlannedRename& anchor : anchors_) {
        const auto folder = folders_.folder_of(anchor);
        // Entries that share a descriptor are flushed once, and a folder that cannot be reached is
        // skipped. A failed flush is only written to standard error, since the moves are already
        // made.
        if (!folder || std::ranges::find(flushed, *folder) != flushed.end()) continue;
        flushed.push_back(*folder);
        if (auto synced = flush_to_storage_of(*folder); !synced) {
            write_standard_error_line("Cinderwick could not sync the folder " + lossy_utf8(parent_path(anchor.source)) +
                                      ": " + os_error_text(synced.error()));
        }
    }
}

std::string whereabouts_problem(const JournalEntry& entry, const FileWhereabouts& where) {
    switch (where.place) {
        case FileWhereabouts::Place::missing:
            return lossy_utf8(entry.destination) + ": the renamed file is no longer there";
        case FileWhereabouts::Place::source_taken:
            return lossy_utf8(where.current) + ": another file now has its old name " + lossy_utf8(entry.source);
        case FileWhereabouts::Place::changed:
            return lossy_utf8(where.current) + ": the renamed file has changed since the batch (" + where.detail + ")";
        case FileWhereabouts::Place::unreachable:
            return lossy_utf8(entry.destination) + ": its folder cannot be reached from its approved folder (" +
                   where.detail + ")";
        default:
            // Empty for a file at its old name or ready to move. plan_reversal marks a blocked
            // file source_taken before asking, so its problems always have a text.
            return {};
    }
}

// Decides which files can go back. Say entry 0 renamed b to c and entry 1 renamed a to b: entry 0
// finds its old name b taken, but by entry 1's file, which returns to a, so both may move. If a
// stranger now holds a, entry 1 stays, and so must entry 0.
ReversalPlan plan_reversal(JournalFiles& files, bool since_finish) {
    using Place = FileWhereabouts::Place;
    const std::vector<JournalEntry>& entries = files.journal().entries;
    std::vector<FileWhereabouts> found(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) found[k] = files.locate(k, since_finish);
    // Where each renamed file is now, to tell a taken old name held by a
    // file of the journal that moves on from one held by any other file.
    std::unordered_map<std::string_view, std::size_t> held_by;
    // The keys are views into `found`, so its strings must not be moved or changed while the map
    // is in use. Files that are changed are left out: they stay put and block whoever needs their
    // name.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Place place = found[k].place;
        if (place == Place::renamed || place == Place::source_taken) held_by.emplace(found[k].current, k);
    }
    std::vector<bool> moves(entries.size(), false);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        moves[k] = found[k].place == Place::renamed ||
                   (found[k].place == Place::source_taken && held_by.contains(entries[k].source));
    }
    // An old name held by a file that stays keeps the file waiting for it
    // where it is.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (!moves[k]) continue;
            const auto holder = held_by.find(entries[k].source);
            if (holder == held_by.end() || moves[holder->second]) continue;
            moves[k] = false;
            found[k].place = Place::source_taken;
            changed = true;
        }
    }
    ReversalPlan plan;
    // Walks backwards so that the last rename comes first. plan.entries and plan.moves grow
    // together, and reverse_journal uses step.move as the index into both.
    for (std::size_t k = entries.size(); k-- > 0;) {
        const JournalEntry& entry = entries[k];
        if (found[k].place == Place::at_source) {
            ++plan.never_renamed;
        } else if (!moves[k]) {
            plan.problems.push_back(whereabouts_problem(entry, found[k]));
        } else {
            const std::optional<std::string>& hop = files.hop(k);
            // A file already at its hop goes straight to its old name; passing the hop again would
            // make it move onto itself.
            const bool at_hop = hop && paths_equal(found[k].current, *hop);
            plan.entries.push_back(k);
            plan.moves.push_back({found[k].current, entry.source, at_hop ? std::nullopt : hop,
                                  hop && !at_hop && changes_letter_case_only(entry.source, entry.destination)});
        }
    }
    return plan;
}

std::expected<std::vector<MoveStep>, std::size_t> reversal_steps(const ReversalPlan& plan) {
    return order_moves(plan.moves);
}

Reversal reverse_journal(JournalFiles& files) {
    // Must run before the planning: a move by linking that was cut short can leave a file under
    // two names, and locate() should see the settled state.
    files.finish_linked_moves();
    Reversal reversal;
    // Change times are not checked here, because linking and unlinking update them, so the moves
    // being reversed would themselves look like later changes.
    ReversalPlan plan = plan_reversal(files, false);
    reversal.never_renamed = plan.never_renamed;
    reversal.problems = std::move(plan.problems);
    auto steps = reversal_steps(plan);
    // Without a workable order no file is moved and each planned move is reported. The flush still
    // runs, as finishing the linked moves may have altered the folders.
    if (!steps) {
        for (const PendingMove& move : plan.moves) {
            reversal.problems.push_back(lossy_utf8(move.from) +
                                        ": it waits in a cycle of renames without a temporary name");
        }
        files.flush_folders();
        return reversal;
    }
    // A move whose first step failed takes no further step.
    std::vector<bool> failed(plan.moves.size(), false);
    for (const MoveStep& step : *steps) {
        if (failed[step.move]) continue;
        if (auto moved = files.move(plan.entries[step.move], step.from, step.to, step.via); !moved) {
            failed[step.move] = true;
            reversal.problems.push_back(lossy_utf8(plan.moves[step.move].from) + ": " + moved.error());
        } else if (step.last) {
            ++reversal.restored;
        }
    }
    files.flush_folders();
    return reversal;
}

// Works from the journal's paths alone, without JournalFiles or its folder checks. Parent folders
// are gathered first, so one shared by many entries is flushed once; a failure is reported on
// standard error and the rest are still flushed.
void flush_journal_folders(const RenameJournal& journal) {
    std::vector<std::string> folders;
    for (const JournalEntry& entry : journal.entries) {
        for (const std::string* path : {&entry.source, &entry.destination}) {
            std::string folder = parent_path(*path);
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
