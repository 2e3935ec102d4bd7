// The test file system (test_file_system.cpp) mounted for one test: a
// backing folder and a mount point in a temporary folder, the file system
// running in a child process until destruction unmounts it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace cinderwick::testing {

class MountedTestFileSystem {
public:
    // Mounts with the file system's `options` ("--fold-case", ...) and
    // waits until the mount is in place or the file system has given up.
    explicit MountedTestFileSystem(const std::vector<std::string>& options);
    ~MountedTestFileSystem();
    MountedTestFileSystem(const MountedTestFileSystem&) = delete;
    MountedTestFileSystem& operator=(const MountedTestFileSystem&) = delete;

    // Why nothing is mounted (no FUSE on this machine, the mount failed),
    // for GTEST_SKIP; nothing when the mount is in place.
    const std::optional<std::string>& unavailable() const { return unavailable_; }

    // The folder as the file system shows it, and the folder behind it,
    // where a test sees names exactly as they are stored.
    std::string mounted() const { return folder_.at("mounted"); }
    std::string backing() const { return folder_.at("backing"); }

private:
    TemporaryFolder folder_;
    pid_t file_system_ = -1;
    std::optional<std::string> unavailable_;
};

}  // namespace cinderwick::testing
