/*
 * Runs ask_on_terminal over a pair of pipes in place of a terminal. ask_with types the answer,
 * asks, and returns the answer together with everything that was written. One group of tests
 * checks which typed lines count as Yes; a single test compares a whole question, with hostile
 * names in it, byte for byte.
 */
#include "host/undo_question.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/file_io.h"

namespace cinderwick {
namespace {

struct TypedAnswer {
    std::string typed;
    bool yes;
};

class TerminalAnswer : public ::testing::TestWithParam<TypedAnswer> {};

// What ask_on_terminal answers to `typed` on its input, and what it wrote.
std::pair<Answer, std::string> ask_with(const UndoQuestion& question, const std::string& typed) {
    int input[2];
    int output[2];
    EXPECT_EQ(::pipe(input), 0);
    EXPECT_EQ(::pipe(output), 0);
    // Everything runs on one thread, so the typed text and the question must each fit into a
    // pipe's buffer; otherwise the write would block for good. Closing the write end next lets the
    // reader meet the end of input when no line feed was typed.
    EXPECT_TRUE(write_all(input[1], typed).has_value());
    ::close(input[1]);
    const Answer answer = ask_on_terminal(question, input[0], output[1]);
    ::close(input[0]);
    ::close(output[1]);
    // The write end has to be closed by now, or read_to_end would wait for an end that does not
    // come.
    auto written = read_to_end(output[0]);
    ::close(output[0]);
    return {answer, written.value_or("")};
}

TEST_P(TerminalAnswer, OnlyYesUndoesAndNoIsTheDefault) {
    const auto [answer, written] =
        ask_with(UndoQuestion{"Give 1 file(s) their old names again?", "/tv", {}, {}}, GetParam().typed);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, GetParam().yes) << GetParam().typed;
    // Only the start is compared, because a line feed follows the prompt when the input ends
    // without one, as in the last two rows.
    EXPECT_TRUE(written.starts_with("Give 1 file(s) their old names again?\n\nUndo this batch? [y/N] ")) << written;
}

// "y" without a line feed is a No: the input ended before the line was complete. "YES \r\n" shows
// that case, trailing blanks and a carriage return do not matter.
INSTANTIATE_TEST_SUITE_P(Answers, TerminalAnswer,
                         ::testing::Values(TypedAnswer{"y\n", true}, TypedAnswer{"Yes\n", true},
                                           TypedAnswer{"YES \r\n", true}, TypedAnswer{"\n", false},
                                           TypedAnswer{"n\n", false}, TypedAnswer{"yes please\n", false},
                                           TypedAnswer{"", false}, TypedAnswer{"y", false}));

TEST(TerminalQuestion, ListsTheFilesAndMetadataAndNamesNothingThatActsOnTheTerminal) {
    using Action = MetadataTakeback::Action;
    // The escape sequences would clear the screen or set the window title if they reached a
    // terminal unchanged.
    UndoQuestion question{"Give 2 file(s) their old names again\x1b[2J", "/tv/Show", {}, {}};
    // Episode 2 stands before episode 1 on purpose: the output has to keep the order given and not
    // sort the names.
    question.renames = {{"/tv/Show/Season 1/Show S01E02.mkv", "/tv/Show/Season 1/b\x1b[2J.mkv"},
                        {"/tv/Show/Season 1/Show S01E01.mkv", "/tv/Show/Season 1/a.mkv"}};
    question.metadata = {
        {"/tv/Show/Season 1", "Show S01E01.nfo", Action::removes, {}},
        {"/tv/Show", "tvshow.nfo", Action::restores, {}},
        {"/tv/Show/Season 1", "Show S01E02\x1b]0;x\a.nfo", Action::keeps, "it was changed after the batch"}};
    const auto [answer, written] = ask_with(question, "n\n");
    // Each escape byte appears as the visible symbol U+241B and the bell as U+2407, and the rest
    // of the sequence is left as harmless text. Folders are shown from the show's own folder down,
    // so /tv/Show/Season 1 becomes Show/Season 1.
    EXPECT_EQ(written,
              "Give 2 file(s) their old names again\xe2\x90\x9b[2J\n"
              "\n"
              "Files to rename back:\n"
              "  Show/Season 1\n"
              "    Show S01E02.mkv  \xe2\x86\x92  b\xe2\x90\x9b[2J.mkv\n"
              "    Show S01E01.mkv  \xe2\x86\x92  a.mkv\n"
              "\n"
              "Metadata files to remove:\n"
              "  Show/Season 1\n"
              "    Show S01E01.nfo\n"
              "\n"
              "Metadata files to put back:\n"
              "  Show\n"
              "    tvshow.nfo\n"
              "\n"
              "Metadata files kept:\n"
              "  Show/Season 1\n"
              "    Show S01E02\xe2\x90\x9b]0;x\xe2\x90\x87.nfo \xe2\x80\x94 it was changed after the batch\n"
              "\n"
              "Undo this batch? [y/N] ");
}

}  // namespace
}  // namespace cinderwick
