// A media library on a drive of its own (an ext4 image mounted at the
// library root) that is disconnected and connected again, through the real
// executable: while it is gone, whether its mount point is left empty (as
// on Linux) or removed, the library is unavailable and its index is kept
// byte for byte; once it is back, every stored listing is reused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "batches/batch_requests.h"
#include "library_index/store/index_files.h"
#include "library_index_prepare/synthetic_library.h"
#include "real_disks/loop_mount.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

const std::string kUnavailable =
    "Media library Library is unavailable. Connect its drive and try again. Browser Rename was not used.";
const std::string kNoWindow =
    "Cinderwick could not show its confirmation window: no display is available. No files were renamed.";

std::string canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    return resolved ? resolved.get() : path;
}

class DisconnectedDrive : public ::testing::Test {
protected:
    void SetUp() override {
        if (drive.unavailable()) GTEST_SKIP() << *drive.unavailable();
        root = canonical(drive.mounted());
        for (const char* file : {"Show/Season 1/a.mkv", "Show/Season 2/b.mkv"}) {
            const std::string path = root + "/" + file;
            make_folders(path.substr(0, path.rfind('/')));
            write_file(path, "12345");
        }
        date_folders_long_ago(root);
        ASSERT_TRUE(save_grants(configuration() + "/approved-roots.json", {{"lib-1", "Library", root, true}}));
    }

    std::string configuration() const { return home.at(".local/share/Cinderwick"); }
    std::string index_path() const { return configuration() + "/library-index.json"; }
    HostOptions options() const {
        HostOptions result;
        result.home = home.path();
        return result;
    }
    HostRun list_roots(bool prepare) const {
        return run_request(
            std::string(R"({"action":"list_roots","protocol":1,"prepare_index":)") + (prepare ? "true" : "false") + "}",
            options());
    }
    std::string batch() const {
        return run_request(execute_request({{"1", "a.mkv", "a.mkv", "A.mkv", 5}}, false, "__media_libraries__"),
                           options())
            .response();
    }

    LoopMount drive{"ext4"};
    TemporaryFolder home;
    std::string root;
};

TEST_F(DisconnectedDrive, KeepsItsIndexWhileGoneAndReusesItOnceBack) {
    const HostRun prepared = list_roots(true);
    ASSERT_NE(prepared.response().find(R"("ready":true)"), std::string::npos) << prepared.response();
    const std::string index = read_file(index_path());

    drive.unmount();
    struct Gone {
        const char* how;
        std::function<void()> make, undo;
    };
    const std::string moved = root + " (moved)";
    const Gone ways[] = {
        {"an empty mount point", [] {}, [] {}},
        {"an empty mount point, the index stored before mount points were remembered",
         [&] { ASSERT_EQ(::unlink(mount_points_file_path(index_path()).c_str()), 0); }, [] {}},
        {"no mount point", [&] { ASSERT_EQ(::rename(root.c_str(), moved.c_str()), 0); },
         [&] { ASSERT_EQ(::rename(moved.c_str(), root.c_str()), 0); }},
    };
    for (const Gone& gone : ways) {
        SCOPED_TRACE(gone.how);
        gone.make();
        EXPECT_NE(list_roots(false).response().find(R"("available":false)"), std::string::npos);
        EXPECT_EQ(list_roots(true).response(), error_response(kUnavailable));
        EXPECT_EQ(batch(), error_response(kUnavailable));
        EXPECT_EQ(read_file(index_path()), index);
        gone.undo();
    }

    drive.mount();
    const HostRun back = list_roots(true);
    EXPECT_NE(back.response().find(R"("available":true)"), std::string::npos) << back.response();
    EXPECT_NE(back.response().find(R"("ready":true)"), std::string::npos) << back.response();
    EXPECT_NE(back.errors.find(" 0 folder listings refreshed"), std::string::npos) << back.errors;
    EXPECT_EQ(read_file(index_path()), index);
    EXPECT_EQ(batch(), error_response(kNoWindow));

    // A mount point that holds files of its own is a library moved onto
    // the parent's disk, not a drive that is gone.
    drive.unmount();
    write_file(root + "/moved.mkv", "12345");
    EXPECT_NE(list_roots(false).response().find(R"("available":true)"), std::string::npos);
    ASSERT_EQ(::unlink((root + "/moved.mkv").c_str()), 0);
    drive.mount();
}

}  // namespace
}  // namespace cinderwick::testing
