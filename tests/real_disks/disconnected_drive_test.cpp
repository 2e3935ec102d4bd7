// A media library on a drive of its own (an image mounted at the library
// root), through the real executable. Disconnected and connected again
// (ext4): while it is gone, whether its mount point is left empty (as on
// Linux) or removed, the library is unavailable and its index is kept byte
// for byte; once it is back, every stored listing is reused. On each kind
// of drive: recycled copies beside the real one, and a season removed
// while its show folder's time is put back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "batches/batch_requests.h"
#include "library_index/preparation/index_preparation.h"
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

// A library "Library" of two seasons at the root of a drive of `kind`.
class LibraryOnADrive : public ::testing::Test {
protected:
    explicit LibraryOnADrive(const std::string& kind) : drive(kind) {}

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
        return run_request(
                   execute_request({{"1", "a.mkv", "a.mkv", "Show S01E01.mkv", 5}}, false, "__media_libraries__"),
                   options())
            .response();
    }

    LoopMount drive;
    TemporaryFolder home;
    std::string root;
};

class DisconnectedDrive : public LibraryOnADrive {
protected:
    DisconnectedDrive() : LibraryOnADrive("ext4") {}
};

class DriveKinds : public LibraryOnADrive, public ::testing::WithParamInterface<std::string> {
protected:
    DriveKinds() : LibraryOnADrive(GetParam()) {}
};

TEST_F(DisconnectedDrive, KeepsItsIndexWhileGoneAndReusesItOnceBack) {
    const HostRun prepared = list_roots(true);
    ASSERT_NE(prepared.response().find(R"("ready":true)"), std::string::npos) << prepared.response();
    const std::string index = read_file(index_path());
    struct stat connected_on{};
    ASSERT_EQ(::stat(root.c_str(), &connected_on), 0);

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

    // The drive comes back under another device number, as drives and
    // shares often do.
    drive.mount_elsewhere(connected_on.st_dev);
    struct stat back_on{};
    ASSERT_EQ(::stat(root.c_str(), &back_on), 0);
    EXPECT_NE(back_on.st_dev, connected_on.st_dev);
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

// The drive goes while a refresh reads it (lazily unmounted, as when it is
// pulled): what the walk then finds at the empty mount point never
// replaces the stored records.
TEST_F(DisconnectedDrive, GoneDuringARefreshItsIndexIsKept) {
    const std::string index = home.at("index/library-index.json");
    make_folders(home.at("index"));
    PreparationSettings settings;
    settings.folder_readers = 0;  // every folder read by its path
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(prepare_file_index(index, {root}, settings).has_value());
    const std::string stored = read_file(index);

    for (const bool from_stored : {true, false}) {
        SCOPED_TRACE(from_stored ? "refreshed from the stored index" : "walked from the root");
        write_file(root + "/Show/new.mkv", "");  // the show folder is read again
        settings.refresh_from_stored = from_stored;
        settings.between_stamps = [&](const std::string& path) {
            if (path == root + "/Show") drive.pull();
        };
        const auto refreshed = prepare_file_index(index, {root}, settings);
        ASSERT_FALSE(refreshed.has_value());
        EXPECT_EQ(refreshed.error(),
                  "Could not check media folder " + root + ": No such device (os error 19). No files were renamed.");
        EXPECT_EQ(read_file(index), stored);
        drive.mount();
        ASSERT_EQ(::unlink((root + "/Show/new.mkv").c_str()), 0);
        set_modified(root + "/Show", kLongAgo);
    }
    settings.between_stamps = nullptr;
    const auto back = prepare_file_index(index, {root}, settings);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->counts.refreshed, 0u);
}

TEST_P(DriveKinds, RecycledCopiesAreNoSecondCopyAndAVanishedSeasonHeals) {
    for (const char* copy : {"#recycle/Show/Season 1/a.mkv", "Show/Season 1/@eaDir/a.mkv", ".Trash-1000/files/a.mkv",
                             "$RECYCLE.BIN/a.mkv", "System Volume Information/a.mkv"}) {
        const std::string path = root + "/" + copy;
        make_folders(path.substr(0, path.rfind('/')));
        write_file(path, "12345");
    }
    date_folders_long_ago(root);
    const HostRun prepared = list_roots(true);
    ASSERT_NE(prepared.response().find(R"("ready":true)"), std::string::npos) << prepared.response();
    EXPECT_EQ(batch(), error_response(kNoWindow));

    // The season goes; its show folder's time is put back as it was.
    std::filesystem::remove_all(root + "/Show/Season 2");
    set_modified(root + "/Show", kLongAgo);
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step == 0 ? "healed" : "the next refresh");
        const HostRun healed = list_roots(true);
        EXPECT_NE(healed.response().find(R"("ready":true)"), std::string::npos) << healed.response();
        EXPECT_EQ(healed.response().find(R"("error")"), std::string::npos) << healed.response();
        EXPECT_NE(healed.errors.find(" 3 folders checked"), std::string::npos) << healed.errors;
    }
    EXPECT_EQ(read_file(index_path()).find("Season 2"), std::string::npos);
    EXPECT_EQ(batch(), error_response(kNoWindow));
}

// The drives of the folder-time table that a library is carried on.
INSTANTIATE_TEST_SUITE_P(Kinds, DriveKinds, ::testing::Values("ext4", "exfat", "ntfs"),
                         [](const ::testing::TestParamInfo<std::string>& kind) { return kind.param; });

}  // namespace
}  // namespace cinderwick::testing
