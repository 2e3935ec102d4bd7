#include "library_index/store/index_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "library_index/store/stored_index.h"
#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/temporary_file.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

constexpr std::string_view kSaveFailure = "Could not save the local File Index: ";
constexpr std::string_view kOpenFailure = "Could not write the local File Index: ";
// How much rendered text is gathered before it is written out.
constexpr std::size_t kRenderPiece = 1 << 20;
// The status file has no size limit of its own.
constexpr std::size_t kUnlimited = SIZE_MAX - 1;

// `path` with the extension of its final component (the text after its
// last dot) replaced by `extension`, or `extension` appended after a dot.
std::string with_extension(const std::string& path, std::string_view extension) {
    const std::size_t name_start = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const std::size_t dot = path.rfind('.');
    std::string result = dot != std::string::npos && dot > name_start ? path.substr(0, dot) : path;
    result += '.';
    result += extension;
    return result;
}

bool inside_roots_without_dots(std::string_view path, const std::vector<std::string>& roots) {
    if (has_dot_component(path)) return false;
    return std::any_of(roots.begin(), roots.end(),
                       [&](const std::string& root) { return path_starts_with(path, root); });
}

bool is_resumable(const Preparation& preparation, const std::vector<std::string>& roots) {
    const LibraryIndex& index = preparation.index;
    if (index.version != LibraryIndex::kVersion || !path_lists_equal(index.roots, roots)) return false;
    for (const std::string& path : preparation.pending) {
        if (!inside_roots_without_dots(path, roots)) return false;
    }
    for (const auto& entry : index.folders) {
        if (!inside_roots_without_dots(entry.first, roots)) return false;
    }
    return preparation.counts.files <= kPreparationFileLimit && preparation.counts.folders <= kPreparationFolderLimit;
}

std::string save_failure(std::string_view detail) { return std::string(kSaveFailure) + std::string(detail); }

// Reads from `fd` into data[used, size) until the end of the file or the
// end of the buffer; false when a read fails.
bool read_until_full_or_end(int fd, char* data, std::size_t size, std::size_t& used) {
    while (used < size) {
        const ssize_t got = ::read(fd, data + used, size - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        used += static_cast<std::size_t>(got);
    }
    return true;
}

// The size of the open file when it is at most `limit`.
std::optional<std::size_t> size_within(int fd, std::size_t limit) {
    struct stat info{};
    if (::fstat(fd, &info) != 0 || info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(info.st_size);
}

// The rest of the open file in a string, read into the final buffer
// directly; stops at the end of the file or one byte past the limit,
// whichever comes first.
std::optional<std::string> read_rest(int fd, std::size_t expected, std::size_t limit, std::string buffer = {}) {
    std::size_t used = buffer.size();
    bool failed = false;
    std::size_t capacity = std::max(used + 1, std::min(expected + 1, limit + 1));
    for (;;) {
        buffer.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
            failed = !read_until_full_or_end(fd, data, size, used);
            return used;
        });
        if (failed || used < capacity || capacity > limit) break;
        capacity = std::min(capacity * 2, limit + 1);  // the file grew since fstat
    }
    if (failed || used > limit) return std::nullopt;
    return buffer;
}

// Files from this size on are read into a LargeBuffer.
constexpr std::size_t kLargeRecordFile = std::size_t{4} << 20;

}  // namespace

// --- Paths -------------------------------------------------------------------

std::string index_file_path(const std::string& approved_file) {
    const std::size_t slash = approved_file.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : approved_file.substr(0, slash + 1);
    return folder + "library-index.json";
}

std::string status_file_path(const std::string& index_path) { return with_extension(index_path, "status.json"); }
std::string preparation_file_path(const std::string& index_path) { return with_extension(index_path, "building.json"); }
std::string lock_file_path(const std::string& index_path) { return with_extension(index_path, "lock"); }
std::string mount_points_file_path(const std::string& index_path) { return with_extension(index_path, "mounts.json"); }

// --- Lock --------------------------------------------------------------------

IndexLock::~IndexLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<IndexLock, std::string> lock_file_index(const std::string& index_path) {
    const int fd = ::open(lock_file_path(index_path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string(kOpenFailure) + last_os_error_text());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::unexpected(
            "The local File Index is already being prepared by another job. Wait for it to finish; no files were "
            "renamed.");
    }
    return IndexLock(fd);
}

// --- Loading -----------------------------------------------------------------

std::optional<std::string> read_record_file(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    if (const auto size = size_within(fd, limit)) content = read_rest(fd, *size, limit);
    ::close(fd);
    return content;
}

std::optional<RecordBytes> RecordBytes::load(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<RecordBytes> bytes;
    const auto size = size_within(fd, limit);
    std::optional<LargeBuffer> large =
        size && *size >= kLargeRecordFile ? LargeBuffer::allocate(*size + 1) : std::nullopt;
    if (large) {
        std::size_t used = 0;
        if (read_until_full_or_end(fd, large->data(), large->size(), used)) {
            if (used < large->size()) {
                if (used <= limit) bytes.emplace(RecordBytes(std::move(*large), used));
            } else if (auto rest = read_rest(fd, *size, limit, std::string(large->data(), used))) {
                bytes.emplace(RecordBytes(std::move(*rest)));  // the file grew past the buffer
            }
        }
    } else if (size) {
        if (auto read = read_rest(fd, *size, limit)) bytes.emplace(RecordBytes(std::move(*read)));
    }
    ::close(fd);
    return bytes;
}

std::optional<LibraryIndex> load_library_index(const std::string& index_path) {
    const auto stored = load_stored_index(index_path);
    if (!stored) return std::nullopt;
    return LibraryIndex{stored->table.version, stored->table.roots, materialise_folders(stored->table, stored->text())};
}

std::optional<Preparation> load_preparation(const std::string& index_path, const std::vector<std::string>& roots) {
    auto text = read_record_file(preparation_file_path(index_path));
    if (!text) return std::nullopt;
    auto preparation = parse_preparation(*text);
    if (!preparation || !is_resumable(*preparation, roots)) return std::nullopt;
    return std::move(*preparation);
}

std::optional<SavedStatus> load_saved_status(const std::string& index_path) {
    auto text = read_record_file(status_file_path(index_path), kUnlimited);
    if (!text) return std::nullopt;
    auto status = parse_saved_status(*text);
    if (!status) return std::nullopt;
    return std::move(*status);
}

// --- Writing -----------------------------------------------------------------

std::expected<void, std::string> replace_index_file(const std::string& target,
                                                    const std::function<void(JsonWriter&)>& write,
                                                    std::uint64_t expected_length, std::size_t limit) {
    // Without a random name nothing is written at all.
    auto uuid = random_uuid();
    if (!uuid) return std::unexpected(save_failure(uuid.error()));
    const std::string temporary = with_extension(target, *uuid + ".tmp");

    auto file = TemporaryFile::create(temporary, TemporaryFile::Creation::reuse);
    if (!file) {
        ::unlink(temporary.c_str());
        return std::unexpected(save_failure(std::string(kOpenFailure) + os_error_text(file.error())));
    }
    if (expected_length > 0) file->reserve(std::min<std::uint64_t>(expected_length, limit));
    // From here on the temporary file removes itself unless it is published.
    // The rendering goes to it piece by piece, so that a large index is never
    // held in memory a second time as text; nothing past the limit is written.
    std::string piece;
    std::size_t length = 0;
    int write_error = 0;
    JsonWriter writer(piece);
    writer.drain_into(
        [&](std::string_view text) {
            length += text.size();
            if (write_error == 0 && length <= limit) {
                if (auto written = file->write(text); !written) write_error = written.error();
            }
        },
        kRenderPiece);
    write(writer);
    writer.flush();
    if (writer.error()) return std::unexpected(save_failure(*writer.error()));
    if (length > limit) return std::unexpected("The local File Index exceeds its storage limit.");
    if (write_error != 0) return std::unexpected(save_failure(os_error_text(write_error)));
    // Renamed into place without a sync, on purpose: after a power cut the
    // index, its status or its preparation may be empty or cut short, and
    // a damaged file counts as absent, so the index is prepared again. A
    // sync of up to 256 MiB on every save would cost more than that rare
    // rebuild.
    if (auto published = file->publish(target); !published) {
        return std::unexpected(save_failure(os_error_text(published.error())));
    }
    return {};
}

std::expected<void, std::string> save_library_index(const std::string& index_path, const LibraryIndex& index) {
    return replace_index_file(index_path, [&](JsonWriter& writer) { write_record(writer, index); });
}

std::expected<void, std::string> save_preparation(const std::string& index_path, const Preparation& preparation) {
    return replace_index_file(preparation_file_path(index_path),
                              [&](JsonWriter& writer) { write_record(writer, preparation); });
}

std::expected<void, std::string> write_saved_status(const std::string& index_path,
                                                    const std::vector<std::string>& roots, bool ready,
                                                    std::uint64_t files, std::uint64_t folders,
                                                    const std::optional<std::string>& error) {
    const SavedStatus status{roots, ready, files, folders, error};
    return replace_index_file(status_file_path(index_path), [&](JsonWriter& writer) { write_record(writer, status); });
}

void remove_preparation(const std::string& index_path) { ::unlink(preparation_file_path(index_path).c_str()); }

void remove_abandoned_temporary_files(const std::string& index_path) {
    const std::string folder = parent_path(index_path);
    const std::string stem = with_extension(std::string(final_component(index_path)), "");
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(stem) || !name.ends_with(".tmp")) continue;
        name.remove_prefix(stem.size());
        name.remove_suffix(std::string_view(".tmp").size());
        for (const std::string_view kind : {"status.", "building.", "mounts."}) {
            if (name.starts_with(kind)) name.remove_prefix(kind.size());
        }
        if (is_uuid_text(name)) abandoned.push_back(join_path(folder, entry->d_name));
    }
    ::closedir(listing);
    for (const std::string& path : abandoned) ::unlink(path.c_str());
}

}  // namespace cinderwick
