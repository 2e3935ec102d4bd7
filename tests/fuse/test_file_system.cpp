// A FUSE file system for tests: it passes every call through to a backing
// folder, and can be told to behave like the file systems the host must
// cope with.
//
//   cinderwick_test_fs [options] <backing folder> <mount point>
//
//   --refuse-noreplace       renames with flags (RENAME_NOREPLACE) answer
//                            EINVAL, as on FAT through FUSE or some network
//                            file systems
//   --refuse-renames         every rename is refused (flags: EINVAL, plain:
//                            EPERM), so only links can move a file
//   --refuse-links           hard links answer EPERM
//   --fold-case              names match ignoring ASCII letter case and keep
//                            the spelling they were created with, as on the
//                            default file systems of macOS and Windows
//   --number-each-spelling   with --fold-case, a name spelled otherwise than
//                            it is stored shows another inode number, as
//                            exFAT through FUSE numbers each spelling apart
//   --appear-before-move=N   just before a rename or link whose new name is
//                            N, a file holding "newcomer" is put there (when
//                            nothing is), as if another program had created
//                            it between a check and the move
//   --offline-while=FILE     while FILE (a path outside the mount) holds an
//                            errno number, every call fails with it (EIO,
//                            ETIMEDOUT, EHOSTDOWN: a share that went away)
//   --count-calls=FILE       FILE (a path outside the mount) holds the number
//                            of calls answered so far, a 64-bit count in the
//                            machine's byte order, up to date after every
//                            call: the round trips a share would have made
//
// It runs in the foreground until the mount point is unmounted. Nothing is
// cached by the kernel (every lookup asks again), so what a test changes in
// the backing folder shows at once. Each behaviour is a field of Behaviour;
// a new one (a delay for each call, say) is one more option and one more
// check in the calls concerned.
#define FUSE_USE_VERSION 314
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Behaviour {
    std::string backing;
    bool refuse_noreplace = false;
    bool refuse_renames = false;
    bool refuse_links = false;
    bool fold_case = false;
    bool number_each_spelling = false;
    std::optional<std::string> appear_before_move;
    // How long every call waits before it is answered, as on a network share
    // where each one is a round trip.
    std::chrono::microseconds delay{0};
    std::optional<std::string> offline_while;
    // The shared count of answered calls (--count-calls), or none.
    std::uint64_t* calls = nullptr;
};

Behaviour behaviour;

std::string_view final_name(std::string_view path) { return path.substr(path.rfind('/') + 1); }
std::string_view parent_of(std::string_view path) { return path.substr(0, path.rfind('/')); }

// The name in backing folder `folder` that `name` matches: itself when it
// exists, else (folding letter case) an entry spelled otherwise.
std::optional<std::string> matching_entry(const std::string& folder, std::string_view name) {
    struct stat info{};
    const std::string exact = folder + "/" + std::string(name);
    if (::lstat(exact.c_str(), &info) == 0) return std::string(name);
    if (!behaviour.fold_case) return std::nullopt;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strlen(entry->d_name) == name.size() && ::strncasecmp(entry->d_name, name.data(), name.size()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

// The backing path of an existing `path` (each name matched as above), or
// nothing.
std::optional<std::string> existing(std::string_view path) {
    std::string reached = behaviour.backing;
    std::size_t start = 1;
    while (start < path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const auto entry = matching_entry(reached, path.substr(start, slash - start));
        if (!entry) return std::nullopt;
        reached += "/" + *entry;
        start = slash + 1;
    }
    return reached;
}

// Where a new `path` goes: its folder's backing path and its name as given.
// Fails with ENOENT when the folder is missing and EEXIST when the name is
// taken (in any letter case, when folding).
int new_entry(std::string_view path, std::string& backing) {
    const auto folder = existing(parent_of(path));
    if (!folder) return -ENOENT;
    if (matching_entry(*folder, final_name(path))) return -EEXIST;
    backing = *folder + "/" + std::string(final_name(path));
    return 0;
}

int result(int returned) { return returned == 0 ? 0 : -errno; }

void appear_if_chosen(std::string_view to) {
    if (!behaviour.appear_before_move || final_name(to) != *behaviour.appear_before_move) return;
    std::string backing;
    if (new_entry(to, backing) != 0) return;
    const int fd = ::open(backing.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    constexpr std::string_view kNewcomer = "newcomer";
    (void)!::write(fd, kNewcomer.data(), kNewcomer.size());
    ::close(fd);
}

#define BACKING_OR_ENOENT(name, path) \
    const auto name = existing(path); \
    if (!(name)) return -ENOENT

void* on_init(fuse_conn_info*, fuse_config* config) {
    config->use_ino = 1;
    config->hard_remove = 1;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->attr_timeout = 0;
    return nullptr;
}

int on_getattr(const char* path, struct stat* info, fuse_file_info* file) {
    if (file != nullptr) return result(::fstat(static_cast<int>(file->fh), info));
    BACKING_OR_ENOENT(backing, path);
    if (::lstat(backing->c_str(), info) != 0) return -errno;
    // Far above any inode number of the backing file system.
    constexpr ino_t kOtherSpelling = ino_t{1} << 48;
    if (behaviour.number_each_spelling && final_name(*backing) != final_name(path)) info->st_ino |= kOtherSpelling;
    return 0;
}

int on_readlink(const char* path, char* buffer, size_t size) {
    BACKING_OR_ENOENT(backing, path);
    const ssize_t length = ::readlink(backing->c_str(), buffer, size - 1);
    if (length < 0) return -errno;
    buffer[length] = '\0';
    return 0;
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    BACKING_OR_ENOENT(backing, path);
    DIR* listing = ::opendir(backing->c_str());
    if (listing == nullptr) return -errno;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat info{};
        info.st_ino = entry->d_ino;
        info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    ::closedir(listing);
    return 0;
}

int on_mkdir(const char* path, mode_t mode) {
    std::string backing;
    if (const int refused = new_entry(path, backing); refused != 0) return refused;
    return result(::mkdir(backing.c_str(), mode));
}

int on_symlink(const char* target, const char* path) {
    std::string backing;
    if (const int refused = new_entry(path, backing); refused != 0) return refused;
    return result(::symlink(target, backing.c_str()));
}

int on_unlink(const char* path) {
    BACKING_OR_ENOENT(backing, path);
    return result(::unlink(backing->c_str()));
}

int on_rmdir(const char* path) {
    BACKING_OR_ENOENT(backing, path);
    return result(::rmdir(backing->c_str()));
}

int on_rename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0 && (behaviour.refuse_noreplace || behaviour.refuse_renames)) return -EINVAL;
    if (behaviour.refuse_renames) return -EPERM;
    BACKING_OR_ENOENT(source, from);
    appear_if_chosen(to);
    const auto folder = existing(parent_of(to));
    if (!folder) return -ENOENT;
    // The new name replaces the entry it matches, spelled as asked.
    if (const auto taken = matching_entry(*folder, final_name(to))) {
        const std::string replaced = *folder + "/" + *taken;
        if (flags & RENAME_NOREPLACE) return -EEXIST;
        if (*taken != final_name(to) && replaced != *source && ::unlink(replaced.c_str()) != 0) return -errno;
    }
    const std::string target = *folder + "/" + std::string(final_name(to));
    return result(::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target.c_str(), flags));
}

int on_link(const char* from, const char* to) {
    if (behaviour.refuse_links) return -EPERM;
    BACKING_OR_ENOENT(source, from);
    appear_if_chosen(to);
    std::string target;
    if (const int refused = new_entry(to, target); refused != 0) return refused;
    return result(::link(source->c_str(), target.c_str()));
}

int on_chmod(const char* path, mode_t mode, fuse_file_info* file) {
    if (file != nullptr) return result(::fchmod(static_cast<int>(file->fh), mode));
    BACKING_OR_ENOENT(backing, path);
    return result(::chmod(backing->c_str(), mode));
}

int on_chown(const char* path, uid_t user, gid_t group, fuse_file_info* file) {
    if (file != nullptr) return result(::fchown(static_cast<int>(file->fh), user, group));
    BACKING_OR_ENOENT(backing, path);
    return result(::lchown(backing->c_str(), user, group));
}

int on_truncate(const char* path, off_t size, fuse_file_info* file) {
    if (file != nullptr) return result(::ftruncate(static_cast<int>(file->fh), size));
    BACKING_OR_ENOENT(backing, path);
    return result(::truncate(backing->c_str(), size));
}

int on_utimens(const char* path, const struct timespec times[2], fuse_file_info* file) {
    if (file != nullptr) return result(::futimens(static_cast<int>(file->fh), times));
    BACKING_OR_ENOENT(backing, path);
    return result(::utimensat(AT_FDCWD, backing->c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int on_open(const char* path, fuse_file_info* file) {
    BACKING_OR_ENOENT(backing, path);
    const int fd = ::open(backing->c_str(), file->flags & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    file->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int on_create(const char* path, mode_t mode, fuse_file_info* file) {
    std::string backing;
    if (const int refused = new_entry(path, backing); refused != 0) {
        if (refused != -EEXIST || (file->flags & O_EXCL) != 0) return refused;
        return on_open(path, file);
    }
    const int fd = ::open(backing.c_str(), file->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    file->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int on_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t count = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

int on_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t count = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

int on_statfs(const char*, struct statvfs* info) { return result(::statvfs(behaviour.backing.c_str(), info)); }

int on_release(const char*, fuse_file_info* file) { return result(::close(static_cast<int>(file->fh))); }

int on_fsync(const char*, int data_only, fuse_file_info* file) {
    const int fd = static_cast<int>(file->fh);
    return result(data_only != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

// Folders are listed by path; their handles are not needed.
int on_fsyncdir(const char*, int, fuse_file_info*) { return 0; }

// Folders need no handle of their own either.
int on_opendir(const char*, fuse_file_info*) { return 0; }
int on_releasedir(const char*, fuse_file_info*) { return 0; }

// The errno every call fails with now (--offline-while), or 0.
int offline_error() {
    if (!behaviour.offline_while) return 0;
    std::FILE* file = std::fopen(behaviour.offline_while->c_str(), "re");
    if (file == nullptr) return 0;
    int error = 0;
    if (std::fscanf(file, "%d", &error) != 1) error = 0;
    std::fclose(file);
    return error;
}

// Calls `Operation` once the delay has passed, unless the share is offline.
template <auto Operation, typename... Arguments>
int after_delay(Arguments... arguments) {
    if (behaviour.delay.count() > 0) std::this_thread::sleep_for(behaviour.delay);
    if (const int error = offline_error(); error > 0) return -error;
    if (behaviour.calls != nullptr) std::atomic_ref(*behaviour.calls).fetch_add(1, std::memory_order_relaxed);
    return Operation(arguments...);
}

// Maps the count of --count-calls, set to zero, into `behaviour`.
bool map_call_count(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, sizeof(std::uint64_t)) != 0) return false;
    void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return false;
    behaviour.calls = static_cast<std::uint64_t*>(mapped);
    return true;
}

int usage() {
    std::fputs(
        "usage: cinderwick_test_fs [--refuse-noreplace] [--refuse-renames] [--refuse-links] [--fold-case]\n"
        "                          [--number-each-spelling]\n"
        "                          [--appear-before-move=NAME] [--delay-us=MICROSECONDS] [--offline-while=FILE]\n"
        "                          [--count-calls=FILE]\n"
        "                          <backing folder> <mount point>\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> places;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        constexpr std::string_view kAppear = "--appear-before-move=";
        constexpr std::string_view kDelay = "--delay-us=";
        constexpr std::string_view kOffline = "--offline-while=";
        constexpr std::string_view kCount = "--count-calls=";
        if (argument == "--refuse-noreplace") {
            behaviour.refuse_noreplace = true;
        } else if (argument == "--refuse-renames") {
            behaviour.refuse_renames = true;
        } else if (argument == "--refuse-links") {
            behaviour.refuse_links = true;
        } else if (argument == "--fold-case") {
            behaviour.fold_case = true;
        } else if (argument == "--number-each-spelling") {
            behaviour.number_each_spelling = true;
        } else if (argument.starts_with(kAppear)) {
            behaviour.appear_before_move = std::string(argument.substr(kAppear.size()));
        } else if (argument.starts_with(kOffline)) {
            behaviour.offline_while = std::string(argument.substr(kOffline.size()));
        } else if (argument.starts_with(kCount)) {
            if (!map_call_count(std::string(argument.substr(kCount.size())))) {
                std::perror("cinderwick_test_fs: call count");
                return 1;
            }
        } else if (argument.starts_with(kDelay)) {
            behaviour.delay = std::chrono::microseconds(std::strtoul(argv[i] + kDelay.size(), nullptr, 10));
        } else if (argument.starts_with("--")) {
            return usage();
        } else {
            places.emplace_back(argument);
        }
    }
    if (places.size() != 2) return usage();
    char* backing = ::realpath(places[0].c_str(), nullptr);
    if (backing == nullptr) {
        std::perror("cinderwick_test_fs: backing folder");
        return 1;
    }
    behaviour.backing = backing;
    std::free(backing);

    fuse_operations operations{};
    operations.init = on_init;
    operations.getattr = after_delay<on_getattr>;
    operations.readlink = after_delay<on_readlink>;
    operations.readdir = after_delay<on_readdir>;
    operations.mkdir = after_delay<on_mkdir>;
    operations.symlink = after_delay<on_symlink>;
    operations.unlink = after_delay<on_unlink>;
    operations.rmdir = after_delay<on_rmdir>;
    operations.rename = after_delay<on_rename>;
    operations.link = after_delay<on_link>;
    operations.chmod = after_delay<on_chmod>;
    operations.chown = after_delay<on_chown>;
    operations.truncate = after_delay<on_truncate>;
    operations.utimens = after_delay<on_utimens>;
    operations.open = after_delay<on_open>;
    operations.create = after_delay<on_create>;
    operations.read = after_delay<on_read>;
    operations.write = after_delay<on_write>;
    operations.statfs = after_delay<on_statfs>;
    operations.release = after_delay<on_release>;
    operations.fsync = after_delay<on_fsync>;
    operations.fsyncdir = after_delay<on_fsyncdir>;
    operations.opendir = after_delay<on_opendir>;
    operations.releasedir = after_delay<on_releasedir>;

    std::string program = argv[0];
    std::string foreground = "-f";
    std::string options = "-o";
    // Enough threads for every call a walk keeps in flight.
    std::string names = "fsname=cinderwick-test,subtype=cinderwick-test,max_threads=64";
    std::vector<char*> fuse_arguments = {program.data(), foreground.data(), options.data(), names.data(),
                                         places[1].data()};
    return fuse_main(static_cast<int>(fuse_arguments.size()), fuse_arguments.data(), &operations, nullptr);
}
