// Batches that move files onto each other's names and carry the files named
// after each video with it, through the real executable, the dialog
// answered "Yes" on a virtual X display.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batches/batch_observation.h"
#include "batches/batch_requests.h"
#include "native_ui/virtual_display.h"
#include "native_ui/window_actions.h"

namespace cinderwick::testing {
namespace {

// Spliced into each expected answer between the "failed" and "succeeded" lists. Answers are
// compared as whole text, so the position and order of the keys matter.
const std::string kNoMetadata = R"("metadata":{"failed":[],"skipped":0,"written":0})";

using Files = std::map<std::string, std::string>;  // name in "Season 1" -> content

// Each test places files, approves a batch and compares the whole folder with a map of name to
// content. Contents tell the files apart after a move, so every file that could be mistaken for
// another needs its own.
class ReorderedWindowBatch : public ::testing::Test {
protected:
    void SetUp() override { start_display_or_skip(display); }

    void place(const Files& files) const {
        for (const auto& [name, content] : files) write_file(approved.season() + "/" + name, content);
    }
    // Keyed by what follows the last slash; without a slash, rfind gives npos, and npos + 1 wraps
    // to 0, which keeps the whole path.
    Files season() const {
        Files files;
        for (const auto& [path, content] : snapshot(approved.season()))
            files[path.substr(path.rfind('/') + 1)] = content;
        return files;
    }
    // Operations renaming each `from` to `to` ("id1", "id2", ...).
    static std::vector<Operation> operations(const std::vector<std::pair<std::string, std::string>>& renames) {
        std::vector<Operation> planned;
        for (const auto& [from, to] : renames) {
            // The size is read before the element is added, so the first operation is "id1".
            // succeeded() counts the same way, and the two must stay in step.
            planned.push_back({"id" + std::to_string(planned.size() + 1), "Season 1/" + from, from, to, 0});
        }
        return planned;
    }
    // The program has to be running before its window can be answered, and finish() comes last to
    // collect the result. The check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    HostRun approve(const std::vector<Operation>& planned) {
        HostOptions options;
        options.home = approved.home.path();
        ProgramOnDisplay host(*display, frame(execute_request(planned, false)), options);
        EXPECT_TRUE(answer_window(*display, kConfirmationWindowTitle, {"Return"}));
        return host.finish();
    }
    // Expects the ids in the order they were planned: a count of 2 gives "id1","id2", and 0 gives
    // an empty list.
    static std::string succeeded(std::size_t count) {
        std::string ids;
        for (std::size_t i = 1; i <= count; ++i) ids += (i == 1 ? "\"id" : ",\"id") + std::to_string(i) + "\"";
        return success_response(R"({"failed":[],)" + kNoMetadata + R"(,"succeeded":[)" + ids + "]}");
    }

    // Declared before the display, so it is destroyed after it.
    ApprovedHome approved{0};
    std::unique_ptr<VirtualDisplay> display;
};

TEST_F(ReorderedWindowBatch, CompanionsFollowTheirVideoAndATakenNameStays) {
    // "e10.srt" begins with "e1" too, but a digit follows instead of a dot or dash, so it must
    // stay. "Show - S01E02.en.srt" already holds the name that "e2.en.srt" would take.
    place({{"e1.mkv", "v1"},
           {"e1.en.srt", "en"},
           {"e1.eng.forced.srt", "forced"},
           {"e1.en.sdh.srt", "sdh"},
           {"e1.ass", "ass"},
           {"e1.idx", "idx"},
           {"e1.sub", "sub"},
           {"e1-thumb.jpg", "thumb"},
           {"e1.nfo", "nfo"},
           {"e1-320-10.bif", "bif"},
           {"e10.srt", "near miss"},
           {"e2.mkv", "v2"},
           {"e2.en.srt", "e2 en"},
           {"Show - S01E02.en.srt", "not ours"}});
    const HostRun host = approve(operations({{"e1.mkv", "Show - S01E01.mkv"}, {"e2.mkv", "Show - S01E02.mkv"}}));
    // Both videos count as succeeded although the subtitle of the second stays behind: ids belong
    // to videos, and the blocked companion adds no entry to "failed".
    EXPECT_EQ(host.response(), succeeded(2));
    EXPECT_EQ(season(), (Files{{"Show - S01E01.mkv", "v1"},
                               {"Show - S01E01.en.srt", "en"},
                               {"Show - S01E01.eng.forced.srt", "forced"},
                               {"Show - S01E01.en.sdh.srt", "sdh"},
                               {"Show - S01E01.ass", "ass"},
                               {"Show - S01E01.idx", "idx"},
                               {"Show - S01E01.sub", "sub"},
                               {"Show - S01E01-thumb.jpg", "thumb"},
                               {"Show - S01E01.nfo", "nfo"},
                               {"Show - S01E01-320-10.bif", "bif"},
                               {"e10.srt", "near miss"},
                               {"Show - S01E02.mkv", "v2"},
                               {"e2.en.srt", "e2 en"},
                               {"Show - S01E02.en.srt", "not ours"}}));
}

TEST_F(ReorderedWindowBatch, ASeasonOfTwelveShiftsByOneWithItsSubtitlesAndThumbnails) {
    Files before;
    Files after;
    std::vector<std::pair<std::string, std::string>> renames;
    // Pads to two digits, so 9 gives S01E09 and 10 gives S01E10.
    const auto episode = [](int i) { return std::string("S01E") + (i < 10 ? "0" : "") + std::to_string(i); };
    for (int i = 1; i <= 12; ++i) {
        for (const char* suffix : {".mkv", ".en.srt", "-thumb.jpg"}) {
            // Each file holds its old name, so S01E02.mkv must end up containing "S01E01.mkv".
            // Only the targets of episode 12, named S01E13, are free at the start; every other
            // target is still occupied by the next episode.
            before[episode(i) + suffix] = episode(i) + suffix;
            after[episode(i + 1) + suffix] = episode(i) + suffix;
        }
        // Only the videos are requested; the 24 subtitles and thumbnails have to follow by
        // themselves.
        renames.emplace_back(episode(i) + ".mkv", episode(i + 1) + ".mkv");
    }
    place(before);
    EXPECT_EQ(approve(operations(renames)).response(), succeeded(12));
    EXPECT_EQ(season(), after);
}

TEST_F(ReorderedWindowBatch, ASwapAndARotationOfThreeLeaveNoTemporaryName) {
    place({{"a.mkv", "a"}, {"a.en.srt", "a-en"}, {"b.mkv", "b"}, {"x.mkv", "x"}, {"y.mkv", "y"}, {"z.mkv", "z"}});
    // In a cycle every target is taken, so no order of direct renames works without overwriting a
    // file. The subtitle of "a" has no counterpart at "b" and simply moves to a free name.
    const HostRun host = approve(operations(
        {{"a.mkv", "b.mkv"}, {"b.mkv", "a.mkv"}, {"x.mkv", "y.mkv"}, {"y.mkv", "z.mkv"}, {"z.mkv", "x.mkv"}}));
    EXPECT_EQ(host.response(), succeeded(5));
    // The maps must match exactly, so a leftover temporary name would fail here as an extra key.
    EXPECT_EQ(
        season(),
        (Files{{"b.mkv", "a"}, {"b.en.srt", "a-en"}, {"a.mkv", "b"}, {"y.mkv", "x"}, {"z.mkv", "y"}, {"x.mkv", "z"}}));
}

// Refused at planning: no window shows, so none is answered.
TEST(ReorderedBatchWithoutWindow, AChainIntoAForeignFileIsRefusedWithTheExactAnswer) {
    const ApprovedHome approved{0};
    const Files before = {{"e1.mkv", "1"}, {"e2.mkv", "2"}, {"e3.mkv", "not in the batch"}};
    for (const auto& [name, content] : before) write_file(approved.season() + "/" + name, content);
    HostOptions options;
    options.home = approved.home.path();
    const std::vector<Operation> planned = {{"id1", "Season 1/e1.mkv", "e1.mkv", "e2.mkv", 0},
                                            {"id2", "Season 1/e2.mkv", "e2.mkv", "e3.mkv", 0}};
    const HostRun host = run_request(execute_request(planned, false), options);
    // Only id2 runs into the foreign file, yet id1 is not carried out either: it appears in
    // neither list, and the answer is still a success response.
    EXPECT_EQ(host.response(), success_response(R"({"failed":[{"id":"id2","message":"e3.mkv already exists."}],)" +
                                                kNoMetadata + R"(,"succeeded":[]})"));
    // Three files and the old content of e2.mkv together show that e1.mkv was not moved over it.
    EXPECT_EQ(snapshot(approved.season()).size(), 3u);
    EXPECT_EQ(read_file(approved.season() + "/e2.mkv"), "2");
}

}  // namespace
}  // namespace cinderwick::testing
