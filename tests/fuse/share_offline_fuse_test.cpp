// A share that goes away: its calls fail with a timeout, a host-down or an
// I/O error. In the middle of a refresh, the refresh fails with that error
// and the index file keeps every record; once the share is back, the next
// refresh reads only what changed and leaves no error behind. At rest,
// through the executable, the library is unavailable and its index kept.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "approved_folders/grant_store.h"
#include "batches/batch_requests.h"
#include "fuse/mounted_test_file_system.h"
#include "library_index/preparation/index_preparation.h"
#include "library_index/store/index_files.h"
#include "library_index_prepare/synthetic_library.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

// Each round builds a library, takes the share away partway through a refresh, then brings it back
// and refreshes again. The index files and the marker file live in `control`, outside the mount,
// so they stay readable and writable while the share's calls fail.
TEST(ShareOffline, ARefreshFailsWithTheShareErrorAndKeepsTheIndex) {
    TemporaryFolder control;
    const std::string offline = control.at("offline");
    // The share is offline while this marker file exists. Its content is the error number in
    // decimal, and unlinking it brings the share back.
    const MountedTestFileSystem share({"--offline-while=" + offline});
    if (share.unavailable()) GTEST_SKIP() << *share.unavailable();

    for (const int error : {ETIMEDOUT, EHOSTDOWN, EIO}) {
        SCOPED_TRACE(::strerrordesc_np(error));
        // A library and index for each error keep one round's records and saved error out of the
        // next; on Linux ETIMEDOUT is 110, which gives "TV 110".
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
        // Written through the backing folder, so the refresh has to find the change by itself.
        write_file(share.backing() + "/" + name + "/Show 2/Season 1/new.mkv", "");
        settings.require_prepared_index = true;
        // The hook compares paths as the refresh sees them, so `season` is built from the mounted
        // root, not the backing folder.
        settings.between_stamps = [&](const std::string& path) {
            if (path == season) write_file(offline, std::to_string(error));
        };
        auto failed = prepare_file_index(index_path, {root}, settings);
        ASSERT_FALSE(failed.has_value());
        EXPECT_NE(failed.error().find(::strerrordesc_np(error)), std::string::npos) << failed.error();
        ASSERT_EQ(::unlink(offline.c_str()), 0);
        // The index is unchanged byte for byte, so the error loaded on the next line must be kept
        // outside it.
        EXPECT_EQ(read_file(index_path), index);
        EXPECT_EQ(load_saved_status(index_path)->error, failed.error());

        // Without this reset the hook would write the marker again and the retry would fail too.
        settings.between_stamps = nullptr;
        auto back = prepare_file_index(index_path, {root}, settings);
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(back.has_value()) << back.error();
        // Only the season that gained new.mkv is read again, 1 of the 9 folders.
        EXPECT_EQ(back->counts.refreshed, 1u);
        EXPECT_EQ(index_listing(back->index->folders), tree_listing({root}));
        EXPECT_FALSE(load_saved_status(index_path)->error.has_value());
    }
}

TEST(ShareOffline, AShareOfflineAtRestIsUnavailableAndKeepsItsIndex) {
    TemporaryFolder control;
    const std::string offline = control.at("offline");
    const MountedTestFileSystem share({"--offline-while=" + offline});
    if (share.unavailable()) GTEST_SKIP() << *share.unavailable();
    make_folders(share.backing() + "/TV/Show/Season 1");
    write_file(share.backing() + "/TV/Show/Season 1/a.mkv", "12345");
    // Must follow the writes above, since creating an entry updates its folder's modification
    // time.
    date_folders_long_ago(share.backing() + "/TV");
    // realpath allocates the result with malloc, hence `free` as the deleter, and it returns null
    // on failure. The path is resolved while the share is still online.
    const std::unique_ptr<char, decltype(&::free)> root(::realpath((share.mounted() + "/TV").c_str(), nullptr),
                                                        &::free);
    ASSERT_NE(root, nullptr);
    // Lies under the home folder passed to the executable below, so the grant and index here are
    // the ones it uses.
    const std::string config = control.at(".local/share/Cinderwick");
    ASSERT_TRUE(save_grants(config + "/approved-roots.json", {{"lib-1", "Library", root.get(), true}}));
    HostOptions options;
    options.home = control.path();
    const auto list_roots = [&](bool prepare) {
        return run_request(
            std::string(R"({"action":"list_roots","protocol":1,"prepare_index":)") + (prepare ? "true" : "false") + "}",
            options);
    };
    // The size 5 matches the five bytes "12345" written to a.mkv.
    const auto batch = [&] {
        return run_request(
                   execute_request({{"1", "a.mkv", "a.mkv", "Show S01E01.mkv", 5}}, false, "__media_libraries__"),
                   options)
            .response();
    };
    const std::string unavailable =
        "Media library Library is unavailable. Connect its drive and try again. Browser Rename was not used.";
    // A batch that gets past the availability check ends here, so it renames nothing and can be
    // sent again.
    const std::string no_window =
        "Cinderwick could not show its confirmation window: no display is available. No files were renamed.";
    ASSERT_NE(list_roots(true).response().find(R"("ready":true)"), std::string::npos);
    const std::string index = read_file(config + "/library-index.json");

    for (const int error : {ETIMEDOUT, EHOSTDOWN, EIO}) {
        SCOPED_TRACE(::strerrordesc_np(error));
        write_file(offline, std::to_string(error));
        // Without preparation the request still lists the library, marked unavailable; with it,
        // the whole request is an error.
        EXPECT_NE(list_roots(false).response().find(R"("available":false)"), std::string::npos);
        EXPECT_EQ(list_roots(true).response(), error_response(unavailable));
        EXPECT_EQ(batch(), error_response(unavailable));
        EXPECT_EQ(read_file(config + "/library-index.json"), index);
        ASSERT_EQ(::unlink(offline.c_str()), 0);

        const HostRun back = list_roots(true);
        EXPECT_NE(back.response().find(R"("ready":true)"), std::string::npos) << back.response();
        // The leading space keeps a count such as 10 from matching.
        EXPECT_NE(back.errors.find(" 0 folder listings refreshed"), std::string::npos) << back.errors;
        EXPECT_EQ(read_file(config + "/library-index.json"), index);
    }
    // The same batch now gets as far as the confirmation window, so the refusals in the loop came
    // from the share and not from the request.
    EXPECT_EQ(batch(), error_response(no_window));
}

}  // namespace
}  // namespace cinderwick::testing
