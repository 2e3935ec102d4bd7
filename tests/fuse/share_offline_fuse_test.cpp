// A share that goes away in the middle of a refresh: its calls fail with a
// timeout, a host-down or an I/O error. The refresh fails with that error
// and the index file keeps every record; once the share is back, the next
// refresh reads only what changed and leaves no error behind.
#include <gtest/gtest.h>
#include <string.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fuse/mounted_test_file_system.h"
#include "library_index/preparation/index_preparation.h"
#include "library_index/store/index_files.h"
#include "library_index_prepare/synthetic_library.h"

namespace cinderwick::testing {
namespace {

TEST(ShareOffline, ARefreshFailsWithTheShareErrorAndKeepsTheIndex) {
    TemporaryFolder control;
    const std::string offline = control.at("offline");
    const MountedTestFileSystem share({"--offline-while=" + offline});
    if (share.unavailable()) GTEST_SKIP() << *share.unavailable();

    for (const int error : {ETIMEDOUT, EHOSTDOWN, EIO}) {
        SCOPED_TRACE(::strerrordesc_np(error));
        const std::string name = "TV " + std::to_string(error);
        make_library(share.backing() + "/" + name);  // 9 folders
        const std::string root = share.mounted() + "/" + name;
        const std::string index_path = control.at(name + ".json");
        PreparationSettings settings;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(prepare_file_index(index_path, {root}, settings).has_value());
        const std::string index = read_file(index_path);

        // A changed season is read, and the share goes away while it is.
        const std::string season = root + "/Show 2/Season 1";
        write_file(share.backing() + "/" + name + "/Show 2/Season 1/new.mkv", "");
        settings.require_prepared_index = true;
        settings.between_stamps = [&](const std::string& path) {
            if (path == season) write_file(offline, std::to_string(error));
        };
        auto failed = prepare_file_index(index_path, {root}, settings);
        ASSERT_FALSE(failed.has_value());
        EXPECT_NE(failed.error().find(::strerrordesc_np(error)), std::string::npos) << failed.error();
        ASSERT_EQ(::unlink(offline.c_str()), 0);
        EXPECT_EQ(read_file(index_path), index);
        EXPECT_EQ(load_saved_status(index_path)->error, failed.error());

        settings.between_stamps = nullptr;
        auto back = prepare_file_index(index_path, {root}, settings);
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->counts.refreshed, 1u);
        EXPECT_EQ(index_listing(back->index->folders), tree_listing({root}));
        EXPECT_FALSE(load_saved_status(index_path)->error.has_value());
    }
}

}  // namespace
}  // namespace cinderwick::testing
