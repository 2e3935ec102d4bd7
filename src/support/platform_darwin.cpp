// platform.h on macOS.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mach-o/dyld.h>
#include <vector>

#include "support/platform.h"

namespace cinderwick {

int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
    return ::renameatx_np(from_folder, from, to_folder, to, RENAME_EXCL);
}

int flush_contents_ahead_of_later_changes(std::span<const int> files) {
    // The barrier orders the file's data ahead of every later write without
    // waiting for the drive's cache; file systems without it get the full
    // sync.
    for (const int fd : files) {
        int result = 0;
        while ((result = ::fcntl(fd, F_BARRIERFSYNC)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            while ((result = ::fcntl(fd, F_FULLFSYNC)) != 0 && errno == EINTR) {
            }
        }
        if (result != 0) return -1;
    }
    return 0;
}

// The walk of the File Index checks each known subfolder with a call
// relative to this handle. On macOS one getattrlistbulk call on the open
// folder (ATTR_CMN_NAME, ATTR_CMN_OBJTYPE, ATTR_CMN_MODTIME,
// ATTR_CMN_FILEID, ATTR_CMN_DEVID, ATTR_DIR_ENTRYCOUNT) would return the
// stamps of all its children at once, one round trip per folder on a share
// instead of one per child; the stamps would then have to match lstat's
// (st_size of a folder is not its entry count on every file system), so
// this build keeps one fstatat per folder.
// There is no O_PATH: the handle is the folder opened for reading, which
// needs read permission; without it the walk reaches the subfolders by
// their paths.
int open_folder_handle(int folder, const char* name) {
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool on_remote_file_system(int fd) {
    struct statfs info{};
    if (::fstatfs(fd, &info) != 0) return false;
    return (info.f_flags & MNT_LOCAL) == 0;
}

bool folder_times_follow_changes(int fd) {
    struct statfs info{};
    if (::fstatfs(fd, &info) != 0) return false;
    // exFAT and FAT volumes, and whatever this table does not know, are not
    // trusted to move a folder's time on a rename inside it.
    constexpr const char* kFollowing[] = {"apfs", "hfs", "nfs", "smbfs"};
    for (const char* name : kFollowing) {
        if (std::strcmp(info.f_fstypename, name) == 0) return true;
    }
    return false;
}

std::size_t available_cores() {
    // No affinity to ask for: every processor the system has online.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

std::expected<std::string, std::string> executable_path() {
    // The first call asks for the size; the path may hold symbolic links or
    // "..", which realpath resolves.
    std::uint32_t size = 0;
    (void)::_NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(size + 1);
    if (::_NSGetExecutablePath(path.data(), &size) != 0) {
        return std::unexpected(std::string("_NSGetExecutablePath gave no path"));
    }
    char resolved[PATH_MAX];
    if (::realpath(path.data(), resolved) == nullptr) {
        return std::unexpected(std::string(path.data()) + ", the executable's path, cannot be resolved");
    }
    return std::string(resolved);
}

// The window server is part of every user session.
// macOS offers superpages only to memory allocated through mach_vm_allocate
// with VM_FLAGS_SUPERPAGE_SIZE_2MB, which is not worth a second allocation
// path here; ordinary pages serve.
void prefer_large_pages(void* /*start*/, std::size_t /*length*/) {}

void reserve_file_space(int fd, std::uint64_t length) {
    // Contiguous room if there is some, any room otherwise; the length of
    // the file stays as it is.
    fstore_t store{F_ALLOCATECONTIG | F_ALLOCATEALL, F_PEOFPOSMODE, 0, static_cast<off_t>(length), 0};
    if (::fcntl(fd, F_PREALLOCATE, &store) == -1) {
        store.fst_flags = F_ALLOCATEALL;
        (void)::fcntl(fd, F_PREALLOCATE, &store);
    }
}

std::expected<std::string, int> real_path(const char* path) {
    char* const resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return std::unexpected(errno);
    std::string text(resolved);
    std::free(resolved);
    return text;
}

std::optional<std::string> why_no_window_system() { return std::nullopt; }

bool on_main_thread() { return ::pthread_main_np() != 0; }

timespec file_system_clock_now() {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::optional<timespec> birth_time(const char* path) {
    struct stat found{};
    if (::stat(path, &found) != 0) return std::nullopt;
    return found.st_birthtimespec;
}

}  // namespace cinderwick
