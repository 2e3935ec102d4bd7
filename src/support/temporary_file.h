// A temporary file that is either published over its target with one
// rename or removed: the building block of atomic file replacement.
//
// The caller picks the temporary name (in the target's folder, so that the
// rename stays on one file system) and words its own messages around the
// errno values returned here. Until publish() succeeds, destroying the
// object closes the file and removes it, so a failed save leaves nothing
// behind and never touches the target.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/owned_fd.h"

namespace cinderwick {

class TemporaryFile {
public:
    enum class Creation {
        exclusive,  // write-only; the name must not exist yet
        reuse,      // read-write; an existing file is opened, not truncated
    };

    // Creates or opens `path` with `permissions` (reduced by the
    // file-creation mask). With an open `folder`, `path` is a name in it
    // (never a symbolic link), and the targets of publishing are names in
    // the same folder; the folder must stay open while this object lives.
    // Fails with errno; nothing is removed then.
    [[nodiscard]] static std::expected<TemporaryFile, int> create(std::string path, Creation creation,
                                                                  mode_t permissions = 0600, int folder = AT_FDCWD);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // Allocates room for about `length` bytes before they are written
    // (reserve_file_space); publishing then cuts the file to what was
    // written.
    void reserve(std::uint64_t length);

    // Writes every byte, continuing after partial writes and EINTR.
    [[nodiscard]] std::expected<void, int> write(std::string_view bytes);

    // Forces the contents to stable storage (F_FULLFSYNC where it exists,
    // fsync otherwise), repeating the call after EINTR.
    [[nodiscard]] std::expected<void, int> flush_to_storage();

    // Closes the file and renames it onto `target`, replacing any file there
    // in one step. On failure the temporary file is removed.
    [[nodiscard]] std::expected<void, int> publish(const std::string& target);

    // Like publish(), but never replaces anything at `target`
    // (rename_exclusive): fails with EEXIST when something is there, and the
    // temporary file then stays for a later publish() or removal.
    [[nodiscard]] std::expected<void, int> publish_exclusive(const std::string& target);

    const std::string& path() const { return path_; }
    // The open file; -1 once publishing has closed it.
    int descriptor() const { return fd_.get(); }

private:
    TemporaryFile(std::string path, int folder, int fd) : path_(std::move(path)), folder_(folder), fd_(fd) {}
    void close_descriptor();
    // Cuts a file with reserved room to the bytes written; errno on failure.
    std::expected<void, int> fit_reserved();

    std::string path_;
    int folder_ = AT_FDCWD;
    OwnedFd fd_;
    bool settled_ = false;  // published, or handed over by a move
    bool reserved_ = false;
    std::uint64_t written_ = 0;
};

}  // namespace cinderwick
