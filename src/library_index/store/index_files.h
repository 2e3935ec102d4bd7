// The File Index on disk: file names, the lock, loading with the acceptance
// rules, and atomic replacement of each record file.
//
// All files lie beside "approved-roots.json". Loaders never report
// anything: a missing, unreadable, oversized, damaged or foreign record
// counts as absent. Writers replace their file atomically (temporary file in
// the same folder, then rename); a failed write leaves the old file as it
// was and removes its temporary file. Everything blocks; nothing waits for
// the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_writer.h"
#include "library_index/store/index_records.h"
#include "library_index/store/large_buffer.h"

namespace cinderwick {

// Largest record file written, and largest index or preparation file read.
inline constexpr std::size_t kIndexFileLimit = 268'435'456;
// Largest counts of a stored preparation that is resumed.
inline constexpr std::uint64_t kPreparationFileLimit = 5'000'000;
inline constexpr std::uint64_t kPreparationFolderLimit = 500'000;

// --- Paths -----------------------------------------------------------------

// `approved_file` with its final component replaced by "library-index.json".
std::string index_file_path(const std::string& approved_file);
// The index path with its final extension replaced: "library-index.status.json",
// "library-index.building.json", "library-index.lock",
// "library-index.mounts.json" (mount_points.h).
std::string status_file_path(const std::string& index_path);
std::string preparation_file_path(const std::string& index_path);
std::string lock_file_path(const std::string& index_path);
std::string mount_points_file_path(const std::string& index_path);

// --- Lock --------------------------------------------------------------------

// An exclusive flock on the lock file, held until the object is destroyed.
class IndexLock {
public:
    IndexLock(IndexLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    IndexLock& operator=(IndexLock&&) = delete;
    IndexLock(const IndexLock&) = delete;
    ~IndexLock();

private:
    friend std::expected<IndexLock, std::string> lock_file_index(const std::string& index_path);
    explicit IndexLock(int fd) : fd_(fd) {}
    int fd_;
};

// Creates the lock file when missing (0600, never truncated or deleted) and
// locks it without waiting. Fails with "Could not write the local File
// Index: " + the system's text when it cannot be opened, and with "The local
// File Index is already being prepared by another job. ..." when another
// open file holds the lock.
[[nodiscard]] std::expected<IndexLock, std::string> lock_file_index(const std::string& index_path);

// --- Loading -----------------------------------------------------------------

// The whole file when it can be read and holds at most `limit` bytes.
std::optional<std::string> read_record_file(const std::string& path, std::size_t limit = kIndexFileLimit);

// The bytes of a record file, read into memory. The file is never mapped:
// another program may rewrite or truncate it in place at any time, which
// would end the process with SIGBUS on the next look at a mapping; bytes
// read while that happens are at worst a damaged record. A large file is
// read into a LargeBuffer, which is much cheaper to fill than the heap.
// Moving the object keeps the bytes where they are, so views of text() stay
// valid.
class RecordBytes {
public:
    // The file at `path` when it can be read and holds at most `limit` bytes.
    static std::optional<RecordBytes> load(const std::string& path, std::size_t limit = kIndexFileLimit);
    // Bytes made in memory.
    static RecordBytes holding(std::string text) { return RecordBytes(std::move(text)); }

    std::string_view text() const { return text_; }

private:
    explicit RecordBytes(std::string read)
        : read_(std::make_unique<const std::string>(std::move(read))), text_(*read_) {}
    RecordBytes(LargeBuffer large, std::size_t length) : large_(std::move(large)), text_(large_->data(), length) {}
    std::unique_ptr<const std::string> read_;
    std::optional<LargeBuffer> large_;
    std::string_view text_;
};

// The stored index when it is readable, within the limit, valid and of
// version 1; otherwise nothing.
std::optional<LibraryIndex> load_library_index(const std::string& index_path);

// The stored preparation when it is readable, within the limit and valid,
// was made for exactly `roots` (component-wise, position by position), every
// pending and folder path lies inside one of `roots` without "." or ".."
// components, and its counts are within the preparation limits.
std::optional<Preparation> load_preparation(const std::string& index_path, const std::vector<std::string>& roots);

// The saved status when it is readable and valid; otherwise nothing.
std::optional<SavedStatus> load_saved_status(const std::string& index_path);

// --- Writing -----------------------------------------------------------------

[[nodiscard]] std::expected<void, std::string> save_library_index(const std::string& index_path,
                                                                  const LibraryIndex& index);
[[nodiscard]] std::expected<void, std::string> save_preparation(const std::string& index_path,
                                                                const Preparation& preparation);
// "error" is written, last, only when `error` holds a text.
[[nodiscard]] std::expected<void, std::string> write_saved_status(const std::string& index_path,
                                                                  const std::vector<std::string>& roots, bool ready,
                                                                  std::uint64_t files, std::uint64_t folders,
                                                                  const std::optional<std::string>& error);

// Deletes the preparation file; every failure is ignored.
void remove_preparation(const std::string& index_path);

// Deletes every temporary file of the index's files ("library-index." and
// optionally "status.", "building." or "mounts.", then a UUID and ".tmp")
// in the index's folder: left by a process that was killed while writing.
// Only for a holder of the lock, under which all of them are written;
// failures are ignored.
void remove_abandoned_temporary_files(const std::string& index_path);

// Renders one record with `write` (compact) and replaces `target` with it
// through "<target name without its extension>.<UUID>.tmp", written piece by
// piece as it is rendered. Failures (the temporary file is removed):
// "Could not save the local File Index: " + the writer's UTF-8 fault, the
// random source's fault, or the system's text (the open failure wrapped as
// "Could not write the local File Index: ..."); "The local File Index
// exceeds its storage limit." above `limit` bytes (a parameter for tests).
// `expected_length`, when not 0, is about how long the rendering will be:
// room for it is reserved up front (TemporaryFile::reserve).
[[nodiscard]] std::expected<void, std::string> replace_index_file(const std::string& target,
                                                                  const std::function<void(JsonWriter&)>& write,
                                                                  std::uint64_t expected_length = 0,
                                                                  std::size_t limit = kIndexFileLimit);

}  // namespace cinderwick
