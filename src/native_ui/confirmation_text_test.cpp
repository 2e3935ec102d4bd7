/*
 * Pins the wording of confirmation_informative_text(), from the counts and the quoted show name
 * through the folder line to the closing sentences. The first tests compare whole texts or the
 * part around the show name. The parameterized one runs many folder paths through the same call
 * and compares only the end of the text, where the folder's name or its fallback stands.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "native_ui/native_ui.h"

namespace cinderwick {
namespace {

// Shared by the expected texts, so a change to this wording in the function has to be made here
// too.
const std::string kClosing =
    "Video contents will not be copied or uploaded. Existing video files will not be replaced.";

TEST(ConfirmationText, JoinsCountsQuotedShowAndFolderOnItsOwnLine) {
    // The count of replaced files is left to its default, and the text must then end with the
    // closing sentences.
    EXPECT_EQ(confirmation_informative_text("/Volumes/Media/Example", "Example Show", 3, 2),
              "Cinderwick wants to rename 3 file(s) and write 2 metadata file(s) for \"Example Show\" inside:\n\n"
              "Example\n\n" +
                  kClosing);
}

TEST(ConfirmationText, WritesFullCountsInDecimal) {
    // 2^64 - 1 has twenty digits, so a narrower or signed conversion on the way would change the
    // text.
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(confirmation_informative_text("/a/Show", "S", 0, largest),
              "Cinderwick wants to rename 0 file(s) and write 18446744073709551615 metadata file(s) for \"S\" "
              "inside:\n\nShow\n\n" +
                  kClosing);
}

TEST(ConfirmationText, SaysHowManyMetadataFilesItReplaces) {
    // One of the three written files replaces another. The total stays 3, and the extra sentence
    // follows the closing after a single space.
    EXPECT_EQ(confirmation_informative_text("/a/Show", "S", 2, 3, 1),
              "Cinderwick wants to rename 2 file(s) and write 3 metadata file(s) for \"S\" inside:\n\nShow\n\n" +
                  kClosing + " 1 existing metadata file(s) will be replaced, as marked below.");
}

TEST(ConfirmationText, KeepsTheShowNameUnchanged) {
    // Quotes, line breaks and bytes that are not UTF-8 are passed through as
    // they are; only the folder name is replaced.
    const std::string show = "He said \"hi\"\n\xff";
    // The byte \xff would turn a folder name into "approved folder", but in the show name it must
    // come through.
    const std::string text = confirmation_informative_text("/m/Folder", show, 1, 0);
    EXPECT_NE(text.find("for \"" + show + "\" inside:\n\nFolder\n\n"), std::string::npos) << text;
}

struct FolderNameCase {
    const char* path;
    const char* shown;
};

// Names the case by its path, bytes outside printable ASCII as \xNN.
void PrintTo(const FolderNameCase& test_case, std::ostream* out) {
    // Indexed by half a byte: 0xc3 gives 12 and 3, printed as \xc3. GoogleTest finds PrintTo()
    // through the namespace of its argument, so it must stay beside FolderNameCase.
    static constexpr char kHex[] = "0123456789abcdef";
    *out << '"';
    for (const char c : std::string_view(test_case.path)) {
        // Where char is signed, 0xc3 would be negative, and shifting it would give an index below
        // zero.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            *out << c;
        } else {
            *out << "\\x" << kHex[byte >> 4] << kHex[byte & 0xf];
        }
    }
    *out << '"';
}

class ConfirmationFolderName : public ::testing::TestWithParam<FolderNameCase> {};

TEST_P(ConfirmationFolderName, ShowsTheFinalOrdinaryNameOrApprovedFolder) {
    const std::string text = confirmation_informative_text(GetParam().path, "Show", 1, 1);
    // Starting at " inside:" pins the folder text on both sides, so extra path parts before the
    // name would fail too.
    const std::string expected_tail = std::string(" inside:\n\n") + GetParam().shown + "\n\n" + kClosing;
    // Without this check a shorter text would make the subtraction below wrap around, and substr()
    // would throw.
    ASSERT_GE(text.size(), expected_tail.size());
    EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
    EXPECT_NE(text.back(), '\n');
}

// A trailing slash or "/." still leads to "Show", whereas a final ".." gives the fallback, as do
// paths with no name at all. An invalid byte matters only in the last name.
INSTANTIATE_TEST_SUITE_P(Paths, ConfirmationFolderName,
                         ::testing::Values(FolderNameCase{"/Volumes/Media/Example", "Example"},  //
                                           FolderNameCase{"/", "approved folder"},               //
                                           FolderNameCase{"", "approved folder"},                //
                                           FolderNameCase{"//", "approved folder"},              //
                                           FolderNameCase{"/media/a/..", "approved folder"},     //
                                           FolderNameCase{"..", "approved folder"},              //
                                           FolderNameCase{".", "approved folder"},               //
                                           FolderNameCase{"/media/Show/", "Show"},               //
                                           FolderNameCase{"/media/Show/.", "Show"},              //
                                           FolderNameCase{"/media/Caf\xc3\xa9 Noir", "Caf\xc3\xa9 Noir"},
                                           FolderNameCase{"/media/bad\xff", "approved folder"},  // not UTF-8
                                           FolderNameCase{"/media/\xed\xa0\x80",
                                                          "approved folder"},              // encoded surrogate
                                           FolderNameCase{"/media/bad\xff/Show", "Show"},  // only the final name counts
                                           FolderNameCase{"relative/Name", "Name"}));

}  // namespace
}  // namespace cinderwick
