/*
 * Takes one MetadataPublication past a full group of 128 files and checks the folder after each
 * step, then the results that finish() returns. The file counts show when a group is published,
 * and the ticket numbers show that skipped and settled files hold a place in the results too.
 */
#include "metadata/metadata_publication.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::exists;
using testing::folder_entries;
using testing::read_file;
using testing::write_file;

std::size_t temporary_files_in(const std::string& folder) {
    const auto names = folder_entries(folder);
    return static_cast<std::size_t>(
        std::ranges::count_if(names, [](const std::string& name) { return name.starts_with(".cinderwick-"); }));
}

// Files are placed a full group at a time, and every result comes back in
// the order the files were handed over, whatever became of them.
TEST(MetadataPublication, PlacesFullGroupsAndReportsInOrder) {
    testing::TemporaryFolder folder;
    write_file(folder.at("kept.nfo"), "theirs");
    MetadataPublication publication;
    const auto path = [&folder](std::size_t i) { return folder.at(std::to_string(i) + ".nfo"); };

    EXPECT_EQ(publication.add(AT_FDCWD, folder.at("kept.nfo"), "ours", false), 0u);
    EXPECT_EQ(publication.settled(std::unexpected(std::string("Not written: the batch was interrupted."))), 1u);
    // Stages 127 files, one short of a group. The skipped file and the settled one left no
    // temporary file, so they take no room in it.
    for (std::size_t i = 0; i + 1 < kFilesStagedAtOnce; ++i) (void)publication.add(AT_FDCWD, path(i), "nfo", false);
    EXPECT_FALSE(exists(path(0)));
    EXPECT_EQ(temporary_files_in(folder.path()), kFilesStagedAtOnce - 1);
    (void)publication.add(AT_FDCWD, path(kFilesStagedAtOnce - 1), "nfo", false);
    // The 128th staged file completes the group, which is in place before that add() returns.
    EXPECT_EQ(read_file(path(0)), "nfo");
    EXPECT_EQ(temporary_files_in(folder.path()), 0u);
    (void)publication.add(AT_FDCWD, path(kFilesStagedAtOnce), "last", false);
    // This file begins a second group, so it waits under its temporary name until finish().
    EXPECT_FALSE(exists(path(kFilesStagedAtOnce)));

    const auto results = publication.finish();
    // Two early tickets, 128 files of the full group and one more: 131.
    ASSERT_EQ(results.size(), 2 + kFilesStagedAtOnce + 1);
    EXPECT_EQ(results[0], MetadataWrite::skipped);
    EXPECT_EQ(results[1], std::unexpected(std::string("Not written: the batch was interrupted.")));
    for (std::size_t i = 2; i < results.size(); ++i) EXPECT_EQ(results[i], MetadataWrite::written) << i;
    EXPECT_EQ(read_file(folder.at("kept.nfo")), "theirs");
    EXPECT_EQ(read_file(path(kFilesStagedAtOnce)), "last");
    EXPECT_EQ(temporary_files_in(folder.path()), 0u);
}

}  // namespace
}  // namespace cinderwick
