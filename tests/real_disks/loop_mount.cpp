/*
 * Builds a file system inside a temporary folder and mounts it by running the system's own tools
 * as child processes. A table gives for each kind the command that formats an image and the type
 * to mount. The constructor formats and mounts, recording a reason instead of failing when it
 * cannot. The later steps fail the test and need the right state: unmounting or pulling needs a
 * mount in place, mounting again needs none.
 */
#include "real_disks/loop_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cinderwick::testing {
namespace {

// Large enough for the smallest xfs and btrfs; the file is sparse.
constexpr const char* kImageSize = "320M";

struct Kind {
    std::string name;
    // Empty for a kind without an image, which the other functions test to choose their path.
    std::vector<std::string> make;  // the image's path is appended
    std::string mount_type;
};

// Two kinds can share a format command and differ in the driver: "exfat" and "exfat-kernel" both
// run mkfs.exfat, then mount as exfat-fuse and exfat.
std::optional<Kind> kind_named(const std::string& name) {
    const Kind kinds[] = {
        {"ext4", {"mkfs.ext4", "-q", "-F"}, "ext4"},
        {"xfs", {"mkfs.xfs", "-q", "-f"}, "xfs"},
        {"btrfs", {"mkfs.btrfs", "-q", "-f"}, "btrfs"},
        {"exfat", {"mkfs.exfat"}, "exfat-fuse"},
        {"exfat-kernel", {"mkfs.exfat"}, "exfat"},
        {"ntfs", {"mkfs.ntfs", "-q", "-F", "-f"}, "ntfs-3g"},
        {"tmpfs", {}, "tmpfs"},
        {"overlay", {}, "overlay"},
    };
    for (const Kind& kind : kinds) {
        if (kind.name == name) return kind;
    }
    return std::nullopt;
}

}  // namespace

int run_command(const std::vector<std::string>& command, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the output of earlier commands in a shared log. Standard output is opened
    // first, because the next action copies it to standard error.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A child ended by a signal has no exit status and also gives -1.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

LoopMount::LoopMount(std::string kind) : kind_(std::move(kind)) {
    make_folders(mounted());
    const auto known = kind_named(kind_);
    if (!known) {
        unavailable_ = "unknown file system " + kind_;
        return;
    }
    if (::geteuid() != 0) {
        unavailable_ = "loop mounts need root";
        return;
    }
    const std::string image = folder_.at("image"), log = folder_.at("log");
    std::vector<std::string> make = known->make;
    make.push_back(image);
    // Tests the table's command, since the local copy already holds the image path and is never
    // empty. The file gets its size before it is formatted.
    if (!known->make.empty() &&
        (run_command({"truncate", "-s", kImageSize, image}, log) != 0 || run_command(make, log) != 0)) {
        unavailable_ = "cannot make an image of " + kind_ + ": " + read_file(log);
        return;
    }
    if (run_command(mount_command(), log) != 0) {
        unavailable_ = "cannot mount " + kind_ + ": " + read_file(log);
        return;
    }
    is_mounted_ = true;
}

// Dereferences the lookup unchecked, so the kind must be one of the table.
std::vector<std::string> LoopMount::mount_command() const {
    const std::string type = kind_named(kind_)->mount_type;
    if (kind_ == "overlay") {
        // Layers of their own in the temporary folder, the lower one empty.
        for (const char* layer : {"lower", "upper", "work"}) make_folders(folder_.at(layer));
        return {
            "mount",
            "-t",
            type,
            type,
            "-o",
            "lowerdir=" + folder_.at("lower") + ",upperdir=" + folder_.at("upper") + ",workdir=" + folder_.at("work"),
            mounted()};
    }
    // With no device to name, the type is repeated as the mount's source.
    if (kind_named(kind_)->make.empty()) return {"mount", "-t", type, type, mounted()};
    return {"mount", "-t", type, "-o", "loop", folder_.at("image"), mounted()};
}

LoopMount::~LoopMount() {
    // Runs before the members are destroyed, so the mount is gone when the temporary folder is
    // removed.
    if (is_mounted_) (void)run_command({"umount", mounted()}, folder_.at("log"));
}

void LoopMount::unmount() {
    ASSERT_TRUE(is_mounted_);
    ASSERT_EQ(run_command({"umount", mounted()}, folder_.at("log")), 0) << read_file(folder_.at("log"));
    // Reached only on success; after a failed unmount the destructor tries again.
    is_mounted_ = false;
}

void LoopMount::mount_elsewhere(dev_t device) {
    ASSERT_FALSE(is_mounted_);
    ASSERT_FALSE(kind_named(kind_)->make.empty()) << kind_ << " has no image";
    // Two free loop devices at once: at least one of them is not `device`.
    std::vector<std::string> attached;
    for (int i = 0; i < 2; ++i) {
        const std::string names = folder_.at("loop " + std::to_string(i));
        ASSERT_EQ(run_command({"losetup", "--find", "--show", folder_.at("image")}, names), 0) << read_file(names);
        std::string name = read_file(names);
        attached.push_back(name.substr(0, name.find('\n')));
    }
    std::string chosen;
    for (const std::string& loop : attached) {
        struct stat info{};
        // Compares the number of the device node itself. If `device` is 7:3 and the image was
        // attached to 7:3 and 7:4, the second is chosen.
        if (chosen.empty() && ::stat(loop.c_str(), &info) == 0 && info.st_rdev != device) chosen = loop;
    }
    ASSERT_FALSE(chosen.empty());
    const std::string log = folder_.at("log");
    ASSERT_EQ(run_command({"mount", "-t", kind_named(kind_)->mount_type, chosen, mounted()}, log), 0) << read_file(log);
    // Set before detaching, so a failure there still leaves the destructor to unmount.
    is_mounted_ = true;
    // The mounted one goes once it is unmounted, the other at once.
    for (const std::string& loop : attached) ASSERT_EQ(run_command({"losetup", "--detach", loop}, log), 0);
}

void LoopMount::pull() {
    ASSERT_TRUE(is_mounted_);
    ASSERT_EQ(run_command({"umount", "-l", mounted()}, folder_.at("log")), 0) << read_file(folder_.at("log"));
    is_mounted_ = false;
}

// Makes no new image, so an image kind comes back with its earlier contents.
void LoopMount::mount() {
    ASSERT_FALSE(is_mounted_);
    ASSERT_EQ(run_command(mount_command(), folder_.at("log")), 0) << read_file(folder_.at("log"));
    is_mounted_ = true;
}

}  // namespace cinderwick::testing
