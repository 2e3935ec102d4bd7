/*
 * Checks the stored JSON form of the index records from both sides: the exact text the writers
 * give, and the texts the parsers take or refuse. Sample records go through compact_text, and the
 * result is compared with literal JSON or parsed again and compared with the record. Two
 * parameterised suites feed broken texts to the status and index parsers and expect no value from
 * them. Another test leaves JSON aside and holds the path comparison against a plain reference on
 * random paths.
 */
#include "library_index/store/index_records.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/compact_text.h"

namespace cinderwick {
namespace {

using testing::compact_text;

// The values sit at the edges: the largest nanoseconds, a device number that needs all 64 bits,
// and names whose quotes and backslash must be escaped. Only the inode varies.
Folder sample_folder(std::uint64_t inode) {
    return Folder{Stamp{StampTime{1'700'000'000, 999'999'999}, 4096, UINT64_MAX, inode},
                  {"Episode \"1\".mkv", "b\\c.mkv"},
                  {"Season 1"}};
}

// The second folder is the opposite of the first: no time, zero length and empty lists. The second
// root ends in a two-byte UTF-8 letter, which has to come out as the same bytes.
LibraryIndex sample_index() {
    LibraryIndex index;
    index.roots = {"/media/tv", "/media/\xC3\xA9"};
    index.folders.emplace("/media/tv", sample_folder(7));
    index.folders.emplace("/media/tv/Season 1", Folder{Stamp{std::nullopt, 0, 1, 2}, {}, {}});
    return index;
}

TEST(IndexRecords, CompactFormInDeclaredKeyOrder) {
    // The raw literals are interrupted for the two UTF-8 bytes because escapes such as \xC3 are
    // not interpreted inside R"(...)".
    EXPECT_EQ(compact_text(sample_index()),
              R"({"version":1,"roots":["/media/tv","/media/)"
              "\xC3\xA9"
              R"("],"folders":{"/media/tv":{"stamp":{"modified":[1700000000,999999999],"length":4096,)"
              R"("device":18446744073709551615,"inode":7},"files":["Episode \"1\".mkv","b\\c.mkv"],)"
              R"("children":["Season 1"]},"/media/tv/Season 1":{"stamp":{"modified":null,"length":0,"device":1,)"
              R"("inode":2},"files":[],"children":[]}}})");

    // The pending paths are out of path order on purpose, b before a, so a writer that sorted them
    // would fail here.
    const Preparation preparation{sample_index(), {"/media/tv/b", "/media/tv/a"}, IndexProgress{10, 2, 1}};
    const std::string preparation_text = compact_text(preparation);
    // Only the two ends are compared, as the full text of the same index is checked above.
    EXPECT_EQ(preparation_text.substr(0, 24), R"({"index":{"version":1,"r)");
    EXPECT_TRUE(preparation_text.ends_with(
        R"(},"pending":["/media/tv/b","/media/tv/a"],"counts":{"files":10,"folders":2,"refreshed":1}})"));

    EXPECT_EQ(compact_text(SavedStatus{{"/a"}, true, 5, 3, std::nullopt}),
              R"({"roots":["/a"],"ready":true,"files":5,"folders":3})");
    EXPECT_EQ(compact_text(SavedStatus{{}, false, 0, 0, "It \"failed\"."}),
              R"({"roots":[],"ready":false,"files":0,"folders":0,"error":"It \"failed\"."})");
}

TEST(IndexRecords, RoundTrips) {
    const LibraryIndex index = sample_index();
    EXPECT_EQ(parse_library_index(compact_text(index)), index);

    // The largest 64-bit count must survive the trip without being rounded or refused.
    const Preparation preparation{index, {"/media/tv/x"}, IndexProgress{UINT64_MAX, 3, 0}};
    EXPECT_EQ(parse_preparation(compact_text(preparation)), preparation);

    for (const SavedStatus& status : {SavedStatus{{"/a", "/b"}, true, 9, 8, std::nullopt},
                                      SavedStatus{{}, false, 1, 2, "Could not read media folder /x."}}) {
        EXPECT_EQ(parse_saved_status(compact_text(status)), status);
    }
}

TEST(IndexRecords, FoldersAreKeptInComponentOrder) {
    // Byte order would put "/m/a-b" before "/m/a/b" ('-' < '/').
    LibraryIndex index;
    // The paths go in exactly opposite to the expected order, so the order of insertion cannot
    // make the test pass.
    for (const char* path : {"/m/a-b", "/m/a/b", "/m/a", "/m"}) index.folders.emplace(path, Folder{});
    const std::string text = compact_text(index);
    // The closing quote is part of the searched text; without it "/m/a would also match the start
    // of "/m/a/b".
    EXPECT_LT(text.find("\"/m\""), text.find("\"/m/a\""));
    EXPECT_LT(text.find("\"/m/a\""), text.find("\"/m/a/b\""));
    EXPECT_LT(text.find("\"/m/a/b\""), text.find("\"/m/a-b\""));

    // Read back from any order; a repeated path keeps its last listing.
    auto read = parse_library_index(
        R"({"version":1,"roots":[],"folders":{"/m/a-b":{"stamp":{"length":1,"device":0,"inode":0},"files":[],)"
        R"("children":[]},"/m/a":{"stamp":{"length":2,"device":0,"inode":0},"files":[],"children":[]},)"
        R"("/m/a-b":{"stamp":{"length":3,"device":0,"inode":0},"files":[],"children":[]}}})");
    // The lines below dereference the result, so a failed parse has to end the test here.
    ASSERT_TRUE(read.has_value()) << read.error().text();
    // Three members were given, but "/m/a-b" occurs twice, with lengths 1 and 3. Two folders
    // remain, and the later length, 3, is the one kept.
    ASSERT_EQ(read->folders.size(), 2u);
    EXPECT_EQ(read->folders.begin()->first, "/m/a");
    EXPECT_EQ(read->folders.at("/m/a-b").stamp.length, 3u);
    EXPECT_FALSE(read->folders.at("/m/a").stamp.modified.has_value());  // absent "modified" is null
}

TEST(IndexRecords, PathOrderAgreesWithPathComponents) {
    // The map's comparator walks components without allocating; it must
    // order exactly as the component lists do.
    const auto reference = [](std::string_view a, std::string_view b) {
        const PathComponents left = path_components(a), right = path_components(b);
        // An absolute path sorts before a relative one, whatever their names are.
        if (left.absolute != right.absolute) return left.absolute ? -1 : 1;
        if (left.names < right.names) return -1;
        return left.names == right.names ? 0 : 1;
    };
    // The fixed seed makes every run draw the same paths, so a failing pair can be reproduced.
    std::mt19937 random(7);
    // With so few characters, repeated slashes, dots and shared beginnings come up often. Both '-'
    // and '.' are below '/' in byte order, which is where comparing bytes and comparing components
    // disagree.
    const std::string alphabet = "/.a-b";
    const auto make = [&] {
        std::string path;
        // Gives 0 to 8 characters, so the empty path is drawn too.
        const std::size_t length = random() % 9;
        for (std::size_t i = 0; i < length; ++i) path += alphabet[random() % alphabet.size()];
        return path;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string a = make(), b = make();
        // Compares the values and not just their signs, so compare_paths has to return exactly -1,
        // 0 or 1.
        ASSERT_EQ(compare_paths(a, b), reference(a, b)) << '"' << a << "\" vs \"" << b << '"';
    }
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique within its suite.
struct RejectedRecord {
    const char* name;
    const char* text;
};

class StatusReading : public ::testing::TestWithParam<RejectedRecord> {};

TEST_P(StatusReading, RejectsBrokenRecords) { EXPECT_FALSE(parse_saved_status(GetParam().text).has_value()); }

// Each text departs from a valid status in one respect, so that a refusal points to one rule; the
// empty text is the exception.
INSTANTIATE_TEST_SUITE_P(
    Rules, StatusReading,
    ::testing::Values(RejectedRecord{"missing_roots", R"({"ready":true,"files":1,"folders":1})"},
                      RejectedRecord{"missing_ready", R"({"roots":[],"files":1,"folders":1})"},
                      RejectedRecord{"missing_files", R"({"roots":[],"ready":true,"folders":1})"},
                      RejectedRecord{"missing_folders", R"({"roots":[],"ready":true,"files":1})"},
                      RejectedRecord{"duplicate_ready",
                                     R"({"roots":[],"ready":true,"ready":true,"files":1,"folders":1})"},
                      RejectedRecord{"duplicate_error",
                                     R"({"roots":[],"ready":false,"files":1,"folders":1,"error":"a","error":"b"})"},
                      RejectedRecord{"negative_count", R"({"roots":[],"ready":true,"files":-1,"folders":1})"},
                      RejectedRecord{"fraction", R"({"roots":[],"ready":true,"files":1.5,"folders":1})"},
                      RejectedRecord{"root_not_text", R"({"roots":[1],"ready":true,"files":1,"folders":1})"},
                      RejectedRecord{"trailing_text", R"({"roots":[],"ready":true,"files":1,"folders":1}x)"},
                      RejectedRecord{"truncated", R"({"roots":[],"ready":true,"files":1,"fold)"},
                      RejectedRecord{"empty", ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Covers what a reader must tolerate: an unknown key with a nested value, whitespace on both sides
// of the record, and a null "error", which reads as none.
TEST(IndexRecords, StatusOptionalsAndUnknownKeys) {
    auto status = parse_saved_status(
        " {\"new\":{\"a\":[1]},\"roots\":[\"/a\"],\"ready\":false,\"files\":1,"
        "\"folders\":2,\"error\":null}\n\t");
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_EQ(*status, (SavedStatus{{"/a"}, false, 1, 2, std::nullopt}));
}

// A fixture of its own keeps these texts apart from the status texts, since an instantiation runs
// every TEST_P of its fixture.
class IndexReading : public ::testing::TestWithParam<RejectedRecord> {};

TEST_P(IndexReading, RejectsBrokenRecords) { EXPECT_FALSE(parse_library_index(GetParam().text).has_value()); }

// Puts a stamp into an otherwise valid index with one folder. It relies on adjacent literals being
// joined at compile time, so the argument must itself be a string literal; the result can then be
// held as a plain pointer.
#define FOLDER(stamp) R"({"version":1,"roots":[],"folders":{"/a":{"stamp":)" stamp R"(,"files":[],"children":[]}}})"

// 4294967296 is 2^32, one more than a 32-bit field can hold, and is tried for both the version and
// the nanoseconds. The last case uses an ordinary literal because it needs the byte 0xFF, which
// never occurs in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Rules, IndexReading,
    ::testing::Values(
        RejectedRecord{"missing_version", R"({"roots":[],"folders":{}})"},
        RejectedRecord{"version_above_u32", R"({"version":4294967296,"roots":[],"folders":{}})"},
        RejectedRecord{"missing_folders", R"({"version":1,"roots":[]})"},
        RejectedRecord{"folders_as_array", R"({"version":1,"roots":[],"folders":[]})"},
        RejectedRecord{"missing_files", R"({"version":1,"roots":[],"folders":{"/a":{"stamp":{"length":1,)"
                                        R"("device":1,"inode":1},"children":[]}}})"},
        RejectedRecord{"missing_stamp_inode", FOLDER(R"({"length":1,"device":1})")},
        RejectedRecord{"modified_one_element", FOLDER(R"({"modified":[1],"length":1,"device":1,"inode":1})")},
        RejectedRecord{"modified_three_elements", FOLDER(R"({"modified":[1,2,3],"length":1,"device":1,"inode":1})")},
        RejectedRecord{"nanoseconds_above_u32",
                       FOLDER(R"({"modified":[1,4294967296],"length":1,"device":1,"inode":1})")},
        RejectedRecord{"modified_as_number", FOLDER(R"({"modified":5,"length":1,"device":1,"inode":1})")},
        RejectedRecord{"duplicate_length", FOLDER(R"({"length":1,"length":1,"device":1,"inode":1})")},
        RejectedRecord{"name_not_text", R"({"version":1,"roots":[],"folders":{"/a":{"stamp":{"length":1,)"
                                        R"("device":1,"inode":1},"files":[null],"children":[]}}})"},
        RejectedRecord{"invalid_utf8_name", "{\"version\":1,\"roots\":[\"/\xFF\"],\"folders\":{}}"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(IndexRecords, PreparationNeedsEveryPart) {
    const std::string index = R"("index":{"version":1,"roots":[],"folders":{}})";
    const std::string pending = R"("pending":[])";
    const std::string counts = R"("counts":{"files":0,"folders":0,"refreshed":0})";
    // The complete record must pass first; this shows that the three parts are valid, so each
    // refusal below comes from the key left out.
    EXPECT_TRUE(parse_preparation("{" + index + "," + pending + "," + counts + "}").has_value());
    EXPECT_FALSE(parse_preparation("{" + pending + "," + counts + "}").has_value());
    EXPECT_FALSE(parse_preparation("{" + index + "," + counts + "}").has_value());
    EXPECT_FALSE(parse_preparation("{" + index + "," + pending + "}").has_value());
    // All three parts are present here, but the counts lack "refreshed": nested records need their
    // keys as well.
    EXPECT_FALSE(parse_preparation(R"({"index":{"version":1,"roots":[],"folders":{}},"pending":[],)"
                                   R"("counts":{"files":0,"folders":0}})")
                     .has_value());
}

}  // namespace
}  // namespace cinderwick
