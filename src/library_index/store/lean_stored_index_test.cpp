#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "library_index/store/folder_member_writer.h"
#include "library_index/store/scan_observer.h"
#include "library_index/store/stored_index.h"
#include "support/compact_text.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::compact_text;
using testing::TemporaryFolder;
using testing::write_file;

// An index of a few MiB: windows of the lean scan slide over it, folder
// members cross their edges, and one member is larger than a window.
LibraryIndex large_index() {
    LibraryIndex index;
    index.roots = {"/m"};
    Folder& root = index.folders["/m"];
    root.stamp = Stamp{StampTime{1, 0}, 0, 1, 1};
    for (int i = 0; i < 1500; ++i) {
        char name[16];
        (void)std::snprintf(name, sizeof name, "f%05d", i);
        root.children.emplace_back(name);
        Folder& folder = index.folders[std::string("/m/") + name];
        folder.stamp = Stamp{StampTime{2, 3}, 4, 5, static_cast<std::uint64_t>(i)};
        folder.files = {std::string(1000 + i, 'e') + ".mkv", "\xC3\xA9t\xC3\xA9.srt"};
        if (i % 100 == 0) folder.children = {"Season 1"};
    }
    for (auto& [path, folder] : std::map(index.folders)) {
        if (!folder.children.empty() && path != "/m") index.folders[path + "/Season 1"] = Folder{};
    }
    index.folders["/m/f00700"].files.assign(300, std::string(4000, 'x'));  // above 1 MiB on its own
    return index;
}

class LeanStoredIndex : public ::testing::Test {
protected:
    TemporaryFolder home;
    std::string index_path = home.at("library-index.json");
};

TEST_F(LeanStoredIndex, KeepsWhatTheFullLoadFindsWithTheRestInTheFile) {
    const std::string text = compact_text(large_index());
    ASSERT_GT(text.size(), 3u << 20);
    write_file(index_path, text);
    const auto full = load_stored_index(index_path);
    const auto lean = load_lean_stored_index(index_path);
    ASSERT_TRUE(full && lean);
    ASSERT_TRUE(lean->source);
    EXPECT_LT(lean->text().size(), text.size() / 20);
    EXPECT_EQ(lean->table.roots, full->table.roots);
    // The spans of names and members are offsets in the file, which is the
    // full load's text.
    EXPECT_EQ(lean->table.members, full->table.members);
    ASSERT_EQ(lean->table.folders.size(), full->table.folders.size());
    for (std::size_t i = 0; i < full->table.folders.size(); ++i) {
        const StoredFolder& mine = lean->table.folders[i];
        const StoredFolder& theirs = full->table.folders[i];
        EXPECT_EQ(mine.path, theirs.path);
        EXPECT_EQ(mine.stamp, theirs.stamp);
        EXPECT_EQ(mine.file_count, theirs.file_count);
        EXPECT_EQ(mine.files, theirs.files);
        EXPECT_EQ(stored_names(lean->table, lean->text(), mine.children),
                  stored_names(full->table, full->text(), theirs.children));
    }
}

// What a scan tells whoever watches it, in order.
class RecordedScan final : public ScanObserver {
public:
    void start(const StoredFolder*, std::size_t, std::size_t) override { told.push_back("start"); }
    void scanned(const StoredFolder& record, std::string_view children) override {
        told.push_back(std::string(record.path) + " " + std::string(children));
    }
    void abandon() override { told.push_back("abandon"); }
    void hold(std::shared_ptr<const StoredIndex>) override { told.push_back("hold"); }
    std::vector<std::string> told;
};

// Scanned in pieces from guessed starts, the lean load gives the table of
// the scan in order and tells its watcher the same, wherever the pieces'
// edges fall, also with names that look like the end of a member.
TEST_F(LeanStoredIndex, InPiecesIsTheScanInOrder) {
    LibraryIndex index = large_index();
    index.folders["/m/f00010"].files = {"]},", "a]},b", "ends in ]},", "]}]},,]},"};
    index.folders["/m/f00011"].children = {"]},"};
    index.folders["/m/f00011/]},"] = Folder{};
    write_file(index_path, compact_text(index));
    RecordedScan in_order;
    const auto expected = load_lean_stored_index(index_path, &in_order, 1);
    ASSERT_TRUE(expected);
    for (const std::size_t pieces : {2, 3, 5, 8, 13, 40, 333}) {
        SCOPED_TRACE("pieces " + std::to_string(pieces));
        RecordedScan watched;
        const auto lean = load_lean_stored_index(index_path, &watched, pieces);
        ASSERT_TRUE(lean);
        EXPECT_EQ(lean->table, expected->table);
        EXPECT_EQ(lean->text(), expected->text());
        EXPECT_EQ(watched.told, in_order.told);
    }
}

TEST_F(LeanStoredIndex, RefusesWhatTheCompactScanRefuses) {
    const std::string text = compact_text(large_index());
    for (const std::string& damaged : {text.substr(0, text.size() - 1), text.substr(0, text.size() / 2),
                                       std::string(text).replace(text.size() * 3 / 4, 1, "\x01"), text + " x",
                                       " " + text.substr(0, 1) + " " + text.substr(1)}) {
        write_file(index_path, damaged);
        EXPECT_FALSE(load_lean_stored_index(index_path, nullptr, 1));
        EXPECT_FALSE(load_lean_stored_index(index_path, nullptr, 9));
    }
    write_file(index_path, text + "\n");
    EXPECT_TRUE(load_lean_stored_index(index_path));
    ::unlink(index_path.c_str());
    EXPECT_FALSE(load_lean_stored_index(index_path));
}

// The folder members come out as from the full load, unchanged ones copied
// from the file, which must still be as it was scanned; once it is not, the
// writer fails.
TEST_F(LeanStoredIndex, CopiesFromTheFileOnlyWhileItIsUnchanged) {
    write_file(index_path, compact_text(large_index()));
    const auto rewrite = [](const StoredIndex& stored) {
        std::string out;
        JsonWriter writer(out);
        writer.begin_object();
        {
            FolderMemberWriter members(writer, &stored);
            for (const StoredFolder& folder : stored.table.folders) {
                if (folder.path != "/m/f00003") members.write_stored(folder.path, folder, folder.stamp);
            }
            // Written on their own: under another path, with another stamp.
            const StoredFolder& large = *stored.find("/m/f00700");
            members.write_stored(std::string(large.path) + "/again", large, Stamp{});
            members.finish();
        }
        writer.end_object();
        return std::make_pair(out, writer.error());
    };
    const auto lean = load_lean_stored_index(index_path);
    const auto full = load_stored_index(index_path);
    ASSERT_TRUE(lean && full);
    const auto [copied, error] = rewrite(*lean);
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(copied, rewrite(*full).first);

    // Changed in place after the scan: the source holds the same file open.
    std::FILE* file = std::fopen(index_path.c_str(), "a");
    ASSERT_NE(file, nullptr);
    EXPECT_GE(std::fputs(" ", file), 0);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(rewrite(*lean).second, "the index file changed while it was being refreshed");
}

}  // namespace
}  // namespace cinderwick
