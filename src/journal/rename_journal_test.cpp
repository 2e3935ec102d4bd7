/*
 * Checks the text form of a rename journal by rendering a journal, parsing the text back and
 * comparing the two. Each test starts from the same two-entry journal and adds an optional part to
 * it: a show name, a finish time or link records. The text is line based, with header lines, one
 * line per rename and an end line, after which finish and link records can be appended. The last
 * test damages good text in several ways and expects an exact fault for each.
 */
#include "journal/rename_journal.h"

#include <gtest/gtest.h>

namespace cinderwick {
namespace {

// Leaves the show name, finish time and links unset, so that each test can add just the part it is
// about.
RenameJournal sample() {
    RenameJournal journal;
    journal.id = "0f8e2c1a-6b8d-4c1e-9a7b-3d2f1e0c9b8a";
    journal.started_ms = 1'781'000'000'123;
    journal.folder = "/media/TV/The Show";
    // Names are bytes: spaces, "%", a line feed, bytes that are not UTF-8.
    journal.entries.push_back(
        {"/media/TV/The Show/a 100%.mkv", "/media/TV/The Show/Show S01E01.mkv", std::nullopt, 2049, 1234567, 42});
    // Covers what the first entry does not: an intermediate path that is present, and a size of
    // zero.
    journal.entries.push_back({std::string("/media/TV/The Show/b\n\xff\xfe.mkv"), "/media/TV/The Show/B.mkv",
                               "/media/TV/The Show/.cinderwick-x.tmp", 2049, 7, 0});
    return journal;
}

TEST(RenameJournal, RoundTripsEveryByteOfEveryName) {
    const RenameJournal journal = sample();
    const std::string text = render_journal(journal);
    EXPECT_EQ(text.find('\xff'), std::string::npos);
    // Spaces separate the fields, so a space inside a name becomes %20, and the percent sign
    // itself becomes %25 to stay reversible.
    EXPECT_NE(text.find("rename 2049 1234567 42 /media/TV/The%20Show/a%20100%25.mkv "), std::string::npos) << text;
    const auto parsed = parse_journal(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->id, journal.id);
    EXPECT_EQ(parsed->started_ms, journal.started_ms);
    EXPECT_EQ(parsed->folder, journal.folder);
    // A wrong count ends the test here, before the loop indexes the entries.
    ASSERT_EQ(parsed->entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(parsed->entries[i].source, journal.entries[i].source);
        EXPECT_EQ(parsed->entries[i].destination, journal.entries[i].destination);
        EXPECT_EQ(parsed->entries[i].intermediate, journal.entries[i].intermediate);
        EXPECT_EQ(parsed->entries[i].device, journal.entries[i].device);
        EXPECT_EQ(parsed->entries[i].inode, journal.entries[i].inode);
        EXPECT_EQ(parsed->entries[i].size, journal.entries[i].size);
    }
}

TEST(RenameJournal, KeepsTheShowNameAndReadsJournalsWithoutOne) {
    RenameJournal journal = sample();
    const auto without = parse_journal(render_journal(journal));
    ASSERT_TRUE(without.has_value()) << without.error();
    EXPECT_EQ(without->show, std::nullopt);
    journal.show = "Law & Order: 100% \xff";
    const std::string text = render_journal(journal);
    // The show line comes directly before the first rename, and "&" and ":" stay unescaped.
    EXPECT_NE(text.find("\nshow Law%20&%20Order:%20100%25%20%FF\nrename "), std::string::npos) << text;
    const auto parsed = parse_journal(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->show, journal.show);
    EXPECT_EQ(parsed->entries.size(), 2u);
    // A show name is no rename: a journal without renames keeps it too.
    journal.entries.clear();
    EXPECT_EQ(parse_journal(render_journal(journal))->show, journal.show);
}

TEST(RenameJournal, KeepsTheFinishRecordAndIgnoresAPartOfOne) {
    RenameJournal journal = sample();
    const std::string running = render_journal(journal);
    // As written before the renames, and by the previous version.
    EXPECT_EQ(parse_journal(running)->finished_ns, std::nullopt);
    journal.finished_ns = 1'781'000'000'123'456'789;
    const std::string finished = render_journal(journal);
    // Finishing changes none of the earlier bytes, so the record can be appended to a journal
    // already on disk.
    EXPECT_EQ(finished, running + render_finish(*journal.finished_ns));
    EXPECT_EQ(finished.substr(running.size()), "finished 1781000000123456789\n");
    EXPECT_EQ(parse_journal(finished)->finished_ns, journal.finished_ns);
    // A power loss in the middle of the appended line.
    const auto cut = parse_journal(finished.substr(0, running.size() + 12));
    // The 12 bytes kept are "finished 178", which would read as a valid number; the missing line
    // feed marks the record as incomplete, so no wrong time is reported.
    ASSERT_TRUE(cut.has_value()) << cut.error();
    EXPECT_EQ(cut->finished_ns, std::nullopt);
    EXPECT_EQ(cut->entries.size(), 2u);
}

TEST(RenameJournal, KeepsLinkRecordsBeforeAndAfterTheFinishRecord) {
    RenameJournal journal = sample();
    const LinkRecord batch{2049, 1234567, 1, "/media/TV/The Show/a 100%.mkv", "/media/TV/The Show/Show S01E01.mkv"};
    const LinkRecord undo{2049, 1234567, 1, batch.to, batch.from};
    EXPECT_EQ(render_link(batch),
              "link 2049 1234567 1 /media/TV/The%20Show/a%20100%25.mkv /media/TV/The%20Show/Show%20S01E01.mkv\n");
    // As the file grows: the batch's link, its finish, the undo's link, a
    // power loss in the middle of another.
    const std::string text =
        render_journal(journal) + render_link(batch) + render_finish(7) + render_link(undo) + "link 2049 12";
    const auto parsed = parse_journal(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Links come back in file order from both sides of the finish record, and the unterminated
    // third one is dropped without a fault.
    EXPECT_EQ(parsed->links, (std::vector<LinkRecord>{batch, undo}));
    EXPECT_EQ(parsed->finished_ns, 7u);
    journal.links = {batch, undo};
    EXPECT_EQ(parse_journal(render_journal(journal))->links, journal.links);
}

TEST(RenameJournal, RefusesAnythingButAWholeJournal) {
    const std::string good = render_journal(sample());
    const std::size_t second_rename = good.rfind("rename ");
    // A missing line feed is a fault up to and including the end line. After it, a complete but
    // malformed line is refused, as is a second finish record. Replacement lengths match the
    // searched text, so "%25 .mkv" adds just a raw space, which splits the path into an extra
    // field.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "unknown format"},
        {"cinderwick rename journal 2\n", "unknown format"},
        {good.substr(0, good.size() - 1), "cut short"},
        {good.substr(0, second_rename), "cut short"},
        {good.substr(0, second_rename) + "end 2\n", "line 6: wrong number of renames"},
        {std::string(good).replace(good.find(" 1234567 "), 9, " 12x4567 "), "line 5: bad number"},
        {std::string(good).replace(good.find("%20100"), 3, "%2G"), "line 5: bad path"},
        {std::string(good).replace(good.find("%25.mkv"), 7, "%25 .mkv"), "line 5: not a rename"},
        {std::string(good).replace(good.find("started "), 8, "begun "), "line 3: no start time"},
        {good + "finished 12x\n", "line 8: bad number"},
        {good + "finished 12\nfinished 13\n", "line 9: not a record after the end"},
        {good + "link 1 2 1 /a\n", "line 8: not a record after the end"},
        {good + "more\n", "line 8: not a record after the end"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_journal(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        // The whole message is compared, so changing a fault's wording or its line number breaks
        // this test.
        EXPECT_EQ(parsed.error(), c.reason) << c.text;
    }
}

}  // namespace
}  // namespace cinderwick
