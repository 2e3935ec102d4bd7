/*
 * Checks the in-memory index table in two ways: texts go straight to the readers, and an index
 * file on disk is prepared, altered and written again. The scan tests take the compact text of one
 * hand-made index and compare the fast scan, the general reader and parse_library_index on it, on
 * other spellings and on damaged copies. The rewrite tests share a fixture whose SetUp writes a
 * fresh index for a small library; each then changes a folder or the file and compares the bytes
 * on disk with the compact text of the expected record.
 */
#include "library_index/store/stored_index.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "library_index/preparation/index_preparation.h"
#include "library_index/preparation/listing_invalidation.h"
#include "library_index/store/index_files.h"
#include "library_index_prepare/synthetic_library.h"
#include "support/compact_text.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::compact_text;
using testing::make_folders;
using testing::make_library;
using testing::read_file;
using testing::TemporaryFolder;
using testing::write_file;

// Names that exercise the scan: long ones (several 16-byte steps), non-ASCII
// ones, a separator (also early in a long name), an empty list and a stamp
// without time.
LibraryIndex sample_index() {
    LibraryIndex index;
    // Roots stay in the order given here, whereas the records sort by path: Films comes before TV,
    // so the Films record is folders[0] in the table and Show is folders[2].
    index.roots = {"/media/TV", "/media/Films \xC3\xA9t\xC3\xA9"};
    // Stamp takes the modification time, then length, device and inode. The damage cases below
    // search for 1700000000, 999999999, 4096 and "inode":12 from this record, so changing these
    // numbers breaks them.
    index.folders["/media/TV"] = Folder{Stamp{StampTime{1'700'000'000, 999'999'999}, 4096, 2049, 12}, {}, {"Show"}};
    index.folders["/media/TV/Show"] =
        Folder{Stamp{std::nullopt, 0, UINT64_MAX, 13}, {"tvshow.nfo", "trailing/"}, {"Season 01", "Extras"}};
    // Two damage cases cut into this list: the three-byte character that starts the second name
    // loses its last byte, and the closing "x" becomes a lone 0xFF.
    index.folders["/media/TV/Show/Season 01"] = Folder{
        Stamp{StampTime{0, 0}, 1, 2, 3},
        {"A very long episode title that runs past sixteen bytes - S01E01.mkv", "\xE6\x97\xA5\xE6\x9C\xAC.srt", "x"},
        {}};
    // The separator after "Behind" is byte 6 and the accent takes bytes 0 and 1, so both fall
    // within the first 16-byte step of names that go on for more than two.
    index.folders["/media/TV/Show/Extras"] = Folder{Stamp{StampTime{7, 8}, 9, 10, 11},
                                                    {"Behind/the scenes of a feature that runs past two steps.mkv",
                                                     "\xC3\xA9 an accent early in a name that runs past two steps.srt"},
                                                    {}};
    index.folders["/media/Films \xC3\xA9t\xC3\xA9"] = Folder{Stamp{StampTime{5, 6}, 7, 8, 9}, {"a/b"}, {}};
    return index;
}

TEST(StoredIndexScan, CompactFormIsScannedFastAndMatchesTheGeneralReader) {
    const LibraryIndex index = sample_index();
    const std::string text = compact_text(index);
    const auto fast = scan_compact_index(text);
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(fast->canonical);
    auto general = read_index_table(text);
    ASSERT_TRUE(general.has_value()) << general.error().text();
    EXPECT_FALSE(general->canonical);
    // Equality includes the canonical flag, which only the fast scan sets, so it is set by hand to
    // compare the rest: version, roots and the folder records with their spans. The `members`
    // spans take no part in the comparison.
    general->canonical = true;
    EXPECT_EQ(*fast, *general);

    EXPECT_EQ(materialise_folders(*fast, text), index.folders);
    const StoredFolder& show = fast->folders[2];
    ASSERT_EQ(show.path, "/media/TV/Show");
    EXPECT_EQ(show.file_count, 2u);
    EXPECT_TRUE(show.single_component_names);               // "trailing/" is one component
    EXPECT_FALSE(fast->folders[0].single_component_names);  // "a/b" is two
    ASSERT_EQ(fast->folders[3].path, "/media/TV/Show/Extras");
    EXPECT_FALSE(fast->folders[3].single_component_names);  // the separator lies in the first step
    // The span takes in both brackets, so the text cut out is a JSON array by itself, in stored
    // order and not sorted: "Season 01" stands before "Extras".
    EXPECT_EQ(text.substr(show.children.offset, show.children.length), R"(["Season 01","Extras"])");
}

// The fast scan gives up on anything but the writer's own form; the general
// reader accepts it exactly as before, with the same content.
TEST(StoredIndexScan, OtherSpellingsAreReadByTheGeneralReader) {
    // Several departures at once: spaces, keys in another order, /m/b before its parent /m, two
    // kinds of escape, and unknown keys both at the top and inside a stamp, there with a nested
    // value. The stamp of /m/b has no "modified" key, which is read as no time.
    const std::string hand = R"( { "folders" : { "/m/b" : { "children":[ ], "files" : [ "x\u00e9.mkv", "y\/z" ],
        "stamp":{"inode":3,"device":2,"length":1,"extra":[1,{"a":null}]}},
        "/m" : {"stamp":{"modified":[1,2],"length":0,"device":0,"inode":0},"files":[],"children":["b"]} },
        "roots" : ["/m"], "version" : 1, "unknown" : true } )";
    EXPECT_FALSE(scan_compact_index(hand).has_value());
    const auto table = parse_index_table(hand);
    ASSERT_TRUE(table.has_value()) << table.error().text();
    EXPECT_FALSE(table->canonical);
    LibraryIndex expected;
    expected.roots = {"/m"};
    expected.folders["/m"] = Folder{Stamp{StampTime{1, 2}, 0, 0, 0}, {}, {"b"}};
    expected.folders["/m/b"] = Folder{Stamp{std::nullopt, 1, 2, 3}, {"x\xC3\xA9.mkv", "y/z"}, {}};
    EXPECT_EQ(materialise_folders(*table, hand), expected.folders);
    EXPECT_EQ(parse_library_index(hand), expected);

    // A path stored twice keeps its first spelling and its last listing.
    const std::string twice =
        R"({"version":1,"roots":[],"folders":{"/m//b":{"stamp":{"length":0,"device":0,"inode":0},"files":["1"],)"
        R"("children":[]},"/m/b":{"stamp":{"length":0,"device":0,"inode":0},"files":["2"],"children":[]}}})";
    // /m//b and /m/b have the same components, so they are one key of the map. The second listing
    // replaces files ["1"] with ["2"], while the key inserted first stays.
    EXPECT_FALSE(scan_compact_index(twice).has_value());
    const auto settled = parse_library_index(twice);
    ASSERT_TRUE(settled.has_value());
    ASSERT_EQ(settled->folders.size(), 1u);
    EXPECT_EQ(settled->folders.begin()->first, "/m//b");
    EXPECT_EQ(settled->folders.begin()->second.files, std::vector<std::string>{"2"});
}

// One edit to the sample text: the first occurrence of `from` becomes `to`, and `what` supplies
// the name of the test case.
struct Damage {
    const char* what;
    std::string from;
    std::string to;
};

class DamagedIndex : public ::testing::TestWithParam<Damage> {};

// Each damage is made once in a written index: the file is refused whole.
TEST_P(DamagedIndex, IsRefused) {
    const std::string text = compact_text(sample_index());
    const Damage& damage = GetParam();
    // The first match is taken, so `from` has to occur first where the damage is meant. The
    // assertion stops a case that no longer matches after the sample changes; replacing at npos
    // would throw.
    const std::size_t at = text.find(damage.from);
    ASSERT_NE(at, std::string::npos) << damage.from;
    std::string damaged = text;
    damaged.replace(at, damage.from.size(), damage.to);
    // A refusal by the fast scan alone means little, as it also gives up on valid text. The
    // general reader behind parse_index_table has to refuse too before the text counts as faulty.
    EXPECT_FALSE(scan_compact_index(damaged).has_value());
    EXPECT_FALSE(parse_index_table(damaged).has_value());
    EXPECT_FALSE(parse_library_index(damaged).has_value());
}

// Two numbers go just past their limits: 4294967296 is 2^32 and 18446744073709551616 is 2^64. The
// missing key case renames "inode" to "other"; unknown keys are accepted, so the fault there is
// the absent inode.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedIndex,
    ::testing::Values(Damage{"invalid UTF-8", "\xE6\x97\xA5", "\xE6\x97"}, Damage{"lone high byte", "x\"]", "\xFF\"]"},
                      Damage{"lone high byte early in a long name", "\xC3\xA9 an accent", "\xFF an accent"},
                      Damage{"control byte", "tvshow", "tv\x01show"}, Damage{"leading zero", "4096", "04096"},
                      Damage{"nanoseconds above u32", "999999999", "4294967296"},
                      Damage{"seconds above u64", "1700000000", "18446744073709551616"},
                      Damage{"fraction", "4096", "4096.0"}, Damage{"negative", ":4096", ":-4096"},
                      Damage{"repeated key", "\"length\":4096", "\"length\":4096,\"length\":4096"},
                      Damage{"missing key", "\"inode\":12", "\"other\":12"},
                      Damage{"string for a list", "\"files\":[]", "\"files\":\"\""},
                      Damage{"trailing comma", "\"Extras\"]", "\"Extras\",]"},
                      Damage{"bad escape", "tvshow", "tv\\qshow"}, Damage{"unterminated", "\"version\"", "\"version"}),
    [](const ::testing::TestParamInfo<Damage>& param) {
        // A test name may hold only ASCII letters, digits and underscores, so "invalid UTF-8"
        // turns into invalid_UTF_8. Two cases whose names came out equal would clash. The cast
        // keeps std::isalnum within its defined range for bytes above 127.
        std::string name;
        for (const char c : std::string(param.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(StoredIndexScan, EveryTruncationIsRefusedAndOnlyWhiteSpaceMayFollow) {
    const std::string text = compact_text(sample_index());
    // The loop stops one byte short of the full text, so no prefix tried holds the closing brace
    // of the outer object. Length 0 covers empty input.
    for (std::size_t length = 0; length < text.size(); ++length) {
        EXPECT_FALSE(parse_index_table(text.substr(0, length)).has_value()) << length;
    }
    EXPECT_TRUE(parse_index_table(" \n\t" + text + "\r\n ").has_value());
    EXPECT_FALSE(parse_index_table(text + " x").has_value());
}

// A stored index that the preparation reuses and writes again.
class StoredIndexRewrite : public ::testing::Test {
protected:
    // The first preparation writes the index, and `clean` keeps those bytes as the compact
    // starting point that tests edit or compare with.
    void SetUp() override {
        make_folders(config);
        make_library(tv);
        ASSERT_TRUE(prepare().has_value());
        clean = read_file(index_path);
    }

    std::expected<PreparedIndex, std::string> prepare() {
        PreparationSettings settings;
        return prepare_file_index(index_path, {tv}, settings);
    }

    // Adds a file to one season folder, so that only it is read again.
    void change_one_folder() {
        // The time is set after the write, because adding a file itself moves the folder's
        // modification time; the other way round the chosen time would be lost.
        write_file(season + "/new.mkv", "");
        testing::set_modified(season, testing::kLongAgo + 60);
    }

    // Members are initialised in this order and the paths are built from earlier ones, so `home`
    // must stay first and `season` must follow `tv`.
    TemporaryFolder home;
    std::string config = home.at("config");
    std::string index_path = config + "/library-index.json";
    std::string tv = home.at("media/TV");
    std::string season = tv + "/Show 1/Season 2";
    std::string clean;
};

// Reused listings are copied from the stored bytes; the result is exactly
// what writing the whole record again gives.
TEST_F(StoredIndexRewrite, ChangedFolderRewritesTheFileCanonically) {
    change_one_folder();
    auto prepared = prepare();
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    // One folder read again means the other listings were reused. Without this check a full rescan
    // would pass the byte comparison as well.
    EXPECT_EQ(prepared->counts.refreshed, 1u);
    const std::string written = read_file(index_path);
    EXPECT_EQ(written, compact_text(*prepared->index));
    EXPECT_NE(written.find("\"new.mkv\""), std::string::npos);
}

// An index written by hand with other white-space and key order is reused
// as it stands, and written in the compact form once a folder changes.
TEST_F(StoredIndexRewrite, HandWrittenIndexIsReusedThenRewrittenCanonically) {
    const LibraryIndex stored = *load_library_index(index_path);
    std::string hand = "{\n  \"folders\": {\n";
    for (auto folder = stored.folders.begin(); folder != stored.folders.end(); ++folder) {
        std::string listing;
        JsonWriter writer(listing, /*pretty=*/true);
        write_record(writer, folder->second);
        // The path goes between the quotes unescaped, which works while the fixture's paths hold
        // no character that JSON must escape. The last record gets no comma, since a trailing one
        // is a fault.
        hand +=
            "    \"" + folder->first + "\": " + listing + (std::next(folder) == stored.folders.end() ? "\n" : ",\n");
    }
    hand += "  },\n  \"roots\": [\"" + tv + "\"],\n  \"version\": 1\n}\n";
    write_file(index_path, hand);

    auto unchanged = prepare();
    ASSERT_TRUE(unchanged.has_value()) << unchanged.error();
    EXPECT_EQ(unchanged->counts.refreshed, 0u);
    EXPECT_EQ(*unchanged->index, stored);
    EXPECT_EQ(read_file(index_path), hand);  // nothing changed: not written

    change_one_folder();
    auto changed = prepare();
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ(changed->counts.refreshed, 1u);
    EXPECT_EQ(read_file(index_path), compact_text(*changed->index));
}

// A listing whose bytes differ from the writer's (here an escaped letter) is
// rendered again, not copied, when the file is written.
TEST_F(StoredIndexRewrite, NonCanonicalListingIsRenderedAgain) {
    const std::string extras = "\"Behind the scenes.mkv\"";
    const std::size_t at = clean.find(extras);
    ASSERT_NE(at, std::string::npos);
    std::string escaped = clean;
    escaped.replace(at, extras.size(), "\"\\u0042ehind the scenes.mkv\"");
    write_file(index_path, escaped);

    change_one_folder();
    auto changed = prepare();
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ(changed->counts.refreshed, 1u);
    const std::string written = read_file(index_path);
    EXPECT_EQ(written, compact_text(*changed->index));
    EXPECT_EQ(written.find("\\u0042"), std::string::npos);
    EXPECT_NE(written.find(extras), std::string::npos);
}

TEST_F(StoredIndexRewrite, InvalidationCopiesTheOtherListings) {
    write_file(index_path, "{ " + clean.substr(1));  // not compact: every listing is rendered again
    // The folder is given with a trailing separator and still matches the record stored without
    // one.
    ASSERT_TRUE(invalidate_folder_listings(index_path, {season + "/"}).has_value());
    LibraryIndex expected = *parse_library_index(clean);
    // Only the season's own record is expected to go; the other records, its parent's list of
    // subfolders included, stay as they were.
    expected.folders.erase(season);
    EXPECT_EQ(read_file(index_path), compact_text(expected));

    const std::string without_season = read_file(index_path);
    // The file is compact after the first call, so this time the fast scan accepts it and the
    // remaining name lists can be copied as they stand.
    ASSERT_TRUE(invalidate_folder_listings(index_path, {tv + "/Show 2"}).has_value());
    expected.folders.erase(tv + "/Show 2");
    EXPECT_EQ(read_file(index_path), compact_text(expected));
    // Erasing an absent key would leave the comparison above true, so this shows that Show 2 did
    // have a record to remove.
    EXPECT_NE(read_file(index_path), without_season);
}

}  // namespace
}  // namespace cinderwick
