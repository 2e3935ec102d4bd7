/*
 * Undoes a batch's metadata files in two passes. examine reads the record and lists for each file
 * whether it will be removed, put back or kept with a reason; carry_out later acts on that list.
 * Time may pass between the two, so carry_out checks each file's identity again before touching
 * it. Both passes work through the same open folder handles, and listed_ and steps_ are parallel:
 * the row shown and the step carried out share one index. A file already taken back is left out of
 * the list, so a run cut short can be repeated.
 */
#include "journal/metadata_takeback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "journal/journal_reversal.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/os_error.h"
#include "support/standard_error.h"
#include "support/temporary_file.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

using Action = MetadataTakeback::Action;

// The bytes and permission bits of a kept copy.
struct KeptCopy {
    std::string bytes;
    mode_t mode = 0600;
};

constexpr std::string_view kNotTheKeptCopy = "its kept copy in the history is not the one the batch left there";

// The kept copy `name` in the open kept folder `kept_folder`: a plain file
// with no other name, as the recorder made it; EPERM for anything else (a
// link, a folder, a second name of a file elsewhere).
std::expected<KeptCopy, int> read_kept(int kept_folder, const std::string& name) {
    // The kept folder could not be opened as a real folder, so whatever its path holds does not
    // count as the batch's copies.
    if (kept_folder < 0) return std::unexpected(EPERM);
    // O_NONBLOCK keeps the open from waiting for a writer when the name belongs to a pipe; the
    // check on the open file then refuses it.
    const int fd = ::openat(kept_folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // With O_NOFOLLOW a symbolic link fails with ELOOP. It is turned into EPERM so that callers
    // have one error for a copy that is not the batch's own, apart from errors such as a missing
    // file.
    if (fd < 0) return std::unexpected(errno == ELOOP ? EPERM : errno);
    struct stat info{};
    // The checks are made on the open handle, so they hold for the same file whose bytes are read
    // next. A link count above one means the file also has a name elsewhere.
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    auto bytes = plain ? read_to_end(fd) : std::unexpected(EPERM);
    ::close(fd);
    if (!bytes) return std::unexpected(bytes.error());
    return KeptCopy{std::move(*bytes), static_cast<mode_t>(info.st_mode & 0777)};
}

// The names in the open `folder` that this program gives temporary files
// and hops: ".cinderwick-*.tmp".
std::vector<std::string> temporary_names_in(int folder) {
    std::vector<std::string> names;
    // The folder is opened anew through "." because closedir will close the descriptor given to
    // fdopendir, while the caller goes on using its own.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0) ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The pattern only nominates names; left_by_a_kill decides whether one may be removed.
        if (name.starts_with(".cinderwick-") && name.ends_with(".tmp")) names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The open folder `name` in `parent` (-1: none), never through a link.
int open_folder_in(int parent, const std::string& name) {
    if (parent < 0) return -1;
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool has_copy(const RecordedMetadataFile& file) {
    // A created file has no kept field at all, and the two marker words stand for a missing copy;
    // anything else is the name of a file in the kept folder.
    return file.kept && *file.kept != kKeptTooLarge && *file.kept != kKeptNot;
}

std::string why_not_kept(const RecordedMetadataFile& file) {
    if (file.kept == kKeptTooLarge) {
        // The limit is shown in MiB: 16777216 / 1048576 gives 16.
        return "the file it replaced was not kept: the undo keeps at most " +
               std::to_string(kKeptBytesPerBatch / (std::uint64_t{1024} * 1024)) + " MiB of replaced files per batch";
    }
    return "the file it replaced could not be kept";
}

}  // namespace

std::string describe_takeback(const TakebackResult& result) {
    std::string text = "Cinderwick removed " + std::to_string(result.removed) +
                       " metadata file(s) the batch created and put back " + std::to_string(result.restored) +
                       " it replaced.\n";
    // The entries already read "path: reason" or "path: error", so they only need a lead and a
    // full stop.
    for (const std::string& kept : result.kept) text += "Cinderwick kept " + kept + ".\n";
    for (const std::string& failure : result.failures) text += "Cinderwick could not take back " + failure + ".\n";
    return text;
}

std::optional<std::unique_ptr<RecordedMetadata>> RecordedMetadata::examine(
    const MetadataRecordPlace& place, const std::vector<std::string>& approved_folders) {
    // Everything in the history is reached through its folder's handle,
    // never through a link.
    const int history = ::open(parent_path(place.record).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int fd = history < 0 ? -1
                               : ::openat(history, std::string(final_component(place.record)).c_str(),
                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // errno is saved at once, because later calls can overwrite it before it is looked at.
    const int open_error = errno;
    // No record means there is nothing to take back, which callers must be able to tell from a
    // record that cannot be read: that one returns an object with unreadable_ set.
    if (fd < 0 && open_error == ENOENT) {
        if (history >= 0) ::close(history);
        return std::nullopt;
    }
    // From here on the object owns the history handle and its destructor closes it, so the returns
    // below need not.
    std::unique_ptr<RecordedMetadata> recorded(new RecordedMetadata());
    recorded->place_ = place;
    recorded->history_fd_ = history;
    recorded->kept_fd_ = open_folder_in(history, std::string(final_component(place.kept_folder)));
    struct stat info{};
    const bool plain = fd >= 0 && ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
    auto bytes = !plain ? std::unexpected(fd >= 0 ? EINVAL : open_error) : read_to_end(fd);
    if (fd >= 0) ::close(fd);
    auto record = bytes ? parse_metadata_record(*bytes) : std::unexpected(os_error_text(bytes.error()));
    if (!record) {
        // No file is listed after this, so carry_out on such an object removes and restores
        // nothing.
        recorded->unreadable_ = record.error();
        return recorded;
    }
    recorded->finished_ns_ = record->finished_ns;
    for (RecordedMetadataFile& file : record->files) recorded->examine_file(std::move(file), approved_folders);
    return recorded;
}

void RecordedMetadata::examine_file(RecordedMetadataFile file, const std::vector<std::string>& approved_folders) {
    MetadataTakeback row{parent_path(file.path), std::string(final_component(file.path)), Action::keeps, {}};
    Step step{std::move(file), -1, row.name};
    // Files a row and its step together, which keeps the two vectors in line. Both are moved from,
    // so it may be called once per file and must be the last thing done with them.
    const auto list = [&](Action action, std::string reason = {}) {
        row.action = action;
        row.reason = std::move(reason);
        listed_.push_back(std::move(row));
        steps_.push_back(std::move(step));
    };
    // The folders approved now decide, not those approved when the batch ran, so a record cannot
    // reach outside them.
    const auto root = std::ranges::find_if(
        approved_folders, [&row](const std::string& approved) { return path_starts_with(row.folder, approved); });
    struct stat root_info{};
    // lstat does not follow a link, so an approved path that has become a symbolic link is refused
    // as well.
    if (root == approved_folders.end() || ::lstat(root->c_str(), &root_info) != 0 || !S_ISDIR(root_info.st_mode)) {
        return list(Action::keeps, "it is not inside a folder approved now");
    }
    // folder_of takes a planned rename, so the file's path serves as both source and destination;
    // nothing is renamed. The root's identity, taken from the status just read, goes with it.
    PlannedRename anchor;
    anchor.source = step.file.path;
    anchor.destination = step.file.path;
    anchor.root = *root;
    anchor.root_identity = identity_of(root_info);
    const auto folder = folders_.folder_of(anchor);
    if (!folder) {
        return list(Action::keeps,
                    "its folder cannot be reached from its approved folder (" + os_error_text(folder.error()) + ")");
    }
    step.folder = *folder;
    // Noted before any decision, so that leftover temporary names are also looked for beside files
    // that are kept or already taken back.
    reached_.push_back({*folder, step.name, step.file.device, step.file.inode});
    bool absent = false;
    const bool ours = still_the_batchs(step, absent);
    const bool replaced = step.file.kept.has_value();
    if (!replaced) {
        if (absent) return;  // removed already
        return ours ? list(Action::removes) : list(Action::keeps, "it was changed or replaced after the batch");
    }
    // Something else now stands at the name. If its bytes equal the kept copy, an earlier run
    // already put the file back and nothing is listed; otherwise it is someone's later work and
    // stays. Bytes are compared because a restored file has a new inode, which the record does not
    // know.
    if (!ours && !absent) {
        // Already put back (a taking back cut short), or changed since.
        if (has_copy(step.file)) {
            const auto kept = read_kept(kept_fd_, *step.file.kept);
            const int fd = ::openat(step.folder, step.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            auto now = fd >= 0 ? read_to_end(fd) : std::unexpected(errno);
            if (fd >= 0) ::close(fd);
            if (kept && now && kept->bytes == *now) return;
        }
        return list(Action::keeps, "it was changed or replaced after the batch");
    }
    // Reached when the batch's file is still there or the name is empty; in both cases putting
    // back needs a copy.
    if (!has_copy(step.file)) return list(Action::keeps, why_not_kept(step.file));
    // Only a copy that is not the batch's own is settled here. With another error, such as a
    // missing copy, the row stays listed as a restore, and if the error persists carry_out reports
    // it as a failure.
    if (auto kept = read_kept(kept_fd_, *step.file.kept); !kept && kept.error() == EPERM) {
        return list(Action::keeps, std::string(kNotTheKeptCopy));
    }
    list(Action::restores);
}

// Compares what the name holds now with the record, without following a link. `absent` is set only
// when the name does not exist; another error gives false for both, so the file is treated as
// changed and left alone.
bool RecordedMetadata::still_the_batchs(const Step& step, bool& absent) const {
    struct stat info{};
    absent = false;
    if (::fstatat(step.folder, step.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        absent = errno == ENOENT;
        return false;
    }
    // Device and inode catch a replacement, and size and change time catch an edit in place. A
    // change time equal to the finish still counts as the batch's, since the finish may be taken
    // from that very file. Without a finish line the time is not checked.
    return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == step.file.device &&
           static_cast<std::uint64_t>(info.st_ino) == step.file.inode &&
           static_cast<std::uint64_t>(info.st_size) == step.file.size &&
           (!finished_ns_ || change_time_ns(info) <= *finished_ns_);
}

RecordedMetadata::~RecordedMetadata() {
    // The folder handles in the steps come from folders_ and are not closed here.
    if (kept_fd_ >= 0) ::close(kept_fd_);
    if (history_fd_ >= 0) ::close(history_fd_);
}

// Writes the kept bytes to a temporary file and gives it the final name only when it is complete.
// `replace` says whether the batch's file is still there to be replaced; without it, a name that
// is taken makes the call fail.
std::expected<void, int> RecordedMetadata::restore(const Step& step, bool replace) {
    auto kept = read_kept(kept_fd_, *step.file.kept);
    if (!kept) return std::unexpected(kept.error());
    const auto uuid = random_uuid();
    if (!uuid) return std::unexpected(EIO);
    // The temporary file is made in the target folder, so that the rename stays within one file
    // system. Its name fits the pattern of temporary_names_in, so a later run can find it if a
    // kill leaves it behind.
    auto temporary =
        TemporaryFile::create(".cinderwick-" + *uuid + ".tmp", TemporaryFile::Creation::exclusive, 0600, step.folder);
    if (!temporary) return std::unexpected(temporary.error());
    if (auto written = temporary->write(kept->bytes); !written) return written;
    // The file starts as 0600 and gets the original's permission bits only once its contents are
    // written.
    if (::fchmod(temporary->descriptor(), kept->mode) != 0) return std::unexpected(errno);
    // The contents are synced before the file takes its name; otherwise a power cut could leave
    // the final name on an incomplete file.
    if (auto flushed = temporary->flush_to_storage(); !flushed) return flushed;
    // One rename replaces the batch's file, so a failure leaves it whole;
    // where it is gone, nothing that appeared meanwhile is replaced.
    return replace ? temporary->publish(step.name) : temporary->publish_exclusive(step.name);
}

std::size_t RecordedMetadata::remove_temporary_names() {
    std::size_t removed = 0;
    std::vector<int> scanned;
    for (const Reached& file : reached_) {
        // Several files often share a folder handle, and one scan per handle is enough.
        if (std::ranges::find(scanned, file.folder) != scanned.end()) continue;
        scanned.push_back(file.folder);
        for (const std::string& name : temporary_names_in(file.folder)) {
            // The name alone is not proof, as another running process may be using such a file; a
            // name whose file cannot be tied to this batch stays.
            if (left_by_a_kill(file.folder, name) && ::unlinkat(file.folder, name.c_str(), 0) == 0) ++removed;
        }
    }
    return removed;
}

bool RecordedMetadata::left_by_a_kill(int folder, const std::string& name) const {
    struct stat info{};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto same = [&info](std::uint64_t device, std::uint64_t inode) {
        return device == static_cast<std::uint64_t>(info.st_dev) && inode == static_cast<std::uint64_t>(info.st_ino);
    };
    return std::ranges::any_of(reached_, [&](const Reached& file) {
        if (file.folder != folder) return false;
        // A file of the batch, or a second name of what a recorded name
        // holds now (a file put back by linking).
        if (same(file.device, file.inode)) return true;
        struct stat named{};
        // A count of exactly two means that the temporary name and the recorded name are the
        // file's only names, so removing the first leaves the file in place under the second.
        return info.st_nlink == 2 && ::fstatat(folder, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               same(static_cast<std::uint64_t>(named.st_dev), static_cast<std::uint64_t>(named.st_ino));
    });
}

// Works down the list and sorts each outcome into removed, restored, kept or failed. Trouble with
// one file does not stop the rest.
TakebackResult RecordedMetadata::carry_out() {
    (void)remove_temporary_names();
    TakebackResult result;
    std::vector<int> touched;
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        const MetadataTakeback& row = listed_[i];
        const Step& step = steps_[i];
        const std::string path = lossy_utf8(step.file.path);
        if (row.action == Action::keeps) {
            result.kept.push_back(path + ": " + row.reason);
            continue;
        }
        bool absent = false;
        const bool ours = still_the_batchs(step, absent);
        // Acts when the file is still the batch's, or when it is gone and an earlier one is to be
        // put back. A created file that is gone needs nothing and is passed over silently; a file
        // that differs is reported as kept.
        if (!ours && !(absent && row.action == Action::restores)) {
            if (!absent) result.kept.push_back(path + ": it was changed or replaced after the batch");
            continue;
        }
        if (row.action == Action::removes) {
            if (::unlinkat(step.folder, step.name.c_str(), 0) != 0) {
                result.failures.push_back(path + ": " + last_os_error_text());
                continue;
            }
            ++result.removed;
        } else if (auto restored = restore(step, !absent); !restored) {
            if (restored.error() == EPERM) {
                result.kept.push_back(path + ": " + std::string(kNotTheKeptCopy));
            } else {
                result.failures.push_back(path + ": " + os_error_text(restored.error()));
            }
            continue;
        } else {
            ++result.restored;
        }
        // Reached only after a removal or a restore succeeded, so untouched folders are not
        // synced.
        if (std::ranges::find(touched, step.folder) == touched.end()) touched.push_back(step.folder);
    }
    // Each changed folder is synced once, after its last change, to bring the removed and restored
    // names to storage. A failure goes to standard error and not into the result, because the
    // files themselves have been taken back.
    for (const int folder : touched) {
        if (auto synced = flush_to_storage_of(folder); !synced) {
            write_standard_error_line("Cinderwick could not sync a folder of taken back metadata: " +
                                      os_error_text(synced.error()));
        }
    }
    return result;
}

}  // namespace cinderwick
