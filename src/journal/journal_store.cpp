#include "journal/journal_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "journal/metadata_record.h"
#include "support/byte_path.h"
#include "support/exclusive_rename.h"
#include "support/file_io.h"
#include "support/folder_creation.h"
#include "support/os_error.h"
#include "support/standard_error.h"

namespace cinderwick {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The names in `folder` for which `wanted` holds, in byte order; nothing
// when the folder cannot be read or is not a plain folder: a symbolic link
// in its place is never followed. `refused`, when given, receives ELOOP for
// a symbolic link and ENOTDIR for anything else there that is no folder.
template <typename Predicate>
std::vector<std::string> names_in(const std::string& folder, Predicate wanted, int* refused = nullptr) {
    std::vector<std::string> names;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat info{};
        if (refused != nullptr && (errno == ELOOP || errno == ENOTDIR) && ::lstat(folder.c_str(), &info) == 0) {
            *refused = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
        }
        return names;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (wanted(std::string_view(entry->d_name))) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> journal_names(const std::string& folder, std::string_view suffix) {
    return names_in(folder, [suffix](std::string_view name) { return name.front() != '.' && ends_with(name, suffix); });
}

std::string live_journal_folder(std::string_view configuration_folder) {
    return join_path(configuration_folder, "rename-journals");
}

std::string journal_history_folder(std::string_view configuration_folder) {
    return join_path(configuration_folder, "rename-history");
}

LiveJournals list_live_journals(const std::string& folder) {
    LiveJournals live;
    for (std::string& name : names_in(folder, [](std::string_view) { return true; }, &live.refused)) {
        if (name.front() != '.' && ends_with(name, kJournalSuffix)) {
            live.journals.push_back(std::move(name));
        } else if (name.size() > 5 && name.front() == '.' && ends_with(name, ".tmp")) {
            live.drafts.push_back(std::move(name));
        } else if (name.front() != '.' && (ends_with(name, kUnreadableSuffix) || ends_with(name, kUnapprovedSuffix))) {
            live.set_aside.push_back(std::move(name));
        }
    }
    return live;
}

std::expected<std::string, int> set_journal_aside(const std::string& path, std::string_view suffix) {
    std::string marked = path;
    if (ends_with(marked, kJournalSuffix)) marked.resize(marked.size() - kJournalSuffix.size());
    marked += suffix;
    if (auto moved = rename_exclusive(path, marked); !moved) return std::unexpected(moved.error());
    return marked;
}

PeekedJournal peek_journal(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {std::unexpected(errno), false};
    PeekedJournal peeked{read_to_end(fd), false};
    // Held by a running batch or undo: the lock is taken and at once given
    // back, never waited for.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        peeked.busy = errno == EWOULDBLOCK;
    } else {
        (void)::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return peeked;
}

void remove_abandoned_draft(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return;
    // A draft that is also its journal (its one other link) was being moved
    // into place by linking: only its draft name goes, once no process
    // holds it.
    const std::string_view name = final_component(path);
    const std::string journal =
        join_path(parent_path(path), std::string(name.substr(1, name.size() - 5)) + std::string(kJournalSuffix));
    struct stat placed{};
    const bool linked = S_ISREG(info.st_mode) && info.st_nlink == 2 && ::lstat(journal.c_str(), &placed) == 0 &&
                        placed.st_dev == info.st_dev && placed.st_ino == info.st_ino;
    // The lock is taken only after the draft is created: a young draft may
    // belong to a batch that is just starting.
    if (!linked && info.st_mtime + 60 > ::time(nullptr)) return;
    if (auto held = HeldJournal::take_over(path)) held->discard();
}

bool finish_half_made_mark(const std::string& path) {
    struct stat journal{};
    if (::lstat(path.c_str(), &journal) != 0 || !S_ISREG(journal.st_mode) || journal.st_nlink != 2) return false;
    const std::string stem = path.substr(0, path.size() - kJournalSuffix.size());
    for (const std::string_view suffix : {kIncompleteSuffix, kUnreadableSuffix, kUnapprovedSuffix}) {
        struct stat marked{};
        if (::lstat((stem + std::string(suffix)).c_str(), &marked) != 0 || marked.st_dev != journal.st_dev ||
            marked.st_ino != journal.st_ino) {
            continue;
        }
        auto held = HeldJournal::take_over(path);
        if (!held) return false;
        held->discard();
        return true;
    }
    return false;
}

std::expected<HeldJournal, int> HeldJournal::write(const std::string& folder, const RenameJournal& journal) {
    if (auto created = create_folder_with_parents(folder); !created) {
        struct stat info{};
        return std::unexpected(::stat(folder.c_str(), &info) == 0 ? ENOTDIR : errno);
    }
    // Recovery never follows a link in place of the folder, so no journal
    // may go through one.
    if (struct stat info{}; ::lstat(folder.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::unexpected(ELOOP);
    const std::string temporary = join_path(folder, "." + journal.id + ".tmp");
    const std::string final_path = join_path(folder, journal.id + std::string(kJournalSuffix));
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno);
    HeldJournal held(temporary, fd);
    auto fail = [&held](int error) -> std::expected<HeldJournal, int> {
        ::unlink(held.path_.c_str());
        return std::unexpected(error);
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno);
    if (auto written = write_all(fd, render_journal(journal)); !written) return fail(written.error());
    if (auto synced = flush_to_storage_of(fd); !synced) return fail(synced.error());
    if (auto moved = rename_exclusive(temporary, final_path); !moved) return fail(moved.error());
    held.path_ = final_path;
    if (auto synced = flush_folder_to_storage(folder); !synced) {
        ::unlink(final_path.c_str());
        return std::unexpected(synced.error());
    }
    return held;
}

std::expected<HeldJournal, int> HeldJournal::take_over(const std::string& path) {
    // Written to when a move by linking is recorded; a journal that cannot
    // be written is still read, and such moves then fail.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    HeldJournal held(path, fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(errno);
    // Another process may have finished and removed it between the open and
    // the lock: then the name no longer leads to the locked file.
    struct stat opened{};
    struct stat named{};
    if (::fstat(fd, &opened) != 0) return std::unexpected(errno);
    if (::lstat(path.c_str(), &named) != 0) return std::unexpected(errno);
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return std::unexpected(ENOENT);
    return held;
}

std::expected<std::string, int> HeldJournal::read() const {
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return std::unexpected(errno);
    return read_to_end(fd_.get());
}

void HeldJournal::report(std::string_view what, int error) const {
    write_standard_error_line("Cinderwick could not " + std::string(what) + " the rename journal " + path_ + ": " +
                              os_error_text(error));
}

void HeldJournal::retire(const std::string& history_folder, const RenameJournal& journal) {
    char started[24];
    // Twenty digits hold any 64-bit number, so the text always fits.
    (void)std::snprintf(started, sizeof started, "%020llu", static_cast<unsigned long long>(journal.started_ms));
    const std::string kept =
        join_path(history_folder, std::string(started) + "-" + journal.id + std::string(kJournalSuffix));
    // The undo never reads a history behind a symbolic link.
    struct stat history{};
    if (auto created = create_folder_with_parents(history_folder);
        !created || ::lstat(history_folder.c_str(), &history) != 0 || S_ISLNK(history.st_mode) ||
        ::rename(path_.c_str(), kept.c_str()) != 0) {
        discard();
        return;
    }
    // The record must have arrived before it counts as gone from the live
    // folder: the history first, then the folder it left.
    (void)flush_folder_to_storage(history_folder);
    (void)flush_folder_to_storage(parent_path(path_));
    path_ = kept;
    std::vector<std::string> finished = journal_names(history_folder, kJournalSuffix);
    for (std::size_t i = 0; i + kKeptFinishedBatches < finished.size(); ++i) {
        ::unlink(join_path(history_folder, finished[i]).c_str());
        remove_metadata_record(metadata_record_place(history_folder, finished[i]));
    }
}

void HeldJournal::discard() {
    if (::unlink(path_.c_str()) != 0) {
        report("remove", errno);
        return;
    }
    (void)flush_folder_to_storage(parent_path(path_));
}

void HeldJournal::retire_undone(const std::string& history_folder, std::string_view name) {
    const std::string_view base = name.substr(0, name.rfind('.'));
    struct stat history{};
    const bool plain_history = create_folder_with_parents(history_folder).has_value() &&
                               ::lstat(history_folder.c_str(), &history) == 0 && S_ISDIR(history.st_mode);
    if (!plain_history || ::futimens(fd_.get(), nullptr) != 0 ||
        !move_to(history_folder, std::string(base) + std::string(kUndoneSuffix))) {
        discard();
        return;
    }
    const std::vector<std::string> undone = journal_names(history_folder, kUndoneSuffix);
    for (std::size_t i = 0; i + kKeptFinishedBatches < undone.size(); ++i) {
        ::unlink(join_path(history_folder, undone[i]).c_str());
    }
}

void HeldJournal::mark(std::string_view suffix) {
    auto marked = set_journal_aside(path_, suffix);
    if (!marked) {
        report("mark", marked.error());
        return;
    }
    path_ = std::move(*marked);
}

std::expected<void, int> HeldJournal::append(std::string_view line) const {
    if (::lseek(fd_.get(), 0, SEEK_END) < 0) return std::unexpected(errno);
    // One short write: a kill cannot cut it, a power loss leaves a part of
    // a line that readers ignore.
    if (auto written = write_all(fd_.get(), line); !written) return written;
    return flush_to_storage_of(fd_.get());
}

void HeldJournal::record_finish(std::uint64_t finished_ns) {
    if (auto appended = append(render_finish(finished_ns)); !appended) report("finish", appended.error());
}

std::expected<void, int> HeldJournal::record_link(const LinkRecord& link) const { return append(render_link(link)); }

std::expected<void, int> HeldJournal::move_to(const std::string& folder, const std::string& name) {
    if (auto created = create_folder_with_parents(folder); !created) return std::unexpected(ENOTDIR);
    // Journal names are unique (start time and random id), as in retire().
    const std::string moved = join_path(folder, name);
    if (::rename(path_.c_str(), moved.c_str()) != 0) return std::unexpected(errno);
    const std::string left = parent_path(path_);
    path_ = moved;
    if (auto synced = flush_folder_to_storage(folder); !synced) report("sync", synced.error());
    (void)flush_folder_to_storage(left);
    return {};
}

}  // namespace cinderwick
