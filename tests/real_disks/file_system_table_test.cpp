// Folder times on the file systems media libraries live on: where they
// follow every change of a folder's entries, an unchanged stamp lets a
// refresh reuse the stored listing; where they do not (a rename inside a
// folder on exFAT through FUSE leaves its time), the listings are read
// again. Either way, a rename, a create, a remove and a change in a
// subfolder are found by the next refresh, on each file system of the
// table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fuse/mounted_test_file_system.h"
#include "library_index/preparation/index_preparation.h"
#include "library_index_prepare/synthetic_library.h"
#include "real_disks/loop_mount.h"
#include "support/platform.h"

namespace cinderwick::testing {
namespace {

struct Row {
    std::string kind;  // a LoopMount kind, or "test" for the tests' FUSE file system
    bool times_follow_changes;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.kind; }

// A mounted file system of one row, whichever way it is mounted.
struct Mounted {
    std::unique_ptr<LoopMount> loop;
    std::unique_ptr<MountedTestFileSystem> test;
    std::optional<std::string> unavailable() const { return loop ? loop->unavailable() : test->unavailable(); }
    std::string library() const { return (loop ? loop->mounted() : test->mounted()) + "/TV"; }
};

class FileSystemTable : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (GetParam().kind == "test") {
            disk.test = std::make_unique<MountedTestFileSystem>(std::vector<std::string>{});
        } else {
            disk.loop = std::make_unique<LoopMount>(GetParam().kind);
        }
        if (disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
        root = disk.library();
        for (const char* file :
             {"Show/Season 1/a.mkv", "Show/Season 1/b.mkv", "Show/Season 2/c.mkv", "Show/Season 2/Subs/c.srt"}) {
            const std::string path = root + "/" + file;
            make_folders(path.substr(0, path.rfind('/')));
            write_file(path, file);
        }
    }

    std::expected<PreparedIndex, std::string> refresh() {
        PreparationSettings settings;
        ::testing::internal::CaptureStderr();
        auto prepared = prepare_file_index(index_path, {root}, settings);
        (void)::testing::internal::GetCapturedStderr();
        return prepared;
    }

    Mounted disk;
    TemporaryFolder config;
    std::string index_path = config.at("library-index.json");
    std::string root;
};

// Whether each change of a folder's entries moves the folder's
// modification time on this file system, as measured in a folder of its
// own dated long ago before every change.
struct MeasuredTimes {
    bool create, remove, rename;
    bool all() const { return create && remove && rename; }
};

MeasuredTimes measure_folder_times(const std::string& folder) {
    make_folders(folder);
    write_file(folder + "/a", "a");
    const auto moves = [&](const std::function<int()>& change) {
        set_modified(folder, kLongAgo);
        EXPECT_EQ(change(), 0) << folder;
        struct stat info{};
        EXPECT_EQ(::lstat(folder.c_str(), &info), 0);
        return info.st_mtim.tv_sec != kLongAgo;
    };
    MeasuredTimes measured{};
    measured.create = moves([&] {
        write_file(folder + "/b", "b");
        return 0;
    });
    measured.remove = moves([&] { return ::unlink((folder + "/b").c_str()); });
    measured.rename = moves([&] { return std::rename((folder + "/a").c_str(), (folder + "/A").c_str()); });
    std::filesystem::remove_all(folder);
    return measured;
}

const char* moved(bool moves) { return moves ? "moves" : "stays"; }

// The table says what the file system does: it trusts folder times exactly
// where every change was measured to move them.
TEST_P(FileSystemTable, TrustsFolderTimesExactlyWhereEveryChangeMovesThem) {
    const Row& row = GetParam();
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool trusted = folder_times_follow_changes(fd);
    ::close(fd);
    const MeasuredTimes measured = measure_folder_times(root + "/probe");
    std::printf("folder time on %s: create %s, remove %s, rename %s; the table %s it\n", row.kind.c_str(),
                moved(measured.create), moved(measured.remove), moved(measured.rename),
                trusted ? "trusts" : "does not trust");
    EXPECT_EQ(trusted, measured.all());
    EXPECT_EQ(trusted, row.times_follow_changes);
}

TEST_P(FileSystemTable, EveryChangeIsFoundByTheNextRefresh) {
    const Row& row = GetParam();
    const auto rename_file = [](const std::string& from, const std::string& to) {
        ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from;
    };
    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"rename", [&] { rename_file(root + "/Show/Season 1/a.mkv", root + "/Show/Season 1/A.mkv"); }},
        {"create", [&] { write_file(root + "/Show/Season 1/d.mkv", "d"); }},
        {"remove", [&] { ASSERT_EQ(::unlink((root + "/Show/Season 1/b.mkv").c_str()), 0); }},
        {"rename in a subfolder",
         [&] { rename_file(root + "/Show/Season 2/Subs/c.srt", root + "/Show/Season 2/Subs/c.en.srt"); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Every stamp settled and stored: only the change can tell.
        date_folders_long_ago(root);
        auto settled = refresh();
        ASSERT_TRUE(settled.has_value()) << settled.error();
        auto unchanged = refresh();
        ASSERT_TRUE(unchanged.has_value()) << unchanged.error();
        const std::uint64_t folders = unchanged->counts.folders;
        EXPECT_EQ(unchanged->counts.refreshed, row.times_follow_changes ? 0u : folders);

        change.make();
        auto found = refresh();
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(index_listing(found->index->folders), tree_listing({root}));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileSystemTable,
                         ::testing::Values(Row{"ext4", true}, Row{"xfs", true}, Row{"btrfs", true}, Row{"exfat", false},
                                           Row{"ntfs", true}, Row{"tmpfs", true}, Row{"overlay", true},
                                           Row{"test", true}),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.kind; });

}  // namespace
}  // namespace cinderwick::testing
