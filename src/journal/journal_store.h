// Where rename journals live and how a batch holds one.
//
// Journals of running (or dead) batches are "<id>.journal" files in
// "rename-journals" inside the companion configuration folder; each running
// batch holds an exclusive lock (flock) on its own, so that any other
// process can tell a live batch from a dead one by trying the lock. A
// journal is first written under ".<id>.tmp" and renamed into place once it
// is complete and on stable storage, so a "*.journal" file is never seen
// half-written. Finished batches move into "rename-history" (the last 20
// are kept) for the undo command.
//
// Three marks keep a journal out of automatic recovery: ".incomplete" (some
// renames could not be put back; the undo command finishes it), and two
// that set it aside, never acted on: ".unreadable" (not a plain file, or
// not a journal) and ".unapproved" (it names a place outside the folders
// approved now). The journal folders themselves are never reached through
// a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_file_names.h"
#include "journal/rename_journal.h"
#include "support/owned_fd.h"

namespace cinderwick {

inline constexpr std::size_t kKeptFinishedBatches = 20;

std::string live_journal_folder(std::string_view configuration_folder);
std::string journal_history_folder(std::string_view configuration_folder);

// The names in `folder` ending with `suffix` (hidden names excepted), in
// byte order; nothing when the folder is missing, unreadable or a symbolic
// link (never followed).
std::vector<std::string> journal_names(const std::string& folder, std::string_view suffix);

// The live journal folder's content, read in one pass: the "<id>.journal"
// names, the ".<id>.tmp" drafts of journals being written and the journals
// set aside. `refused` is the errno when the folder is there but is not a
// plain folder (ELOOP for a symbolic link, ENOTDIR for anything else): nothing in it is
// listed then.
struct LiveJournals {
    std::vector<std::string> journals;
    std::vector<std::string> drafts;
    std::vector<std::string> set_aside;
    int refused = 0;
};
LiveJournals list_live_journals(const std::string& folder);

// Renames the journal at `path` (a symbolic link itself, not its target)
// to its name with `suffix` instead of ".journal"; the new path, or the
// errno.
[[nodiscard]] std::expected<std::string, int> set_journal_aside(const std::string& path, std::string_view suffix);

// A recorded journal read without taking it over: its bytes (or the errno
// of opening or reading it; ELOOP for a symbolic link) and whether another
// process holds it.
struct PeekedJournal {
    std::expected<std::string, int> bytes;
    bool busy = false;
};
PeekedJournal peek_journal(const std::string& path);

// Removes the draft at `path` when no process holds it and it is older than
// a minute (its batch died before the journal was complete, so before any
// rename) or is a second name of its journal (its batch died while moving
// the journal into place by linking).
void remove_abandoned_draft(const std::string& path);

// Finishes setting aside the journal at `path` ("<id>.journal") when a kill
// left it half-made: the journal also has a marked name (".incomplete",
// ".unreadable", ".unapproved") as its one other link, and no process holds
// it. Its "<id>.journal" name is then removed and true returned.
bool finish_half_made_mark(const std::string& path);

// A journal file this process holds locked. Closing it (destruction)
// releases the lock and leaves the file where it is.
class HeldJournal {
public:
    // Writes `journal` as "<id>.journal" in `folder` (created when missing):
    // created exclusively with permission bits 0600, locked, written in full,
    // synced, renamed into place, and the folder synced. Fails with errno
    // (ELOOP when the folder is a symbolic link); nothing is left behind
    // then.
    [[nodiscard]] static std::expected<HeldJournal, int> write(const std::string& folder, const RenameJournal& journal);

    // Takes over an existing journal file whose lock is free: opened, locked
    // without waiting and checked to still be the file at `path`. Fails with
    // EWOULDBLOCK while another process holds it, ENOENT when it is gone.
    [[nodiscard]] static std::expected<HeldJournal, int> take_over(const std::string& path);

    HeldJournal(HeldJournal&& other) noexcept = default;
    HeldJournal& operator=(HeldJournal&&) = delete;
    HeldJournal(const HeldJournal&) = delete;
    ~HeldJournal() = default;

    const std::string& path() const { return path_; }
    // The file's bytes (from its start).
    [[nodiscard]] std::expected<std::string, int> read() const;

    // The batch is over and every rename stands: the journal moves into
    // `history_folder` as "<started>-<id>.journal" (zero-padded start time, so
    // names sort by age), and the oldest beyond kKeptFinishedBatches are
    // removed with their metadata records. Without a history (it cannot be written, or is a symbolic
    // link) the journal is removed. Best effort: trouble goes to standard
    // error.
    void retire(const std::string& history_folder, const RenameJournal& journal);
    // The batch is over and every file has its old name again: the journal
    // is removed.
    void discard();
    // The batch was undone and every file has its old name again: the
    // journal moves into `history_folder` as `name` with ".undone" in place
    // of its suffix, its modification time set to now (when it was undone),
    // and the oldest undone ones beyond kKeptFinishedBatches are removed.
    // Without a history it is removed. Best effort.
    void retire_undone(const std::string& history_folder, std::string_view name);
    // Renames the file to its name with `suffix` instead of ".journal", so
    // recovery leaves it alone from now on. Best effort.
    void mark(std::string_view suffix);
    // Appends the "finished" record and syncs it; journals written by this
    // process only. Best effort: without it the undo cannot tell a later
    // change of a renamed file.
    void record_finish(std::uint64_t finished_ns);
    // Appends `link` and syncs it, before that link is made. Failure: the
    // errno (the move must then not be made).
    [[nodiscard]] std::expected<void, int> record_link(const LinkRecord& link) const;
    // Moves the file, under the name `name`, into `folder` (created when
    // missing), and syncs both folders (trouble syncing goes to standard
    // error). Failure: the errno; the file stays where it was.
    [[nodiscard]] std::expected<void, int> move_to(const std::string& folder, const std::string& name);

private:
    HeldJournal(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    void report(std::string_view what, int error) const;
    [[nodiscard]] std::expected<void, int> append(std::string_view line) const;

    std::string path_;
    OwnedFd fd_;
};

}  // namespace cinderwick
