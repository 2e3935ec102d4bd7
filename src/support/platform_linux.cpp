// platform.h on Linux.
#include <fcntl.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

#include "support/platform.h"

namespace cinderwick {

int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
    return ::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE);
}

int flush_contents_ahead_of_later_changes(std::span<const int> files) {
    // syncfs writes back everything dirty on the file system and commits
    // its journal once, where an fsync per new file would commit it once
    // per file.
    std::vector<dev_t> flushed;
    for (const int fd : files) {
        struct stat info{};
        if (::fstat(fd, &info) != 0) return -1;
        if (std::ranges::find(flushed, info.st_dev) != flushed.end()) continue;
        if (::syncfs(fd) != 0) return -1;
        flushed.push_back(info.st_dev);
    }
    return 0;
}

int open_folder_handle(int folder, const char* name) {
    // O_PATH resolves the name and opens nothing on the file system.
    return ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool on_remote_file_system(int fd) {
    struct statfs info{};
    if (::fstatfs(fd, &info) != 0) return false;
    // The magic numbers of linux/magic.h and of the network file systems
    // that keep theirs in their own sources.
    constexpr std::array<unsigned long, 11> kRemote = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x65735546,  // FUSE (sshfs, rclone, ...)
        0x00C36400,  // Ceph
        0x01021997,  // 9P
        0x73757245,  // Coda
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x47504653,  // GPFS
    };
    return std::ranges::find(kRemote, static_cast<unsigned long>(info.f_type)) != kRemote.end();
}

namespace {

// A field of /proc/self/mountinfo with its octal escapes ("\040" for a
// space) decoded.
std::string mountinfo_field(std::string_view field) {
    std::string decoded;
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size()) {
            const std::string octal(field.substr(at + 1, 3));
            decoded += static_cast<char>(std::strtol(octal.c_str(), nullptr, 8));
            at += 3;
        } else {
            decoded += field[at];
        }
    }
    return decoded;
}

// The type and source of the mount that holds device `device`, as
// /proc/self/mountinfo gives them ("fuse.sshfs", "fuseblk", ...).
struct MountSource {
    std::string type;
    std::string source;
};

std::optional<MountSource> mount_of(dev_t device) {
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) return std::nullopt;
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::optional<MountSource> found;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (!found && ::getline(&line, &capacity, table) > 0) {
        std::istringstream fields{std::string(line)};
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != wanted) continue;
        std::string field;
        while (fields >> field && field != "-") {
        }
        MountSource mount;
        fields >> mount.type >> mount.source;
        mount.source = mountinfo_field(mount.source);
        found = std::move(mount);
    }
    std::free(line);
    (void)std::fclose(table);
    return found;
}

// The name a FAT-like or NTFS volume writes at byte 3 of its first sector
// ("NTFS    ", "EXFAT   "), read from the block device behind a mount.
std::string volume_signature(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::array<char, 8> name{};
    const ssize_t got = ::pread(fd, name.data(), name.size(), 3);
    ::close(fd);
    return got == static_cast<ssize_t>(name.size()) ? std::string(name.data(), name.size()) : std::string();
}

// FUSE file systems whose folder times follow every change: NTFS through
// ntfs-3g, sshfs (the server's own file system), and the tests' pass-through
// file system. exFAT through FUSE keeps a folder's time across a rename
// inside it.
bool fuse_folder_times_follow_changes(dev_t device) {
    const auto mount = mount_of(device);
    if (!mount) return false;
    std::string_view subtype = mount->type;
    if (const std::size_t dot = subtype.find('.'); dot != std::string_view::npos) {
        subtype.remove_prefix(dot + 1);
        constexpr std::array<std::string_view, 4> kFollowing = {"ntfs-3g", "ntfs", "sshfs", "cinderwick-test"};
        return std::ranges::find(kFollowing, subtype) != kFollowing.end();
    }
    // A block device mounted without a subtype: the volume tells what it is.
    return subtype == "fuseblk" && volume_signature(mount->source) == "NTFS    ";
}

}  // namespace

bool folder_times_follow_changes(int fd) {
    struct statfs info{};
    struct stat own{};
    if (::fstatfs(fd, &info) != 0 || ::fstat(fd, &own) != 0) return false;
    // The magic numbers of linux/magic.h. Network shares keep the times of
    // the server's file system.
    constexpr std::array<unsigned long, 12> kFollowing = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // XFS
        0x9123683E,  // Btrfs
        0x01021994,  // tmpfs
        0x2FC12FC1,  // ZFS
        0xF2F52010,  // F2FS
        0x794C7630,  // overlayfs
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x7366746E,  // NTFS (the kernel's ntfs3)
    };
    const auto type = static_cast<unsigned long>(info.f_type);
    if (std::ranges::find(kFollowing, type) != kFollowing.end()) return true;
    return type == 0x65735546 && fuse_folder_times_follow_changes(own.st_dev);
}

std::size_t available_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return static_cast<std::size_t>(std::max(CPU_COUNT(&cores), 1));
}

std::expected<std::string, std::string> executable_path() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length > 0 && static_cast<std::size_t>(length) < buffer.size()) {
        return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    // The kernel hands every program the name it was started by; the
    // program never changes its working folder, so a relative name still
    // resolves as it did then.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the auxiliary vector hands addresses over as integers
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (started == nullptr || *started == '\0') {
        return std::unexpected(std::string("/proc/self/exe cannot be read and the name it was started by is unknown"));
    }
    char* const resolved = ::realpath(started, nullptr);
    if (resolved == nullptr) {
        return std::unexpected("/proc/self/exe cannot be read and " + std::string(started) +
                               ", the name it was started by, cannot be resolved");
    }
    std::string path(resolved);
    std::free(resolved);
    return path;
}

void prefer_large_pages(void* start, std::size_t length) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    char* const begin = static_cast<char*>(start);
    const std::size_t head = (page - reinterpret_cast<std::uintptr_t>(begin) % page) % page;
    if (length <= head) return;
    const std::size_t whole = (length - head) / page * page;
    if (whole > 0) (void)::madvise(begin + head, whole, MADV_HUGEPAGE);
}

void reserve_file_space(int fd, std::uint64_t length) {
    // fallocate proper, never posix_fallocate: where the file system cannot
    // allocate, that one writes zeros instead.
    (void)::fallocate(fd, 0, 0, static_cast<off_t>(length));
}

std::expected<std::string, int> real_path(const char* path) {
    const auto by_prefixes = [&]() -> std::expected<std::string, int> {
        char* const resolved = ::realpath(path, nullptr);
        if (resolved == nullptr) return std::unexpected(errno);
        std::string text(resolved);
        std::free(resolved);
        return text;
    };
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::array<char, PATH_MAX> reached{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), reached.data(), reached.size());
    ::close(fd);
    // Without /proc, for a path outside this process's root, or for a file
    // removed meanwhile (the kernel appends " (deleted)"), realpath decides.
    if (length <= 0 || static_cast<std::size_t>(length) == reached.size() || reached[0] != '/') return by_prefixes();
    const std::string_view text(reached.data(), static_cast<std::size_t>(length));
    if (text.ends_with(" (deleted)")) return by_prefixes();
    return std::string(text);
}

std::optional<std::string> why_no_window_system() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return std::nullopt;
    }
    return "no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

bool on_main_thread() { return ::gettid() == ::getpid(); }

timespec file_system_clock_now() {
    // The kernel stamps files from the coarse clock, which can lag the
    // precise one by a tick.
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

std::optional<timespec> birth_time(const char* path) {
    struct statx found{};
    if (::statx(AT_FDCWD, path, 0, STATX_BTIME, &found) != 0 || (found.stx_mask & STATX_BTIME) == 0) {
        return std::nullopt;
    }
    return timespec{static_cast<time_t>(found.stx_btime.tv_sec), static_cast<long>(found.stx_btime.tv_nsec)};
}

}  // namespace cinderwick
