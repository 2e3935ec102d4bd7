/*
 * Wraps the POSIX read, write, open and sync calls in loops that carry on after partial transfers
 * and EINTR, and turns failures into errno values. The functions that take a path open a
 * descriptor, pass it to the descriptor-level function and close it again; a descriptor handed in
 * by a caller stays open.
 */
#include "support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cinderwick {

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // Of 10 bytes with 4 written, the next pass offers the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, int> read_exact(int fd, char* buffer, std::size_t size, int end_of_input_error) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) return std::unexpected(end_of_input_error);
        done += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<std::size_t, int> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        // pread() leaves the descriptor's own file position alone, so the place to continue from
        // is worked out from the bytes already read.
        const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::expected<std::string, int> read_to_end(int fd) {
    std::string content;
    struct stat info{};
    // The size is just a hint to save reallocations. The loop below runs until read() returns 0,
    // so a file that changes size, or a pipe, is still read to its end.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) return content;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

std::expected<std::string, int> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    // An errno value is already stored in the result before close() runs, so close() cannot
    // overwrite it.
    auto content = read_to_end(fd);
    ::close(fd);
    return content;
}

std::expected<void, int> flush_to_storage_of(int fd) {
    for (;;) {
#ifdef F_FULLFSYNC
        const int result = ::fcntl(fd, F_FULLFSYNC);
#else
        const int result = ::fsync(fd);
#endif
        if (result == 0) return {};
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<void, int> flush_folder_to_storage(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    auto flushed = flush_to_storage_of(fd);
    ::close(fd);
    return flushed;
}

}  // namespace cinderwick
