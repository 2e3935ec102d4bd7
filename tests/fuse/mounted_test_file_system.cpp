/*
 * Ties a mount to the lifetime of an object. The constructor starts the file system as a child
 * process and polls until the mount shows, leaving a reason in unavailable_ when it gives up.
 * file_system_ holds the child's pid, and -1 tells the destructor that there is nothing to unmount
 * or wait for.
 */
#include "fuse/mounted_test_file_system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace cinderwick::testing {
namespace {

// The timeout message below spells out the 30 seconds, so change both together.
constexpr auto kLongestMountWait = std::chrono::seconds(30);

// A mounted file system has its own device number; until then the mount point shares its parent's.
// A failed stat counts as not mounted.
bool is_mounted_on(const std::string& mount_point, const std::string& parent) {
    struct stat mounted{};
    struct stat above{};
    return ::stat(mount_point.c_str(), &mounted) == 0 && ::stat(parent.c_str(), &above) == 0 &&
           mounted.st_dev != above.st_dev;
}

// `arguments` is a copy because argv needs writable pointers into its strings; it must not be
// empty.
pid_t spawn(std::vector<std::string> arguments, const std::string& errors_file) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

}  // namespace

MountedTestFileSystem::MountedTestFileSystem(const std::vector<std::string>& options) {
    make_folders(backing());
    make_folders(mounted());
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        unavailable_ = std::string("FUSE is not available here: /dev/fuse: ") + std::strerror(errno);
        return;
    }
    std::vector<std::string> arguments = {TEST_FILE_SYSTEM};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(backing());
    arguments.push_back(mounted());
    const std::string errors = folder_.at("file-system-errors");
    file_system_ = spawn(arguments, errors);
    if (file_system_ < 0) {
        unavailable_ = "The test file system could not be started.";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLongestMountWait;
    while (!is_mounted_on(mounted(), folder_.path())) {
        int status = 0;
        // A child that has exited is reaped here, so its pid is cleared to keep the destructor
        // from using it again.
        if (::waitpid(file_system_, &status, WNOHANG) == file_system_) {
            file_system_ = -1;
            unavailable_ = "The test file system could not mount: " + read_file(errors);
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The pid stays set, so the destructor still unmounts and reaps the child.
            unavailable_ = "The test file system did not mount within 30 seconds.";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

MountedTestFileSystem::~MountedTestFileSystem() {
    if (file_system_ < 0) return;
    // Root unmounts directly; anyone else asks the FUSE helper.
    if (::geteuid() != 0 || ::umount2(mounted().c_str(), 0) != 0) {
        const pid_t helper = spawn({"fusermount3", "-u", "-z", mounted()}, "/dev/null");
        int status = 0;
        if (helper > 0) ::waitpid(helper, &status, 0);
    }
    // Waiting here lets the file system finish before folder_, destroyed after this body, goes
    // away.
    int status = 0;
    ::waitpid(file_system_, &status, 0);
}

}  // namespace cinderwick::testing
