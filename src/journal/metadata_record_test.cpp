/*
 * Checks the record's text format in both directions, its tolerance of a write cut short, its
 * refusals, and the paths derived from a journal's name. The tests share one sample of three
 * files, rendered once as text and compared again after parsing. Nothing here touches the disk;
 * the strings stand in for the file's contents.
 */
#include "journal/metadata_record.h"

#include <gtest/gtest.h>

namespace cinderwick {
namespace {

// One file of each kind: created, replaced with a copy, and replaced without one. The third path
// holds a byte that is not UTF-8, a space and a percent sign, which must survive the encoding.
std::vector<RecordedMetadataFile> sample_files() {
    return {{"/tv/The Show/Season 1/Show S01E01.nfo", 2049, 77, 120, std::nullopt},
            {"/tv/The Show/tvshow.nfo", 2049, 78, 300, "1"},
            {std::string("/tv/The Show/\xff 100%.nfo"), 2049, 79, 5, std::string(kKeptTooLarge)}};
}

std::string sample_text() {
    std::string text = render_metadata_record_header();
    for (const RecordedMetadataFile& file : sample_files()) text += render_metadata_file(file);
    return text;
}

TEST(MetadataRecord, RoundTripsCreatedAndReplacedFilesAndTheFinish) {
    const std::string text = sample_text();
    // The exact text is pinned as well as the round trip, because records already on disk must
    // stay readable when the renderer and the parser change together.
    EXPECT_EQ(text,
              "cinderwick batch metadata 1\n"
              "created 2049 77 120 /tv/The%20Show/Season%201/Show%20S01E01.nfo\n"
              "replaced 2049 78 300 /tv/The%20Show/tvshow.nfo 1\n"
              "replaced 2049 79 5 /tv/The%20Show/%FF%20100%25.nfo too-large\n");
    const auto parsed = parse_metadata_record(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->files, sample_files());
    EXPECT_EQ(parsed->finished_ns, std::nullopt);
    // The time needs 64 bits; a narrower type anywhere on the way would change its value.
    const auto finished = parse_metadata_record(text + render_metadata_finish(1'781'000'000'123'456'789));
    ASSERT_TRUE(finished.has_value()) << finished.error();
    EXPECT_EQ(finished->finished_ns, 1'781'000'000'123'456'789U);
    EXPECT_EQ(finished->files, sample_files());
}

TEST(MetadataRecord, ALineCutShortIsNoFile) {
    const std::string text = sample_text();
    // Dropping eight bytes takes "o-large" and the line feed, so the last line ends in "to". It
    // still has six fields, yet it must not count as a file, because without its line feed a
    // shortened kept name looks like a whole one.
    const auto cut = parse_metadata_record(text.substr(0, text.size() - 8));
    ASSERT_TRUE(cut.has_value()) << cut.error();
    EXPECT_EQ(cut->files.size(), 2u);
    // One tail inside a keyword, one inside a number, and one finish line without its line feed;
    // each is dropped and the three complete files remain.
    for (const std::string_view rest : {"c", "replaced 2049 7", "finished 1781"}) {
        const auto part = parse_metadata_record(text + std::string(rest));
        ASSERT_TRUE(part.has_value()) << rest << ": " << part.error();
        EXPECT_EQ(part->files, sample_files());
    }
}

struct BadRecord {
    std::string text;
    std::string why;
};

class MetadataRecordRefusal : public ::testing::TestWithParam<BadRecord> {};

TEST_P(MetadataRecordRefusal, NamesTheFirstBadLine) {
    const auto parsed = parse_metadata_record(GetParam().text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Records, MetadataRecordRefusal,
    ::testing::Values(
        BadRecord{"", "unknown format"}, BadRecord{"cinderwick rename journal 1\n", "unknown format"},
        BadRecord{"cinderwick batch metadata 1\ncreated 1 2 /a.nfo\n", "line 2: not a metadata file"},
        BadRecord{"cinderwick batch metadata 1\nreplaced 1 2 3 /a.nfo ../x\n", "line 2: not a metadata file"},
        BadRecord{"cinderwick batch metadata 1\nreplaced 1 2 3 /a.nfo .x\n", "line 2: not a metadata file"},
        BadRecord{"cinderwick batch metadata 1\ncreated 1 2 3 %ZZ\n", "line 2: not a metadata file"},
        BadRecord{"cinderwick batch metadata 1\nfinished 5\ncreated 1 2 3 /a.nfo\n", "line 2: bad finish"},
        BadRecord{"cinderwick batch metadata 1\nfinished x\n", "line 2: bad finish"},
        // Bytes after the last line that no cut-short line could be.
        BadRecord{sample_text() + std::string("\0\xff\x01", 3), "line 5: not a metadata file"},
        BadRecord{sample_text() + "garbage", "line 5: not a metadata file"},
        BadRecord{sample_text() + "finished 5\nfini", "line 6: not a metadata file"}));

TEST(MetadataRecord, LivesBesideTheJournalInTheHistory) {
    const MetadataRecordPlace place = metadata_record_place("/c/rename-history", "00000000001781000000123-abc.journal");
    EXPECT_EQ(place.record, "/c/rename-history/00000000001781000000123-abc.metadata");
    EXPECT_EQ(place.kept_folder, "/c/rename-history/00000000001781000000123-abc.kept");
    // A journal that still carries the incomplete suffix must lead to the same record, so that the
    // record is found under either name.
    EXPECT_EQ(metadata_record_place("/c/rename-history", "00000000001781000000123-abc.incomplete").record,
              place.record);
}

}  // namespace
}  // namespace cinderwick
