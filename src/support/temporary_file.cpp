/*
 * Wraps a file descriptor and a path so that the file is either renamed onto its target or
 * unlinked by the destructor. Data goes through write(), which counts the bytes that a later
 * publish needs if room was reserved. Both publish methods cut the file, close it and then rename
 * it, in that order, and settled_ tells the destructor whether the name is still its to remove.
 */
#include "support/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/exclusive_rename.h"
#include "support/file_io.h"
#include "support/platform.h"

namespace cinderwick {

std::expected<TemporaryFile, int> TemporaryFile::create(std::string path, Creation creation, mode_t permissions,
                                                        int folder) {
    const int flags = creation == Creation::exclusive ? O_WRONLY | O_CREAT | O_EXCL : O_RDWR | O_CREAT;
    // O_NOFOLLOW is added only for a name inside an open folder: a symbolic link there makes the
    // open fail instead of being followed.
    const int fd = folder == AT_FDCWD ? ::open(path.c_str(), flags | O_CLOEXEC, permissions)
                                      : ::openat(folder, path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, permissions);
    if (fd < 0) return std::unexpected(errno);
    return TemporaryFile(std::move(path), folder, fd);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      folder_(other.folder_),
      fd_(std::move(other.fd_)),
      settled_(other.settled_),
      reserved_(other.reserved_),
      written_(other.written_) {
    // The path now belongs to the new object; without this the moved-from destructor would unlink
    // the file still in use.
    other.settled_ = true;
}

TemporaryFile::~TemporaryFile() {
    close_descriptor();
    if (!settled_) {
        if (folder_ == AT_FDCWD) {
            ::unlink(path_.c_str());
        } else {
            ::unlinkat(folder_, path_.c_str(), 0);
        }
    }
}

void TemporaryFile::close_descriptor() {
    // A failing close is not reported: the data is either already on its way
    // to storage or the rename publishes what the kernel holds.
    fd_.reset();
}

void TemporaryFile::reserve(std::uint64_t length) {
    reserve_file_space(fd_.get(), length);
    reserved_ = true;
}

std::expected<void, int> TemporaryFile::write(std::string_view bytes) {
    auto written = write_all(fd_.get(), bytes);
    if (written) written_ += bytes.size();
    return written;
}

// Does nothing unless reserve() was called. With 1000 bytes reserved and 600 written, the file is
// cut to 600.
std::expected<void, int> TemporaryFile::fit_reserved() {
    if (reserved_ && ::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> TemporaryFile::flush_to_storage() { return flush_to_storage_of(fd_.get()); }

std::expected<void, int> TemporaryFile::publish(const std::string& target) {
    if (auto fitted = fit_reserved(); !fitted) return fitted;
    close_descriptor();
    const int renamed = folder_ == AT_FDCWD ? std::rename(path_.c_str(), target.c_str())
                                            : ::renameat(folder_, path_.c_str(), folder_, target.c_str());
    // Returning with settled_ still false leaves the removal to the destructor.
    if (renamed != 0) return std::unexpected(errno);
    settled_ = true;
    return {};
}

std::expected<void, int> TemporaryFile::publish_exclusive(const std::string& target) {
    if (auto fitted = fit_reserved(); !fitted) return fitted;
    close_descriptor();
    if (auto moved = rename_exclusive_at(folder_, path_, folder_, target); !moved) return moved;
    settled_ = true;
    return {};
}

}  // namespace cinderwick
