/*
 * Checks that packing a Folder loses nothing: it unpacks to an equal Folder, writes the same JSON,
 * and compares equal when built from views instead of strings.
 */
#include "library_index/store/packed_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cinderwick {
namespace {

std::string written(const auto& listing) {
    std::string text;
    JsonWriter writer(text);
    write_record(writer, listing);
    EXPECT_FALSE(writer.error().has_value());
    return text;
}

TEST(PackedListing, HoldsTheNamesInOrderAndWritesTheSameRecord) {
    const Stamp stamp{StampTime{1'700'000'000, 5}, 4096, 3, 7};
    const std::string long_name(300, 'x');
    // Covers a listing without names, a stamp without a time, one without files, and names that
    // need JSON escaping. The 300-byte name pushes an end offset past what one byte can hold.
    const std::vector<Folder> cases{
        Folder{stamp, {}, {}},
        Folder{Stamp{std::nullopt, 0, 1, 2}, {"E1.mkv"}, {}},
        Folder{stamp, {}, {"Season 1", "Season 2"}},
        Folder{stamp, {"Episode \"1\".mkv", "b\\c.mkv", "caf\xC3\xA9.mkv", long_name}, {"A", "b folder"}},
    };
    for (const Folder& folder : cases) {
        const PackedListing packed(folder);
        EXPECT_EQ(packed.unpacked(), folder);
        EXPECT_EQ(packed.files().size(), folder.files.size());
        EXPECT_EQ(packed.children().size(), folder.children.size());
        EXPECT_EQ(written(packed), written(folder));

        const std::vector<std::string_view> files(folder.files.begin(), folder.files.end());
        const std::vector<std::string_view> children(folder.children.begin(), folder.children.end());
        EXPECT_EQ(PackedListing(folder.stamp, files, children), packed);
    }
    // Both pack to identical bytes, one offset and "a", so only the file count tells them apart.
    EXPECT_NE(PackedListing(Folder{stamp, {"a"}, {}}), PackedListing(Folder{stamp, {}, {"a"}}));
}

}  // namespace
}  // namespace cinderwick
