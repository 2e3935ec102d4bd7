/*
 * Copies the files a batch is about to replace and logs the new files before they take their
 * names. start creates the record, before_publishing handles one group at a time, and finish
 * closes the log with a time. The order within a group matters: the copies are written and synced,
 * then their folder, and then the lines that name them are appended. These steps share failed_:
 * once an append fails, later calls do nothing, so the trouble is reported once.
 */
#include "journal/metadata_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "journal/journal_reversal.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/os_error.h"
#include "support/standard_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

void report(std::string_view what, int error) {
    write_standard_error_line("Cinderwick could not " + std::string(what) + ": " + os_error_text(error));
}

// The kept folder, made when missing; never a symbolic link.
bool ready_kept_folder(const std::string& folder) {
    // The folder is asked for again with each file to be kept, so one that exists already is the
    // usual case and not an error.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info{};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<MetadataRecorder> MetadataRecorder::start(MetadataRecordPlace place) {
    // O_EXCL refuses a record that is already there, so two batches cannot mix their lines in one
    // file.
    const int fd = ::open(place.record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        report("start the record of the batch's metadata files for its undo", errno);
        return std::nullopt;
    }
    MetadataRecorder recorder(std::move(place), fd);
    recorder.append(render_metadata_record_header());
    if (recorder.failed_) return std::nullopt;
    // Syncing the file does not secure its name, so its folder is synced too. A failure here is
    // only reported, and recording goes on.
    if (auto synced = flush_folder_to_storage(parent_path(recorder.place_.record)); !synced) {
        report("sync the record of the batch's metadata files", synced.error());
    }
    return recorder;
}

// The ledger it serves has no move of its own.
MetadataRecorder::MetadataRecorder(MetadataRecorder&& other) noexcept
    : place_(std::move(other.place_)),
      fd_(std::move(other.fd_)),
      failed_(other.failed_),
      kept_bytes_(other.kept_bytes_),
      copies_made_(other.copies_made_),
      recorded_paths_(std::move(other.recorded_paths_)) {}

void MetadataRecorder::append(std::string_view lines) {
    if (failed_ || lines.empty()) return;
    auto written = write_all(fd_.get(), lines);
    if (written) written = flush_to_storage_of(fd_.get());
    if (!written) {
        // A failed write can leave half a line at the end. Stopping here keeps later lines from
        // being joined to it, and the parser ignores such a tail.
        failed_ = true;
        report("record the batch's metadata files for its undo; those not recorded stay after an undo",
               written.error());
    }
}

std::string MetadataRecorder::keep(int folder, const std::string& name, const std::string& path, std::uint64_t size,
                                   bool& kept_any) {
    // The limit covers the batch, not one file: with 10 MiB kept, a file of 7 MiB is refused,
    // while one of 6 MiB still fits exactly. A refusal adds nothing to the sum, so a smaller file
    // later can still be kept.
    if (kept_bytes_ + size > kKeptBytesPerBatch) return std::string(kKeptTooLarge);
    const auto fail = [&path](int error) {
        report("keep " + lossy_utf8(path) + " for the undo", error);
        return std::string(kKeptNot);
    };
    if (!ready_kept_folder(place_.kept_folder)) return fail(errno == 0 ? ENOTDIR : errno);
    const int source = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) return fail(errno);
    struct stat info{};
    auto contents = ::fstat(source, &info) == 0 ? read_to_end(source) : std::unexpected(errno);
    ::close(source);
    if (!contents) return fail(contents.error());
    // The size came from a status taken before the file was opened, and it may have grown since,
    // so the bytes actually read are checked again.
    if (kept_bytes_ + contents->size() > kKeptBytesPerBatch) return std::string(kKeptTooLarge);
    // The copies are named "1", "2" and so on. Such a name has no slash or leading dot, which the
    // record's parser refuses, and cannot be mistaken for the words that mean no copy. The count
    // rises before the copy is made, so a failed copy's number is not used again.
    std::string copy_name = std::to_string(++copies_made_);
    const std::string copy = join_path(place_.kept_folder, copy_name);
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno);
    // The copy carries the original's permission bits, which the undo gives
    // back with it.
    auto written = write_all(fd, *contents);
    if (written && ::fchmod(fd, info.st_mode & 0777) != 0) written = std::unexpected(errno);
    if (written) written = flush_to_storage_of(fd);
    ::close(fd);
    if (!written) {
        ::unlink(copy.c_str());
        return fail(written.error());
    }
    // Only a copy that was written and synced counts towards the limit.
    kept_bytes_ += contents->size();
    kept_any = true;
    return copy_name;
}

void MetadataRecorder::before_publishing(std::span<const MetadataPlacement> files) {
    // Without a working record no line could name a copy, so none is made.
    if (failed_) return;
    std::string lines;
    bool kept_any = false;
    for (const MetadataPlacement& placed : files) {
        struct stat there{};
        const bool exists = ::fstatat(placed.folder, placed.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        // Anything else there stays: the file is skipped or refused.
        if (exists && !(placed.overwrite && S_ISREG(there.st_mode))) continue;
        struct stat made{};
        // The status comes from the open new file, not from a path, because the file does not have
        // its final name yet. Its device and inode stay the same when it takes that name, which
        // lets the undo recognise it.
        if (::fstat(placed.contents, &made) != 0) continue;
        RecordedMetadataFile file{placed.path, static_cast<std::uint64_t>(made.st_dev),
                                  static_cast<std::uint64_t>(made.st_ino), static_cast<std::uint64_t>(made.st_size),
                                  std::nullopt};
        if (exists) {
            file.kept =
                keep(placed.folder, placed.name, placed.path, static_cast<std::uint64_t>(there.st_size), kept_any);
        }
        lines += render_metadata_file(file);
        recorded_paths_.push_back(placed.path);
    }
    // The copies' names must be on storage before a line names them.
    if (kept_any) {
        // A failed sync is reported, but the lines are still written.
        if (auto synced = flush_folder_to_storage(place_.kept_folder); !synced) {
            report("sync the kept metadata files", synced.error());
        }
    }
    // The lines of the whole group go out in one append, so a group costs one sync of the record
    // however many files it has.
    append(lines);
}

void MetadataRecorder::finish() {
    if (failed_) return;
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    // The undo treats a file as changed when its change time is later than this value. If the
    // clock reads 1000 and a recorded file has change time 1200, the finish is 1200, so the
    // batch's own file still passes. A path that cannot be read does not affect the result.
    std::uint64_t latest =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U + static_cast<std::uint64_t>(now.tv_nsec);
    for (const std::string& path : recorded_paths_) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) == 0) latest = std::max(latest, change_time_ns(info));
    }
    append(render_metadata_finish(latest));
}

}  // namespace cinderwick
