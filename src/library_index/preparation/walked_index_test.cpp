#include "library_index/preparation/walked_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "library_index/store/index_files.h"
#include "support/compact_text.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::compact_text;
using testing::TemporaryFolder;
using testing::write_file;

// A random index, and a random walk's result over it: most folders reuse
// their stored records, the others get new stamps, new listings, other
// spellings of their paths, or are gone, and new folders appear among them.
class RandomRewrite {
public:
    explicit RandomRewrite(unsigned seed) : random_(seed) {}

    LibraryIndex stored_index() {
        LibraryIndex index;
        index.roots = {"/m/TV", "/m/Films"};
        // Mostly names the writer copies; now and then one it must escape,
        // which makes the stored file one the fast scan leaves to the
        // general reader.
        escapes_ = pick(0, 3) == 0;
        for (const std::string& root : index.roots) add_tree(index, root, 0);
        return index;
    }

    WalkedFolders walk(const StoredIndex& stored) {
        WalkedFolders folders;
        for (const StoredFolder& record : stored.table.folders) {
            std::string path(record.path);
            switch (pick(0, 15)) {
                case 0:  // gone
                    continue;
                case 1:  // read again from disk
                    folders.insert_or_assign(path, WalkedFolder{PackedListing(random_listing()), nullptr});
                    continue;
                case 2: {  // reused with another stamp (settled to no time, or grown)
                    Stamp stamp = record.stamp;
                    if (pick(0, 1) == 0) {
                        stamp.modified.reset();
                    } else {
                        ++stamp.length;
                    }
                    folders.insert_or_assign(path, WalkedFolder{PackedListing(Folder{stamp, {}, {}}), &record});
                    continue;
                }
                case 3:  // reached under another spelling of its path
                    path.insert(path.rfind('/'), "/");
                    break;
                case 4:  // a new folder just before it
                    folders.insert_or_assign(path + " new", WalkedFolder{PackedListing(random_listing()), nullptr});
                    break;
                default:
                    break;
            }
            folders.insert_or_assign(path, WalkedFolder{PackedListing(Folder{record.stamp, {}, {}}), &record});
        }
        return folders;
    }

    std::size_t pick(std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random_);
    }

private:
    std::string name() {
        static const char* const kParts[] = {
            "Season 01", "\xC3\xA9t\xC3\xA9", "x", "A long title past sixteen bytes", "S01E02.mkv", "a/b"};
        std::string text = kParts[pick(0, 5)] + std::to_string(pick(0, 99));
        if (escapes_ && pick(0, 20) == 0) text += "\"\\\t";
        return text;
    }

    Folder random_listing() {
        Folder listing;
        listing.stamp.length = pick(0, 1 << 20);
        listing.stamp.device = pick(0, 1) == 0 ? UINT64_MAX : pick(1, 64);
        listing.stamp.inode = pick(1, 1'000'000);
        if (pick(0, 5) != 0) listing.stamp.modified = StampTime{pick(0, 2'000'000'000), std::uint32_t(pick(0, 999))};
        for (std::size_t i = pick(0, 6); i > 0; --i) listing.files.push_back(name());
        return listing;
    }

    void add_tree(LibraryIndex& index, const std::string& path, int depth) {
        Folder listing = random_listing();
        if (depth < 3) {
            for (std::size_t i = pick(0, 4); i > 0; --i) listing.children.push_back("Folder " + std::to_string(i));
        }
        for (const std::string& child : listing.children) {
            std::string child_path = path;
            child_path += '/';
            child_path += child;
            add_tree(index, child_path, depth + 1);
        }
        index.folders.insert_or_assign(path, std::move(listing));
    }

    std::mt19937 random_;
    bool escapes_ = false;
};

// Writing a walk's result copies whole runs of stored records where it
// can; whatever it copies, the bytes are exactly those of rendering the
// materialised index, also when written out in small pieces.
class WalkedIndexWrite : public ::testing::TestWithParam<unsigned> {};

TEST_P(WalkedIndexWrite, IsExactlyTheFullRendering) {
    RandomRewrite random(GetParam());
    TemporaryFolder home;
    const std::string path = home.at("library-index.json");
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(path, compact_text(random.stored_index()));
        const auto stored = load_stored_index(path);
        ASSERT_NE(stored, nullptr);
        const WalkedIndex walked({"/m/TV", "/m/Films"}, random.walk(*stored), stored);
        const std::string expected = compact_text(walked.materialise());

        std::string whole;
        JsonWriter whole_writer(whole);
        walked.write(whole_writer);
        EXPECT_EQ(whole, expected);

        std::string drained, piece;
        JsonWriter piece_writer(piece);
        piece_writer.drain_into([&](std::string_view text) { drained += text; }, random.pick(1, 300));
        walked.write(piece_writer);
        piece_writer.flush();
        EXPECT_EQ(drained, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, WalkedIndexWrite, ::testing::Range(1U, 25U));

// Searched on any number of threads, the files with wanted names are those
// of the materialised index, in its order: walked folders among stored
// records that a refresh kept, from the whole index or from a lean one
// (whose names stay in its file).
class WalkedIndexSearch : public ::testing::TestWithParam<unsigned> {};

TEST_P(WalkedIndexSearch, FindsWhatTheMaterialisedIndexHoldsInItsOrder) {
    RandomRewrite random(GetParam());
    TemporaryFolder home;
    const std::string path = home.at("library-index.json");
    write_file(path, compact_text(random.stored_index()));
    const auto whole = load_stored_index(path);
    ASSERT_NE(whole, nullptr);
    // Some records kept as stored, the walk's folders (other paths) among them.
    std::vector<bool> kept(whole->table.folders.size());
    std::vector<std::string> kept_paths;
    for (std::size_t record = 0; record < kept.size(); ++record) {
        kept[record] = random.pick(0, 2) == 0;
        if (kept[record]) kept_paths.emplace_back(whole->table.folders[record].path);
    }
    WalkedFolders walked;
    for (auto& [folder, listing] : random.walk(*whole)) {
        // A lean index holds no reused listings: those are read again.
        if (listing.stored == nullptr) walked.emplace(folder, std::move(listing));
    }
    for (const std::string& kept_path : kept_paths) walked.erase(kept_path);
    const WalkedIndex index({"/m/TV", "/m/Films"}, walked, whole, kept);

    const auto wanted = [](std::string_view name) { return name.starts_with('S') || name.starts_with('x'); };
    std::vector<std::string> expected;
    for (const auto& [folder, listing] : index.materialise().folders) {
        for (const std::string& name : listing.files) {
            if (wanted(name)) expected.push_back(std::string(folder).append("/").append(name));
        }
    }
    ASSERT_FALSE(expected.empty());
    const auto paths = [&](const WalkedIndex& searched, std::size_t workers) {
        std::vector<std::string> found;
        const auto files = searched.files_named(wanted, workers);
        if (!files) return std::optional<std::vector<std::string>>();
        for (const IndexedFile& file : *files) {
            EXPECT_EQ(file.name(), file.path.substr(file.path.rfind('/') + 1));
            found.push_back(file.path);
        }
        return std::optional(found);
    };
    // A file with escapes is left to the general reader, and never lean.
    const auto lean = load_lean_stored_index(path);
    for (const std::size_t workers : {1, 2, 7, 64}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        EXPECT_EQ(paths(index, workers), expected);
        if (lean != nullptr) {
            EXPECT_EQ(paths(WalkedIndex({"/m/TV", "/m/Films"}, walked, lean, kept), workers), expected);
        }
    }
    if (lean == nullptr) return;
    // The lean index's file written into since: its names are not taken.
    write_file(path, compact_text(random.stored_index()) + " ");
    EXPECT_EQ(paths(WalkedIndex({"/m/TV", "/m/Films"}, walked, lean, kept), 3), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Seeds, WalkedIndexSearch, ::testing::Range(1U, 13U));

}  // namespace
}  // namespace cinderwick
