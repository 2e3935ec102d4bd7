/*
 * Checks the stamping, listing and opening of one folder against real files in a temporary folder,
 * then the settling rule against plain values. The listing tests build a folder, read it and
 * compare the unpacked names, the stamp or the whole message. Changes during a read are made
 * through the between-stamps callback, which alters the folder at a known point of each attempt.
 */
#include "library_index/walk/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "library_index/walk/settled_stamp.h"
#include "library_index_prepare/synthetic_library.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::kLongAgo;
using testing::make_folders;
using testing::set_modified;
using testing::TemporaryFolder;
using testing::write_file;

using Names = std::vector<std::string>;

// Mixes names that must be listed with names that must not. Order is by byte, so "." (0x2E) comes
// before "E" (0x45), "c" (0x63) and "e" (0x65), and capital "A" before "b".
TEST(FolderListing, ListsRegularFilesAndFoldersSortedAndNothingElse) {
    TemporaryFolder home;
    const std::string folder = home.at("Season 1");
    make_folders(folder + "/b folder");
    make_folders(folder + "/A folder");
    make_folders(home.at("elsewhere"));
    write_file(folder + "/e2.mkv", "x");
    write_file(folder + "/E1.mkv", "");
    write_file(folder + "/.hidden", "");
    write_file(folder + "/caf\xC3\xA9.mkv", "");
    write_file(folder + "/bad \xFF name.mkv", "");  // not UTF-8: left out
    make_folders(folder + "/bad \xC0\xAF folder");  // overlong form: left out
    // Following links would add a second name for e2.mkv and a third subfolder, so each kind of
    // target is tried: a file, a folder and nothing.
    ASSERT_EQ(::symlink("e2.mkv", (folder + "/link to file.mkv").c_str()), 0);
    ASSERT_EQ(::symlink(home.at("elsewhere").c_str(), (folder + "/link to folder").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (folder + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);

    auto listing = read_folder_listing(folder);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    EXPECT_EQ(listing->unpacked().files, (Names{".hidden", "E1.mkv", "caf\xC3\xA9.mkv", "e2.mkv"}));
    EXPECT_EQ(listing->unpacked().children, (Names{"A folder", "b folder"}));
    auto stamp = folder_stamp(folder);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(listing->stamp, *stamp);
}

TEST(FolderListing, StampComesFromLstat) {
    TemporaryFolder home;
    const std::string folder = home.at("show");
    make_folders(folder);
    set_modified(folder, kLongAgo, 123'456'789);
    struct stat info{};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    auto stamp = folder_stamp(folder);
    ASSERT_TRUE(stamp.has_value()) << stamp.error();
    EXPECT_EQ(*stamp, (Stamp{StampTime{kLongAgo, 123'456'789}, static_cast<std::uint64_t>(info.st_size),
                             static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}));

    // 365 days before the epoch is -31,536,000 seconds, which unsigned seconds cannot hold, so the
    // stamp is expected without a time rather than with a wrapped one.
    set_modified(folder, -86'400LL * 365);  // 1969
    stamp = folder_stamp(folder);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_FALSE(stamp->modified.has_value());
}

TEST(FolderListing, FailuresNameTheFolder) {
    TemporaryFolder home;
    write_file(home.at("file"), "");
    make_folders(home.at("real"));
    // The target is a real folder, so only a check of the link itself, as lstat makes, can refuse
    // it.
    ASSERT_EQ(::symlink(home.at("real").c_str(), home.at("link").c_str()), 0);

    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {home.at("missing"), "Could not check media folder " + home.at("missing") +
                                 ": No such file or directory (os error 2). No files were renamed."},
        {home.at("caf\xFF"), "Could not check media folder " + home.at("caf\xEF\xBF\xBD") +
                                 ": No such file or directory (os error 2). No files were renamed."},
        {home.at("file"),
         "Media folder " + home.at("file") + " is no longer a regular directory. No files were renamed."},
        {home.at("link"),
         "Media folder " + home.at("link") + " is no longer a regular directory. No files were renamed."},
    };
    for (const Case& c : cases) {
        auto stamp = folder_stamp(c.path);
        ASSERT_FALSE(stamp.has_value()) << c.path;
        EXPECT_EQ(stamp.error(), c.message);
        // A listing starts from a stamp, so the same path must fail with the same text.
        auto listing = read_folder_listing(c.path);
        ASSERT_FALSE(listing.has_value()) << c.path;
        EXPECT_EQ(listing.error(), c.message);
    }
    // The plain file that fails its stamp as "no longer a regular directory" is expected to fail
    // here with the error of the open itself, ENOTDIR.
    auto opened = check_folder_opens(home.at("file"));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "Could not read media folder " + home.at("file") +
                                  ": Not a directory (os error 20). Check its permissions or remove this root on "
                                  "Local Rename. No files were renamed.");
    EXPECT_TRUE(check_folder_opens(home.at("real")).has_value());
}

TEST(FolderListing, AFolderThatChangesIsReadAgain) {
    TemporaryFolder home;
    const std::string folder = home.at("Season 1");
    make_folders(folder);
    write_file(folder + "/E01.mkv", "");

    // Changed during the first attempt only: the second attempt's listing.
    int calls = 0;
    // Creating E02.mkv after the entries were read alters the folder's modification time, so the
    // two stamps differ and that attempt's listing, which lacks the file, is discarded.
    auto listing = read_folder_listing(folder, [&](const std::string& path) {
        if (++calls == 1) write_file(path + "/E02.mkv", "");
    });
    ASSERT_TRUE(listing.has_value()) << listing.error();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(listing->unpacked().files, (Names{"E01.mkv", "E02.mkv"}));

    // Changed during every attempt: given up after the third.
    calls = 0;
    // The count makes each name new ("new 1.part", then "new 2.part"); rewriting one existing file
    // would leave the folder's own stamp alone and let a later attempt succeed.
    listing = read_folder_listing(
        folder, [&](const std::string& path) { write_file(path + "/new " + std::to_string(++calls) + ".part", ""); });
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(calls, kListingAttempts);
    EXPECT_EQ(listing.error(), "Media folder " + folder +
                                   " is changing while being indexed. Wait for downloads or file moves to finish, "
                                   "then prepare the File Index again. No files were renamed.");
}

TEST(SettledStamp, TrustsOnlyTimesAtLeastThreeSecondsOld) {
    struct Case {
        StampTime modified;
        StampTime now;
        bool kept;
    };
    // Some rows guard the arithmetic: adding three seconds to UINT64_MAX would wrap to 2 and look
    // old, and taking three from a now of 2 would wrap to a huge value.
    const Case cases[] = {
        {{1000, 0}, {1003, 0}, true},       // exactly three seconds
        {{1000, 500}, {1003, 499}, false},  // one nanosecond short
        {{1000, 500}, {1003, 500}, true},
        {{1000, 999'999'999}, {1002, 999'999'999}, false},
        {{1000, 0}, {5000, 0}, true},
        {{1000, 0}, {1000, 0}, false},  // stamped at once
        {{2000, 0}, {1000, 0}, false},  // in the future
        {{0, 0}, {2, 0}, false},        // now before the settle time
        {{0, 0}, {3, 0}, true},
        {{UINT64_MAX, 0}, {UINT64_MAX, 0}, false},
    };
    for (const Case& c : cases) {
        // Length and inode play no part in the rule and must come through whether the time is kept
        // or dropped.
        const Stamp stamp{c.modified, 4096, 7, 9};
        const Stamp settled = settled_stamp(stamp, c.now);
        EXPECT_EQ(settled.modified.has_value(), c.kept) << c.modified.seconds << "." << c.modified.nanoseconds;
        EXPECT_EQ(settled.length, 4096u);
        EXPECT_EQ(settled.inode, 9u);
    }
    EXPECT_FALSE(settled_stamp(Stamp{}, StampTime{5000, 0}).modified.has_value());
}

}  // namespace
}  // namespace cinderwick
