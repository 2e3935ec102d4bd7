/*
 * These tests write real files into a temporary folder and check what is on disk and what loads
 * back. Records are built in memory, saved through the writers or planted as raw bytes, and then
 * read again through the loaders, so that both directions are held to the same text. Damage,
 * foreign versions, size limits and failed writes are each provoked on purpose, and the old file
 * or an empty result is expected. The resume rules for a preparation run as a table of cases over
 * the same fixture. The lock test forks a child and uses two pipes to fix the order in which the
 * processes act.
 */
#include "library_index/store/index_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/compact_text.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::compact_text;
using testing::folder_entries;
using testing::TemporaryFolder;

// Each folder gets the same stamp, one file name and no children, so two indexes built here differ
// only in their roots and folder paths. The version keeps its default, which the loaders accept.
LibraryIndex index_for(std::vector<std::string> roots, std::vector<std::string> folders) {
    LibraryIndex index;
    index.roots = std::move(roots);
    for (std::string& path : folders) {
        index.folders.emplace(std::move(path), Folder{Stamp{StampTime{1, 2}, 3, 4, 5}, {"e.mkv"}, {}});
    }
    return index;
}

class IndexFiles : public ::testing::Test {
protected:
    // Must stay declared before index_path, whose initialiser calls home.at(); members are
    // initialised in declaration order.
    TemporaryFolder home;
    std::string index_path = home.at("library-index.json");
};

TEST_F(IndexFiles, NamesLieBesideTheApprovedFoldersFile) {
    EXPECT_EQ(index_file_path("/h/Cinderwick/approved-roots.json"), "/h/Cinderwick/library-index.json");
    // A bare file name has no folder part, so the result stays relative too.
    EXPECT_EQ(index_file_path("approved-roots.json"), "library-index.json");
    EXPECT_EQ(status_file_path("/h/C/library-index.json"), "/h/C/library-index.status.json");
    EXPECT_EQ(preparation_file_path("/h/C/library-index.json"), "/h/C/library-index.building.json");
    EXPECT_EQ(lock_file_path("/h/C/library-index.json"), "/h/C/library-index.lock");
}

TEST_F(IndexFiles, SavedRecordsAreCompactPrivateAndLoadBack) {
    const LibraryIndex index = index_for({"/m/a"}, {"/m/a", "/m/a/x"});
    ASSERT_TRUE(save_library_index(index_path, index).has_value());
    EXPECT_EQ(testing::read_file(index_path), compact_text(index));
    EXPECT_EQ(load_library_index(index_path), index);

    ASSERT_TRUE(write_saved_status(index_path, {"/m/a"}, false, 3, 2, "Boom.").has_value());
    EXPECT_EQ(testing::read_file(home.at("library-index.status.json")),
              R"({"roots":["/m/a"],"ready":false,"files":3,"folders":2,"error":"Boom."})");
    // The second write replaces the whole file, so the earlier "Boom." must be gone from both the
    // text and the loaded status.
    ASSERT_TRUE(write_saved_status(index_path, {"/m/a"}, true, 3, 2, std::nullopt).has_value());
    EXPECT_EQ(testing::read_file(home.at("library-index.status.json")),
              R"({"roots":["/m/a"],"ready":true,"files":3,"folders":2})");
    EXPECT_EQ(load_saved_status(index_path), (SavedStatus{{"/m/a"}, true, 3, 2, std::nullopt}));

    // The pending path lies inside the root "/m/a"; one outside it would be refused on loading.
    const Preparation preparation{index, {"/m/a/y"}, IndexProgress{1, 2, 3}};
    ASSERT_TRUE(save_preparation(index_path, preparation).has_value());
    EXPECT_EQ(load_preparation(index_path, {"/m/a"}), preparation);

    for (const std::string& name : folder_entries(home.path())) {
        struct stat info{};
        ASSERT_EQ(::stat(home.at(name).c_str(), &info), 0);
        // The mask 07777 drops the file type but keeps the set-id and sticky bits, so exactly read
        // and write for the owner is accepted.
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
    // An exact list also shows that no temporary file was left and that saving did not create the
    // lock file.
    EXPECT_EQ(
        folder_entries(home.path()),
        (std::vector<std::string>{"library-index.building.json", "library-index.json", "library-index.status.json"}));

    remove_preparation(index_path);
    remove_preparation(index_path);  // a missing file is no failure
    EXPECT_FALSE(testing::exists(home.at("library-index.building.json")));
}

TEST_F(IndexFiles, RoomReservedForAReplacementIsCutToItsBytes) {
    const LibraryIndex index = index_for({"/m/a"}, {"/m/a", "/m/a/x"});
    const std::string expected = compact_text(index);
    // The estimates cover no reservation, one that is too small, an exact one and one of 1 MiB
    // that is far too large; the content must be the same for all four.
    for (const std::uint64_t reserved :
         {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{expected.size()}, std::uint64_t{1} << 20}) {
        ASSERT_TRUE(replace_index_file(index_path, [&](JsonWriter& writer) { write_record(writer, index); }, reserved));
        EXPECT_EQ(testing::read_file(index_path), expected) << reserved;
        struct stat info{};
        // The bound of 65'536 bytes is 128 blocks, while a 1 MiB reservation left in place would
        // count 2048.
        ASSERT_EQ(::stat(index_path.c_str(), &info), 0);
        // No room is left allocated past the bytes (blocks of 512 bytes).
        EXPECT_LE(info.st_blocks * 512, 64 * 1024) << reserved;
    }
}

TEST_F(IndexFiles, UnusableIndexFilesCountAsAbsent) {
    EXPECT_FALSE(load_library_index(index_path).has_value());  // missing

    const std::string valid = compact_text(index_for({"/m"}, {"/m"}));
    // Without its last three bytes the outermost JSON object is never closed.
    testing::write_file(index_path, valid.substr(0, valid.size() - 3));  // truncated
    EXPECT_FALSE(load_library_index(index_path).has_value());

    // This record is well formed, so the version alone must cause the refusal.
    LibraryIndex foreign = index_for({"/m"}, {"/m"});
    foreign.version = 2;
    testing::write_file(index_path, compact_text(foreign));
    EXPECT_FALSE(load_library_index(index_path).has_value());

    // On Linux a folder can be opened for reading and only the read fails, so a successful open
    // does not prove a usable file.
    testing::make_folders(home.at("folder.json"));  // unreadable: a folder
    EXPECT_FALSE(load_library_index(home.at("folder.json")).has_value());
}

TEST_F(IndexFiles, SizeLimitIsInclusive) {
    // The limit is a parameter, so the boundary is checked on small files.
    const std::string valid = compact_text(index_for({"/m"}, {"/m"}));
    testing::write_file(index_path, valid);
    EXPECT_EQ(read_record_file(index_path, valid.size()), valid);
    EXPECT_FALSE(read_record_file(index_path, valid.size() - 1).has_value());

    // The real limit: a sparse file one byte too large is not even read.
    const int fd = ::open(index_path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, valid.data(), valid.size(), 0), static_cast<ssize_t>(valid.size()));
    // Extending with ftruncate makes the file 268'435'457 bytes long without writing them, which
    // keeps the test quick.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kIndexFileLimit) + 1), 0);
    ::close(fd);
    EXPECT_FALSE(read_record_file(index_path).has_value());
    EXPECT_FALSE(load_library_index(index_path).has_value());
}

// Large files go to a buffer of their own; small and large ones alike load
// whole, byte for byte, and only within the limit.
TEST_F(IndexFiles, RecordFilesOfEverySizeLoadWholeWithinTheLimit) {
    // The sizes include both sides of 4 MiB, 4'194'303 and 4'194'304 bytes, and an empty file.
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, (std::size_t{4} << 20) - 1, std::size_t{4} << 20,
                                   (std::size_t{6} << 20) - 1, (std::size_t{6} << 20) + 7}) {
        SCOPED_TRACE(size);
        std::string content(size, 'x');
        // Marks 4093 bytes apart fall at shifting places within 4096-byte pages, so a misplaced or
        // repeated block shows up. Offset 0 gets 'a', and offset 4093 gets 'l', since 4093 % 26 is
        // 11.
        for (std::size_t i = 0; i < size; i += 4093) content[i] = static_cast<char>('a' + i % 26);
        testing::write_file(index_path, content);
        const auto bytes = RecordBytes::load(index_path, size);
        ASSERT_TRUE(bytes.has_value());
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
        EXPECT_TRUE(bytes->text() == content);
        // For size 0 the subtraction would wrap round to the largest size_t and set no limit at
        // all.
        if (size > 0) {
            EXPECT_FALSE(RecordBytes::load(index_path, size - 1).has_value());
        }
    }
}

// The cases are filled in by position, so the order of these fields matters. The name becomes part
// of the test's name and must be unique, made of letters, digits and underscores.
struct PreparationCase {
    const char* name;
    std::vector<std::string> stored_roots;
    std::vector<std::string> pending;
    std::vector<std::string> folders;
    IndexProgress counts;
    bool accepted;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from IndexFiles.
class PreparationAcceptance : public IndexFiles, public ::testing::WithParamInterface<PreparationCase> {};

TEST_P(PreparationAcceptance, FollowsTheResumeRules) {
    const PreparationCase& c = GetParam();
    const Preparation stored{index_for(c.stored_roots, c.folders), c.pending, c.counts};
    // Saving succeeds even for a preparation that breaks the rules, because they are applied on
    // loading.
    ASSERT_TRUE(save_preparation(index_path, stored).has_value());
    const std::vector<std::string> current = {"/m/a", "/m/b"};
    EXPECT_EQ(load_preparation(index_path, current).has_value(), c.accepted);
    EXPECT_TRUE(testing::exists(preparation_file_path(index_path)));  // a rejected file stays
}

// "/m//a/" equals "/m/a" by components, whereas "/m/ab" merely begins with the same letters and
// lies outside. "/m/a/x/../../c" starts inside a root but leads to "/m/c", so dot components are
// refused outright. Both count limits are inclusive.
INSTANTIATE_TEST_SUITE_P(
    Rules, PreparationAcceptance,
    ::testing::Values(PreparationCase{"same_roots", {"/m/a", "/m/b"}, {"/m/b/x"}, {"/m/a", "/m/a/y"}, {1, 2, 0}, true},
                      PreparationCase{"roots_equal_by_components", {"/m//a/", "/m/./b"}, {"/m/b"}, {}, {}, true},
                      PreparationCase{"fewer_roots", {"/m/a"}, {"/m/a"}, {}, {}, false},
                      PreparationCase{"roots_reordered", {"/m/b", "/m/a"}, {"/m/a"}, {}, {}, false},
                      PreparationCase{"pending_outside", {"/m/a", "/m/b"}, {"/m/c/x"}, {}, {}, false},
                      PreparationCase{"pending_prefix_is_not_a_component", {"/m/a", "/m/b"}, {"/m/ab"}, {}, {}, false},
                      PreparationCase{"pending_dot_dot", {"/m/a", "/m/b"}, {"/m/a/x/../../c"}, {}, {}, false},
                      PreparationCase{"pending_dot", {"/m/a", "/m/b"}, {"/m/a/./x"}, {}, {}, false},
                      PreparationCase{"folder_outside", {"/m/a", "/m/b"}, {}, {"/m/a", "/other"}, {}, false},
                      PreparationCase{"folder_dot_dot", {"/m/a", "/m/b"}, {}, {"/m/a/.."}, {}, false},
                      PreparationCase{"files_at_limit", {"/m/a", "/m/b"}, {}, {}, {5'000'000, 500'000, 0}, true},
                      PreparationCase{"files_above_limit", {"/m/a", "/m/b"}, {}, {}, {5'000'001, 0, 0}, false},
                      PreparationCase{"folders_above_limit", {"/m/a", "/m/b"}, {}, {}, {0, 500'001, 0}, false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(IndexFiles, PreparationOfAnotherVersionIsIgnored) {
    // The roots match and nothing is pending, which leaves the version as the only ground for
    // refusal.
    Preparation stored{index_for({"/m/a"}, {}), {}, {}};
    stored.index.version = 2;
    ASSERT_TRUE(save_preparation(index_path, stored).has_value());
    EXPECT_FALSE(load_preparation(index_path, {"/m/a"}).has_value());
}

TEST_F(IndexFiles, FailedReplacementsKeepTheOldFile) {
    const LibraryIndex index = index_for({"/m"}, {"/m"});
    ASSERT_TRUE(save_library_index(index_path, index).has_value());
    const std::string old_content = testing::read_file(index_path);

    // The bytes C0 AF are an overlong form of "/", which UTF-8 forbids, so rendering fails partway
    // through the record.
    auto invalid = save_library_index(index_path, index_for({"/m"}, {"/m/\xC0\xAF"}));
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), "Could not save the local File Index: path contains invalid UTF-8 characters");

    auto too_large = replace_index_file(
        index_path, [&](JsonWriter& writer) { write_record(writer, index); }, 0, old_content.size() - 1);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error(), "The local File Index exceeds its storage limit.");
    // Exactly at the limit is still written.
    EXPECT_TRUE(replace_index_file(
                    index_path, [&](JsonWriter& writer) { write_record(writer, index); }, 0, old_content.size())
                    .has_value());

    // The write at the exact limit rendered the same index, so the bytes must still match after
    // all three attempts.
    EXPECT_EQ(testing::read_file(index_path), old_content);
    EXPECT_EQ(folder_entries(home.path()), std::vector<std::string>{"library-index.json"});

    auto no_folder = save_library_index(home.at("missing/library-index.json"), index);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error(),
              "Could not save the local File Index: Could not write the local File Index: No such file or directory "
              "(os error 2)");
}

TEST_F(IndexFiles, LockExcludesOtherProcessesWithoutWaiting) {
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    // An flock belongs to the open file, so the child's separate open stands for another job.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = lock_file_index(index_path);
        const char held = lock ? 'y' : 'n';
        char ignored;
        // The child reports its result and then blocks in read, which keeps the lock held until
        // the parent writes its byte. Leaving by _exit runs no destructors; the kernel closes the
        // descriptor and thereby frees the lock.
        if (::write(to_parent[1], &held, 1) != 1 || ::read(to_child[0], &ignored, 1) < 0) ::_exit(2);
        ::_exit(0);
    }
    char held = 0;
    // Blocks until the child has tried the lock, so the second attempt below cannot come first.
    ASSERT_EQ(::read(to_parent[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');

    auto second = lock_file_index(index_path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(),
              "The local File Index is already being prepared by another job. Wait for it to finish; no files were "
              "renamed.");

    ASSERT_EQ(::write(to_child[1], "x", 1), 1);
    int status = 0;
    // Once the child has been reaped its descriptors are closed, and the third attempt cannot meet
    // a lock still held.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);

    {
        auto third = lock_file_index(index_path);
        EXPECT_TRUE(third.has_value());
    }
    struct stat info{};
    // Deleting the file on release would let two processes lock different files under the same
    // name.
    ASSERT_EQ(::stat(lock_file_path(index_path).c_str(), &info), 0);  // the lock file stays
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    auto unopenable = lock_file_index(home.at("missing/library-index.json"));
    ASSERT_FALSE(unopenable.has_value());
    EXPECT_EQ(unopenable.error(), "Could not write the local File Index: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace cinderwick
