/*
 * Checks the lines that confirmation_list() and undo_list() build, and the text cleaning of
 * shown_text() and shown_paragraphs(). The list tests fill a BatchConfirmation or UndoQuestion by
 * hand, build the list, and flatten it with drawn(), so one comparison of strings covers order,
 * grouping, names and notes at once. What drawn() leaves out, the details and the changed parts,
 * is read from the lines by index, which ties those checks to the order of the lines. The paths
 * are plain strings that no test creates on disk. Text outside ASCII is written as UTF-8 byte
 * escapes, so the expected values are exact bytes.
 */
#include "native_ui/confirmation_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace cinderwick {
namespace {

// Each line in a compact form: "# heading", "[folder]", "old -> new", "+ written",
// "+ written — what happens", and a companion "> old -> new" or "> name — why it stays".
std::vector<std::string> drawn(const ConfirmationList& list) {
    // The details and the changed parts are left out here, so a test that depends on them must
    // look at list.lines itself.
    std::vector<std::string> lines;
    for (const ListLine& line : list.lines) {
        // There is no default: a kind without a case would add no string, and the result would no
        // longer have one string for each line of the list.
        switch (line.kind) {
            case ListLineKind::heading:
                lines.push_back("# " + line.text);
                break;
            case ListLineKind::folder:
                lines.push_back("[" + line.text + "]");
                break;
            case ListLineKind::rename:
                lines.push_back(line.text + " -> " + line.new_name);
                break;
            case ListLineKind::write:
                // The dash is added only with a note, so a plain new file reads "+ A.nfo" and an
                // unexpected note makes the comparison fail.
                lines.push_back("+ " + line.text + (line.note.empty() ? "" : " \xe2\x80\x94 " + line.note));
                break;
            case ListLineKind::companion:
                // An empty new_name is what marks a companion that stays. For one that moves, a
                // note would not show up here.
                lines.push_back("> " + line.text +
                                (line.new_name.empty() ? " \xe2\x80\x94 " + line.note : " -> " + line.new_name));
                break;
        }
    }
    return lines;
}

// The last field, the reason, stays empty: a file that is simply created has nothing to explain,
// and its line is expected without a note.
MetadataFileWrite created(std::string folder, std::string name) {
    return {std::move(folder), std::move(name), MetadataFileWrite::Effect::creates, ""};
}

// Puts both names in the same folder, so the rename never moves a file and one folder line can
// stand for both of its paths.
FileRename beside(const std::string& folder, const std::string& from, const std::string& to) {
    return {folder + "/" + from, folder + "/" + to};
}

TEST(ConfirmationList, GroupsRenamesByFolderNamedFromTheFolderHoldingThemAll) {
    BatchConfirmation batch;
    batch.folder_path = "/tv/Show";
    // Season 1 comes up again after Season 2 to show that grouping gathers renames that are not
    // adjacent: c.mkv is expected under the first Season 1 line, not under a second one. Extras is
    // a folder of its own, not part of Season 1.
    batch.renames = {beside("/tv/Show/Season 1", "a.mkv", "Show S01E01.mkv"),
                     beside("/tv/Show/Season 2", "b.mkv", "Show S02E01.mkv"),
                     beside("/tv/Show/Season 1", "c.mkv", "Show S01E02.mkv"),
                     beside("/tv/Show/Season 1/Extras", "d.mkv", "Show S00E01.mkv")};
    EXPECT_EQ(drawn(confirmation_list(batch)),
              (std::vector<std::string>{"# Files to rename", "[Show/Season 1]", "a.mkv -> Show S01E01.mkv",
                                        "c.mkv -> Show S01E02.mkv", "[Show/Season 2]", "b.mkv -> Show S02E01.mkv",
                                        "[Show/Season 1/Extras]", "d.mkv -> Show S00E01.mkv"}));

    // One folder: named as the informative text names it.
    batch.folder_path = "/tv/Show/Season 1";
    // With the batch's folder now Season 1 itself, names start at its last component:
    // "/tv/Show/Season 1/Extras" becomes "Season 1/Extras", where the wider batch above gave
    // "Show/Season 1/Extras".
    batch.renames = {beside("/tv/Show/Season 1", "a.mkv", "A.mkv"),
                     beside("/tv/Show/Season 1/Extras", "b.mkv", "B.mkv")};
    EXPECT_EQ(drawn(confirmation_list(batch)),
              (std::vector<std::string>{"# Files to rename", "[Season 1]", "a.mkv -> A.mkv", "[Season 1/Extras]",
                                        "b.mkv -> B.mkv"}));
}

TEST(ConfirmationList, FoldersAcrossMediaLibrariesAreNamedFromTheirCommonFolder) {
    BatchConfirmation batch;
    // The name starts with the last component of this path, so "/lib/one/Show/Season 1" is
    // expected as "lib/one/Show/Season 1", without the leading slash. Both Show folders stay
    // distinct because the library is part of the name.
    batch.folder_path = "/lib";
    batch.renames = {beside("/lib/one/Show/Season 1", "a.mkv", "A.mkv"), beside("/lib/two/Show", "b.mkv", "B.mkv")};
    batch.writes = {created("/lib/one/Show/Season 1", "A.nfo"), created("/lib/two/Show", "B.nfo")};
    EXPECT_EQ(drawn(confirmation_list(batch)),
              (std::vector<std::string>{"# Files to rename", "[lib/one/Show/Season 1]", "a.mkv -> A.mkv",
                                        "[lib/two/Show]", "b.mkv -> B.mkv", "# Metadata files to write",
                                        "[lib/one/Show/Season 1]", "+ A.nfo", "[lib/two/Show]", "+ B.nfo"}));

    // Libraries with only the root in common: every folder in full.
    batch.folder_path = "/";
    // The root has no last component to start a name with, which is why the full paths with their
    // leading slash are expected.
    batch.renames = {beside("/lib/Show", "a.mkv", "A.mkv"), beside("/media/Show", "b.mkv", "B.mkv")};
    // The writes still name folders from the first half. With them cleared, the expected list also
    // shows that no metadata heading appears when there is nothing under it.
    batch.writes.clear();
    EXPECT_EQ(drawn(confirmation_list(batch)),
              (std::vector<std::string>{"# Files to rename", "[/lib/Show]", "a.mkv -> A.mkv", "[/media/Show]",
                                        "b.mkv -> B.mkv"}));
}

TEST(ConfirmationList, ListsMetadataFilesByFolderAndFoldersOutsideTheBatchInFull) {
    BatchConfirmation batch;
    batch.folder_path = "/tv/Show/Season 1";
    batch.renames = {beside("/tv/Show/Season 1", "a.mkv", "Show S01E01.mkv")};
    // The two files of /tv/Show stand apart to show that writes are gathered by folder as renames
    // are. That folder is the parent of the batch's folder, so it is outside it and named in full,
    // while Season 1 keeps its short name.
    batch.writes = {created("/tv/Show", "tvshow.nfo"), created("/tv/Show/Season 1", "Show S01E01.nfo"),
                    created("/tv/Show", "poster.jpg")};
    EXPECT_EQ(drawn(confirmation_list(batch)),
              (std::vector<std::string>{"# Files to rename", "[Season 1]", "a.mkv -> Show S01E01.mkv",
                                        "# Metadata files to write", "[/tv/Show]", "+ tvshow.nfo", "+ poster.jpg",
                                        "[Season 1]", "+ Show S01E01.nfo"}));
}

// Each video's rename is followed by the files that move with it, their
// changed parts and details as a rename's, and then by those that keep
// their names, with why; a video without any has none.
TEST(ConfirmationList, ListsEachVideosCompanionsUnderItsRenameAndThoseThatStayWithWhy) {
    BatchConfirmation batch;
    batch.folder_path = "/tv/Show/Season 1";
    batch.renames = {beside("/tv/Show/Season 1", "a.mkv", "Show S01E01.mkv"),
                     beside("/tv/Show/Season 1", "b.mkv", "Show S01E02.mkv")};
    // Entries go with the renames by position: the first holds two files that move with a.mkv and
    // one that keeps its name, with the reason; the empty second one belongs to b.mkv and adds no
    // lines.
    batch.companions = {{{beside("/tv/Show/Season 1", "a.en.srt", "Show S01E01.en.srt"),
                          beside("/tv/Show/Season 1", "a-thumb.jpg", "Show S01E01-thumb.jpg")},
                         {{"/tv/Show/Season 1/a.nfo", "its new name Show S01E01.nfo is taken"}}},
                        {}};
    // The reason is empty, so the words "a file with this name exists" in the expected line come
    // from the list code. As nothing is written, the heading for files to write is absent.
    batch.writes = {{"/tv/Show/Season 1", "Show S01E01.nfo", MetadataFileWrite::Effect::keeps, ""}};
    const ConfirmationList list = confirmation_list(batch, "/tv");
    EXPECT_EQ(drawn(list), (std::vector<std::string>{
                               "# Files to rename", "[Season 1]", "a.mkv -> Show S01E01.mkv",
                               "> a.en.srt -> Show S01E01.en.srt", "> a-thumb.jpg -> Show S01E01-thumb.jpg",
                               "> a.nfo \xe2\x80\x94 keeps its name: its new name Show S01E01.nfo is taken",
                               "b.mkv -> Show S01E02.mkv", "# Metadata files not written", "[Season 1]",
                               "+ Show S01E01.nfo \xe2\x80\x94 will not be written: a file with this name exists"}));
    // Index 3 is the first companion, after the heading, the folder and the rename of a.mkv. Index
    // 5, used below, is the one that keeps its name.
    const ListLine& subtitle = list.lines[3];
    // Parts run from a first byte up to, but not including, the last: {0, 1} is the "a" of
    // a.en.srt, and {0, 11} is "Show S01E01", 4 + 1 + 6 bytes. The shared ".en.srt" is in neither.
    EXPECT_EQ(subtitle.changed, (ChangedParts{{0, 1}}));
    EXPECT_EQ(subtitle.new_changed, (ChangedParts{{0, 11}}));
    EXPECT_EQ(subtitle.detail, "In ~/Show/Season 1: a.en.srt becomes Show S01E01.en.srt, with a.mkv");
    EXPECT_EQ(list.lines[5].detail, "In ~/Show/Season 1: a.nfo keeps its name: its new name Show S01E01.nfo is taken");
}

// The list says what happens to each file: replaced files are marked, and
// files the batch will refuse or keep stand apart, with the reason.
TEST(ConfirmationList, MarksReplacedFilesAndListsFilesNotWrittenApart) {
    using Effect = MetadataFileWrite::Effect;
    BatchConfirmation batch;
    batch.folder_path = "/tv/Show";
    batch.renames = {beside("/tv/Show", "a.mkv", "Show S01E01.mkv")};
    // One file for each effect, all in one folder. The first two and the last two land under
    // different headings, so the folder line has to be repeated. The refused name shows that
    // slashes and dots are displayed as given, while its line break turns into a visible picture.
    batch.writes = {{"/tv/Show", "tvshow.nfo", Effect::replaces, ""},
                    {"/tv/Show", "Show S01E01.nfo", Effect::creates, ""},
                    {"/tv/Show", "banner.jpg", Effect::keeps, ""},
                    {"/tv/Show", "../../x\n.sh", Effect::refused, "the artwork filename is not approved"}};
    EXPECT_EQ(
        drawn(confirmation_list(batch)),
        (std::vector<std::string>{
            "# Files to rename", "[Show]", "a.mkv -> Show S01E01.mkv", "# Metadata files to write", "[Show]",
            "+ tvshow.nfo \xe2\x80\x94 replaces the existing file", "+ Show S01E01.nfo", "# Metadata files not written",
            "[Show]", "+ banner.jpg \xe2\x80\x94 will not be written: a file with this name exists",
            "+ ../../x\xe2\x90\x8a.sh \xe2\x80\x94 will not be written: the artwork filename is not approved"}));
}

// The detail of each line: its folder whole, the home folder as "~", and
// what happens there; the names in full even where the line shortens them.
TEST(ConfirmationList, DetailsTellTheWholeFolderAndWhatHappens) {
    using Effect = MetadataFileWrite::Effect;
    BatchConfirmation batch;
    batch.folder_path = "/home/ann/TV/Show";
    batch.renames = {beside("/home/ann/TV/Show/Season 1", "show.s01e01.web.mkv", "Show - S01E01 - Pilot.mkv")};
    // The third file lies outside the home folder, so its folder and detail keep the full path
    // while the others start with "~". The refused file comes second here but last in the list,
    // since files not written have their own heading.
    batch.writes = {{"/home/ann/TV/Show", "tvshow.nfo", Effect::replaces, ""},
                    {"/home/ann/TV/Show", "fanart.jpg", Effect::refused, "the artwork host is not approved"},
                    {"/media/Show", "poster.jpg", Effect::creates, ""}};
    const ConfirmationList list = confirmation_list(batch, "/home/ann");
    // Sized before the copy because transform() writes through details.begin() and does not grow
    // the vector.
    std::vector<std::string> details(list.lines.size());
    std::ranges::transform(list.lines, details.begin(), &ListLine::detail);
    EXPECT_EQ(details, (std::vector<std::string>{
                           "", "~/TV/Show/Season 1",
                           "In ~/TV/Show/Season 1: show.s01e01.web.mkv becomes Show - S01E01 - Pilot.mkv", "",
                           "~/TV/Show", "In ~/TV/Show: tvshow.nfo replaces the existing file", "/media/Show",
                           "In /media/Show: poster.jpg is written", "", "~/TV/Show",
                           "In ~/TV/Show: fanart.jpg will not be written: the artwork host is not approved"}));
    // Where the names differ, word by word, for the window to set apart.
    const ListLine& rename = list.lines[2];
    // Differences of case and separators do not count: "show.s01e01" matches "Show - S01E01",
    // which leaves "web" (bytes 12 to 15) against "Pilot" (16 to 21). ASSERT stops the test here
    // if there is no part, before element 0 is read.
    ASSERT_EQ(rename.changed.size(), 1u);
    EXPECT_EQ(rename.text.substr(rename.changed[0].from, rename.changed[0].to - rename.changed[0].from), "web");
    ASSERT_EQ(rename.new_changed.size(), 1u);
    EXPECT_EQ(rename.new_name.substr(rename.new_changed[0].from, rename.new_changed[0].to - rename.new_changed[0].from),
              "Pilot");
    // A home folder that is only a prefix of the name is no home.
    EXPECT_EQ(confirmation_list(batch, "/home/an").lines[1].detail, "/home/ann/TV/Show/Season 1");
}

TEST(ConfirmationList, NamesAreShownLossilyAndControlsVisibly) {
    BatchConfirmation batch;
    batch.folder_path = "/tv/S\xff";
    // U+202E makes the text after it run right to left, so "vkm.exe" would look like "exe.mkv" on
    // screen. Spelled out as "<U+202E>", it leaves the real ending visible.
    batch.renames = {{"/tv/S\xff/a\nb.mkv",
                      "/tv/S\xff/\xe2\x80\xae"
                      "vkm.exe"}};
    batch.writes = {created("/tv/S\xff", "x\ty.nfo")};
    EXPECT_EQ(drawn(confirmation_list(batch)),
              (std::vector<std::string>{"# Files to rename", "[S\xef\xbf\xbd]",
                                        // Split only to end the hex escape.
                                        "a\xe2\x90\x8a"  // NOLINT(bugprone-suspicious-missing-comma)
                                        "b.mkv -> <U+202E>vkm.exe",
                                        "# Metadata files to write", "[S\xef\xbf\xbd]", "+ x\xe2\x90\x89y.nfo"}));
}

TEST(ConfirmationList, KeepsANameOf255BytesWhole) {
    // 251 letters and the 4 bytes of ".mkv" make 255 bytes, the longest name common file systems
    // allow. A real name must therefore never be shortened in the list.
    const std::string longest = std::string(251, 'x') + ".mkv";
    std::string wide;
    // 85 times 3 bytes is 255 again, but in far fewer characters, so the limit is tried with
    // multibyte text as well.
    for (int i = 0; i < 85; ++i) wide += "\xe2\x86\x92";  // 85 three-byte characters
    BatchConfirmation batch;
    batch.renames = {beside("/tv/Show", longest, wide)};
    const ConfirmationList list = confirmation_list(batch);
    // Heading, folder and rename. The checks below read index 2, so a shorter list has to end the
    // test here.
    ASSERT_EQ(list.lines.size(), 3u);
    EXPECT_EQ(list.lines[2].text, longest);
    EXPECT_EQ(list.lines[2].new_name, wide);
    EXPECT_EQ(list.lines[2].new_name.size(), 255u);
}

TEST(ConfirmationList, HoldsEveryLineOfALongBatch) {
    BatchConfirmation batch;
    batch.folder_path = "/tv/Show";
    // Refills the shared batch from empty, so each call's line count depends on its own argument
    // alone.
    const auto with_renames = [&](int count) {
        batch.renames.clear();
        for (int i = 1; i <= count; ++i) {
            batch.renames.push_back(beside("/tv/Show", "e" + std::to_string(i) + ".mkv", "E" + std::to_string(i)));
        }
        return confirmation_list(batch);
    };
    // Heading and folder come first; every line is in the list.
    EXPECT_EQ(with_renames(1).lines.size(), 3u);
    const ConfirmationList many = with_renames(500);
    // 500 renames plus one heading and one folder line; nothing is cut off or summed up.
    ASSERT_EQ(many.lines.size(), 502u);
    const std::vector<std::string> lines = drawn(many);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"# Files to rename", "[Show]", "e1.mkv -> E1", "e2.mkv -> E2"}));
    EXPECT_EQ(lines.back(), "e500.mkv -> E500");
}

// The undo window's list: each file from the name it has now to the one it
// gets back, grouped by folder as the confirmation's list is.
TEST(UndoList, ListsEveryFileToRenameBackByFolder) {
    UndoQuestion question;
    question.folder_path = "/tv/Show";
    // Season 2 comes first in the question and is expected first in the list: folders keep the
    // order of first mention and are not sorted. The line break in the second old name checks that
    // undo names are cleaned too.
    question.renames = {beside("/tv/Show/Season 2", "Show S02E01.mkv", "b.mkv"),
                        beside("/tv/Show/Season 1", "Show S01E01.mkv", "a\n.mkv")};
    // Adds 39 more files to Season 1, all with names that differ only in case.
    for (int i = 2; i <= 40; ++i) {
        question.renames.push_back(beside("/tv/Show/Season 1", "E" + std::to_string(i), "e" + std::to_string(i)));
    }
    const ConfirmationList list = undo_list(question);
    const std::vector<std::string> lines = drawn(list);
    // One heading, two folder lines, the 2 renames given above and the 39 from the loop make 44.
    ASSERT_EQ(lines.size(), 44u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{"# Files to rename back", "[Show/Season 2]", "Show S02E01.mkv -> b.mkv",
                                        "[Show/Season 1]", "Show S01E01.mkv -> a\xe2\x90\x8a.mkv", "E2 -> e2"}));
    EXPECT_EQ(lines.back(), "E40 -> e40");

    // Nothing to rename back: no list at all.
    EXPECT_TRUE(undo_list(UndoQuestion{"Undo?", "/tv", {}, {}}).lines.empty());
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores. The bytes are a C string, which ends at its first NUL,
// so a NUL byte needs its own test.
struct ShownCase {
    const char* name;
    const char* bytes;
    const char* shown;
};

class ShownText : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownText, ShowsEveryByteForWhatItIs) { EXPECT_EQ(shown_text(GetParam().bytes), GetParam().shown); }

// Some rows pin edges. "\xc3(" is a cut-off sequence and costs one U+FFFD, with the bracket kept;
// the encoded surrogate ED A0 80 gives one for each of its 3 bytes; the unfinished F0 9F at the
// end gives one for both. A control picture is U+2400 plus the byte, so 0x1F becomes U+241F, but
// DEL becomes U+2421. U+00A0 follows the last C1 control and is kept. The neighbours U+2010,
// U+2070 and U+FEFE sit right beside format characters or their block and must stay unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShownText,
    ::testing::Values(ShownCase{"PlainTextIsKept", "Plain name.mkv", "Plain name.mkv"},
                      ShownCase{"OtherScriptsAreKept", "S\xc3\xa9rie \xe6\x97\xa5\xf0\x9f\x8e\xac",
                                "S\xc3\xa9rie \xe6\x97\xa5\xf0\x9f\x8e\xac"},
                      ShownCase{"InvalidBytesBecomeReplacementCharacters", "bad\xc3(\xed\xa0\x80)end\xf0\x9f",
                                "bad\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd)end\xef\xbf\xbd"},
                      ShownCase{"C0AndDeleteBecomeControlPictures", "\x01\x1f\x7f",
                                "\xe2\x90\x81\xe2\x90\x9f\xe2\x90\xa1"},
                      ShownCase{"LineBreaksBecomeControlPictures", "\r\n", "\xe2\x90\x8d\xe2\x90\x8a"},
                      ShownCase{"C1ControlsAreSpelledOut", "\xc2\x85\xc2\x9f\xc2\xa0", "<U+0085><U+009F>\xc2\xa0"},
                      ShownCase{"BidirectionalAndSeparatorControlsAreSpelledOut",
                                "\xe2\x80\x8f\xe2\x80\xa8\xe2\x81\xa6\xd8\x9c", "<U+200F><U+2028><U+2066><U+061C>"},
                      ShownCase{"InvisibleFormatCharactersAreSpelledOut",
                                "a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf\xc2\xad\xf3\xa0\x81\x81"
                                "b",
                                "a<U+200B><U+200C><U+200D><U+2060><U+FEFF><U+00AD><U+E0041>b"},
                      ShownCase{"NeighboursOfFormatCharactersAreKept", "\xe2\x80\x90\xe2\x81\xb0\xef\xbb\xbe",
                                "\xe2\x80\x90\xe2\x81\xb0\xef\xbb\xbe"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ShownTextNul, ShowsANulByte) {
    // The length is passed explicitly because a string_view made from the bare literal would end
    // at the NUL and hold only "a".
    EXPECT_EQ(shown_text(std::string_view("a\0b", 3)),
              "a\xe2\x90\x80"
              "b");
}

TEST(ShownParagraphs, KeepLineBreaksAndSpellOutWhatHidesOrReorders) {
    // The length 26 counts all the bytes, including the NUL and the invalid 0xFF after it. The
    // line break and tab come through as they are, whereas shown_text() would turn them into
    // pictures. NUL differs as well: it becomes U+FFFD here, not U+2400, so the last two bytes
    // give the same character twice.
    EXPECT_EQ(shown_paragraphs(std::string_view("Undo?\n\ta\xe2\x80\x8b.mkv \xe2\x86\x92 \xe2\x80\xae"
                                                "b\0\xff",
                                                26)),
              "Undo?\n\ta<U+200B>.mkv \xe2\x86\x92 <U+202E>b\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace cinderwick
