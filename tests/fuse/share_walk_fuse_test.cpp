// The File Index refresh of a library on a slow share: the test file
// system waits on every call, its caches off, as a network share does.
// Reading folders ahead on workers needs fewer bounded steps ("list_roots"
// requests) than reading them one after another; the steps are counted,
// not timed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuse/mounted_test_file_system.h"
#include "library_index/preparation/index_preparation.h"
#include "library_index/store/index_files.h"

namespace cinderwick::testing {
namespace {

// Each call waits 2 ms; a folder checked by its full path costs a lookup
// per path component.
const std::vector<std::string> kShare = {"--delay-us=2000"};

// 8 shows of 6 seasons with 8 folders each: 440 folders, 4 deep.
void make_library(const std::string& root) {
    constexpr long kLongAgo = 1'672'531'200;
    const timespec long_ago[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    std::vector<std::string> folders{root};
    for (int show = 1; show <= 8; ++show) {
        const std::string show_folder = root + "/Show " + std::to_string(show);
        folders.push_back(show_folder);
        for (int season = 1; season <= 6; ++season) {
            const std::string season_folder = show_folder + "/Season " + std::to_string(season);
            folders.push_back(season_folder);
            for (int extra = 1; extra <= 8; ++extra) {
                folders.push_back(season_folder + "/Extra " + std::to_string(extra));
            }
        }
    }
    for (const std::string& folder : folders) make_folders(folder);
    for (const std::string& folder : folders) write_file(folder + "/episode.mkv", "");
    for (const std::string& folder : folders) ::utimensat(AT_FDCWD, folder.c_str(), long_ago, AT_SYMLINK_NOFOLLOW);
}

struct Steps {
    int count = 0;
    std::string index_file;
};

// Bounded steps until the index is ready.
Steps refresh(const std::string& index_path, const std::string& root, std::size_t readers) {
    PreparationSettings settings;
    settings.budget = kPreparationStepBudget;
    settings.folder_readers = readers;
    Steps steps;
    for (;;) {
        ++steps.count;
        ::testing::internal::CaptureStderr();
        auto prepared = prepare_index(index_path, {root}, settings);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(prepared.has_value()) << prepared.error();
        if (!prepared || prepared->index || steps.count == 100) break;
    }
    steps.index_file = read_file(index_path);
    return steps;
}

TEST(ShareRefresh, TakesFewerStepsWithFoldersReadAhead) {
    const MountedTestFileSystem share(kShare);
    if (share.unavailable()) GTEST_SKIP() << *share.unavailable();
    make_library(share.backing() + "/TV");
    const std::string root = share.mounted() + "/TV";
    TemporaryFolder config;
    const std::string index_path = config.at("library-index.json");
    refresh(index_path, root, 16);
    const std::string prepared = read_file(index_path);

    const Steps one_by_one = refresh(index_path, root, 0);
    const Steps ahead = refresh(index_path, root, 16);
    // The sequential walk needs several steps; far fewer calls at a time
    // would do for the workers to need only one.
    EXPECT_GE(one_by_one.count, 2);
    EXPECT_LT(ahead.count, one_by_one.count);
    EXPECT_EQ(ahead.count, 1);
    // Nothing changed: the index file is never rewritten.
    EXPECT_EQ(one_by_one.index_file, prepared);
    EXPECT_EQ(ahead.index_file, prepared);
}

// A share's folder times come from its server's clock, which may run
// minutes behind: a folder that changed there a moment ago looks a minute
// old here, and its stamp must not be trusted yet. On a local disk the
// local clock is the disk's own.
TEST(ShareClock, AFolderAFewMinutesOldIsNotTrustedOnAShare) {
    const MountedTestFileSystem share({});
    if (share.unavailable()) GTEST_SKIP() << *share.unavailable();
    TemporaryFolder local;
    struct Case {
        const char* name;
        std::string backing, root;  // where the folders are made, and the root indexed
        long age_seconds;
        bool trusted;
    };
    const Case cases[] = {
        {"a minute old on a share", share.backing() + "/A", share.mounted() + "/A", 60, false},
        {"an hour old on a share", share.backing() + "/B", share.mounted() + "/B", 3600, true},
        {"a minute old on a local disk", local.at("C"), local.at("C"), 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_folders(c.backing + "/Season 1");
        const timespec then[2] = {{::time(nullptr) - c.age_seconds, 0}, {::time(nullptr) - c.age_seconds, 0}};
        for (const std::string& folder : {c.backing, c.backing + "/Season 1"}) {
            ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), then, AT_SYMLINK_NOFOLLOW), 0);
        }
        ::testing::internal::CaptureStderr();
        auto prepared = prepare_file_index(local.at(std::string(c.name) + ".json"), {c.root}, {});
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(prepared.has_value()) << prepared.error();
        EXPECT_EQ(prepared->index->folders.at(c.root + "/Season 1").stamp.modified.has_value(), c.trusted);
    }
}

}  // namespace
}  // namespace cinderwick::testing
