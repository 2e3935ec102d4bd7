// What differs between Linux and macOS, each written once per system:
// platform_linux.cpp, platform_darwin.cpp. Nothing else in the program tests
// which system it runs on.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace cinderwick {

// renameat(2) that never replaces what is at `to`: 0, or -1 with errno set
// (EEXIST when something is there; EINVAL, ENOSYS or ENOTSUP when the file
// system cannot rename exclusively). Names are relative to the open folders
// (AT_FDCWD: paths). Blocks on the file system.
int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to);

// Forces the contents of the open `files` to stable storage no later than
// any change made after the call: on Linux one syncfs per file system among
// them; on macOS a barrier per file (F_BARRIERFSYNC), after which the full
// sync of a folder they went to makes them durable. Cheaper than one full
// sync per file. 0, or -1 with errno set. Blocks on the file system.
int flush_contents_ahead_of_later_changes(std::span<const int> files);

// The absolute, resolved path of the running executable; unexpected, with
// where it was looked for, when the system cannot tell. On Linux it is read
// from /proc/self/exe, or, without /proc (a sandbox, a chroot), resolved
// from the name the program was started by (the auxiliary vector's
// AT_EXECFN).
[[nodiscard]] std::expected<std::string, std::string> executable_path();

// Opens the folder `name` inside the open folder `folder` (AT_FDCWD: a
// path) as a handle for later calls relative to it, without following a
// symbolic link and without reading the folder: a descriptor, or -1 with
// errno set. Blocks on the file system (one lookup).
int open_folder_handle(int folder, const char* name);

// True when the open file `fd` lies on a file system where every metadata
// call may be a network round trip (NFS, SMB, FUSE, ...), so that a walk
// gains by keeping many calls in flight; false for local disks or when the
// system cannot tell.
bool on_remote_file_system(int fd);

// True when, on the file system of the open `fd`, a folder's modification
// time moves with every change of its entries: a file created, removed or
// renamed inside it. Decided by a table of file systems (on Linux by the
// statfs type and, for FUSE, the subtype or the volume's own signature);
// false for exFAT through FUSE (renames leave the time), and for every file
// system the table does not know, or when the system cannot tell.
bool folder_times_follow_changes(int fd);

// How many processors this process may run on (its affinity, where the
// system has one): at least 1.
std::size_t available_cores();

// Asks the system to back the anonymous memory [start, start + length)
// with large pages (2 MiB on x86-64 Linux) where it can: filling a large
// buffer then takes one page fault per large page instead of one per
// 4 KiB page. The range need not be aligned: the whole pages inside it are
// offered. A hint only; nothing happens where the system declines.
void prefer_large_pages(void* start, std::size_t length);

// Allocates room for the first `length` bytes of the open file `fd` up
// front, where the file system can do so without writing them; the file's
// length may become `length`, so its writer sets the final length itself.
// A large file written into such room needs no block allocation while it
// is written and none when it is renamed over another (where Linux's ext4
// would otherwise write it out first). A hint only: failures are ignored.
void reserve_file_space(int fd, std::uint64_t length);

// The absolute path of `path` with every symbolic link, "." and ".."
// resolved, as realpath gives it, or errno. On Linux the whole path is
// looked up once and the kernel tells the path it reached; realpath looks
// up every prefix again, one round trip per component on a network share.
std::expected<std::string, int> real_path(const char* path);

// Why no window can be shown at all (on Linux: neither DISPLAY nor
// WAYLAND_DISPLAY is set), or nothing when the window system may be reached.
std::optional<std::string> why_no_window_system();

// True on the process's main thread (the one that ran main).
bool on_main_thread();

// The clock the file system stamps files with, read now: a file made after
// this call never has an earlier birth time.
timespec file_system_clock_now();

// When the file at `path` (links followed) was made, where the file system
// records it; nothing where it does not or the file cannot be inspected.
std::optional<timespec> birth_time(const char* path);

}  // namespace cinderwick
