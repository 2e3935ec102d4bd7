// A small disk image of one file system, made and mounted through a loop
// device for one test: the file systems media libraries live on (ext4,
// xfs, btrfs, exFAT through FUSE, NTFS through ntfs-3g), or a tmpfs or an
// overlay (no image: what it holds goes when it is unmounted, or stays in
// the overlay's upper layer). Needs root and
// the file system's tools; where either is missing, or the mount fails
// (no loop devices in a container), the test skips saying why.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace cinderwick::testing {

class LoopMount {
public:
    // `kind`: "ext4", "xfs", "btrfs", "exfat" (through FUSE), "exfat-kernel"
    // (the kernel's driver), "ntfs", "tmpfs" or "overlay". Makes the image
    // and mounts it.
    explicit LoopMount(std::string kind);
    // Unmounts it (the loop device goes with it).
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    // Why nothing is mounted, for GTEST_SKIP; nothing when the mount is in
    // place.
    const std::optional<std::string>& unavailable() const { return unavailable_; }

    // The mount point; an empty folder of the temporary folder's file
    // system while unmounted.
    std::string mounted() const { return folder_.at("mount"); }
    // Unmounting and mounting again, as a drive is disconnected and
    // connected; both succeed or fail the test.
    void unmount();
    void mount();
    // Unmounting lazily, as a drive that is pulled goes while files on it
    // are still open; succeeds or fails the test.
    void pull();
    // Mounting an image kind again on a loop device whose number differs
    // from `device` (the device the mount had), as a drive plugged in again
    // often comes back under another number; succeeds or fails the test.
    void mount_elsewhere(dev_t device);

private:
    std::vector<std::string> mount_command() const;

    TemporaryFolder folder_;
    std::string kind_;
    bool is_mounted_ = false;
    std::optional<std::string> unavailable_;
};

// Runs `command` and waits for it: its exit status, or -1 when it could not
// be started; its output goes to `log`.
int run_command(const std::vector<std::string>& command, const std::string& log);

}  // namespace cinderwick::testing
