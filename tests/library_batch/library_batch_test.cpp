// Media-library batches ("root_id" "__media_libraries__") as the browser
// sees them. Without a display the confirmation dialog declines, which is
// enough to see what was located; one test approves on a virtual display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "batches/batch_requests.h"
#include "library_index/store/index_files.h"
#include "native_ui/virtual_display.h"
#include "native_ui/window_actions.h"

namespace cinderwick::testing {
namespace {

// Batches that reach the dialog without a display.
const std::string kNoWindow =
    "Cinderwick could not show its confirmation window: no display is available. No files were renamed.";
// Appended straight after a file name, hence the leading space. Its text also sits inside JSON
// strings, so it has to stay free of quotes and backslashes.
const std::string kNotFound =
    " was not found in your saved media libraries with the expected file size. No files were renamed; Browser "
    "Rename was not used.";

// Resolves symbolic links through realpath, which allocates its answer; the unique_ptr hands that
// memory back to free. A path that does not exist yet cannot be resolved and comes back as given,
// so call this after the folder has been made.
std::string canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    return resolved ? resolved.get() : path;
}

// A home with one media library holding two shows; every video holds its
// own name, so its size is the name's length.
class LibraryHome : public ::testing::Test {
protected:
    // Builds the library before saving the grant, because canonical() can resolve the library's
    // path only once the folder exists. No index is prepared here: a test that needs one calls
    // prepare_index() after it has finished adding files.
    void SetUp() override {
        // The two a.mkv files have the same name and the same five bytes of length, so only their
        // folders tell them apart. b.mkv and c.mkv exist once each and can be found by name and
        // size alone.
        for (const char* path : {"Show/Season 1/a.mkv", "Show/Season 1/b.mkv", "Show/Season 2/c.mkv",
                                 "Other/Season 1/a.mkv", "Other/Season 1/same.mkv", "Show/Season 2/same.mkv"}) {
            add_video(path);
        }
        const auto saved =
            save_grants(configuration() + "/approved-roots.json", {{"lib-1", "Library", canonical(library()), true}});
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its saved library.
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    // Takes a path below the library folder. With no slash in it, as in "loose.mkv", rfind gives
    // npos, npos + 1 wraps to 0, and the whole string is the content. The folder part is cut from
    // the full path, which has a slash in any case.
    void add_video(const std::string& relative) {
        const std::string path = library() + "/" + relative;
        make_folders(path.substr(0, path.rfind('/')));
        write_file(path, relative.substr(relative.rfind('/') + 1));
    }

    std::string configuration() const { return home.at(".local/share/Cinderwick"); }
    std::string library() const { return home.at("library"); }
    std::string index_path() const { return configuration() + "/library-index.json"; }

    // Points the host at the temporary home, so the grants saved under configuration() are the
    // ones it reads and the index lands at index_path().
    HostOptions options() const {
        HostOptions result;
        result.home = home.path();
        return result;
    }

    // Sends a single request and expects it to finish the whole index, so a library built here has
    // to stay small. The ASSERT ends this helper alone; the calling test goes on after a failure.
    void prepare_index() {
        const HostRun run = run_request(R"({"action":"list_roots","protocol":1,"prepare_index":true})", options());
        ASSERT_NE(run.response().find(R"("ready":true)"), std::string::npos) << run.response();
    }

    // Takes the size from the file's own name, matching what add_video writes: "Show/Season
    // 1/b.mkv" gives the name b.mkv and size 5. For a file with other content, or a deliberately
    // wrong size or name, spell out the Operation instead.
    static Operation video(const std::string& id, const std::string& source_path, const std::string& new_name) {
        const std::string name = source_path.substr(source_path.rfind('/') + 1);
        return {id, source_path, name, new_name, name.size()};
    }

    // In a streamed run the progress frames come first, so the outcome is looked for in the last
    // frame. A run with no frames skips that check and is left to the caller's own expectations.
    HostRun batch(const std::vector<Operation>& operations, bool stream = false) {
        HostRun run = run_request(execute_request(operations, stream, "__media_libraries__"), options());
        if (!run.frames().empty()) expect_whole_outcome(run.frames().back(), operations);
        return run;
    }

    // The request through the real executable on `display`, its confirmation
    // window answered "Yes".
    HostRun approved(VirtualDisplay& display, const std::string& request) {
        // The host has to be running before its window can be answered, and answered before
        // finish() collects the result. The check is an EXPECT since an ASSERT cannot be used in a
        // function that returns a value.
        ProgramOnDisplay host(display, frame(request), options());
        EXPECT_TRUE(answer_window(display, "Confirm Cinderwick rename", {"Return"}));
        return host.finish();
    }

    // GoogleTest makes a new fixture object for each test, so every test gets its own home, grants
    // and index.
    TemporaryFolder home;
};

// SetUp has saved a library but no index. The batch reports that instead of preparing one itself.
TEST_F(LibraryHome, NeedsAPreparedIndex) {
    const HostRun run = batch({video("1", "a.mkv", "A.mkv")});
    EXPECT_EQ(run.response(), error_response("Prepare the local File Index on Local Rename before renaming. No files "
                                             "were renamed; Browser Rename was not used."));
}

// Overwrites the saved grants with an empty list. The index is missing too, so the expected answer
// also shows which of the two failures is reported first.
TEST_F(LibraryHome, WithoutLibrariesTheRootsFailureIsTheAnswer) {
    ASSERT_TRUE(save_grants(configuration() + "/approved-roots.json", {}).has_value());
    EXPECT_EQ(batch({video("1", "a.mkv", "A.mkv")}).response(),
              error_response("Choose your media library once on the Local Rename setup page before renaming."));
}

TEST_F(LibraryHome, LocatesByNameSizeAndDroppedFolders) {
    prepare_index();
    struct Case {
        Operation operation;
        std::string failure;  // empty: located (the dialog then declines)
    };
    // The dropped path narrows the search from its end: "a.mkv" and "Season 1/a.mkv" both fit Show
    // and Other, while "Show/Season 1/a.mkv" fits one file. Sizes 6 and 0 miss the five-byte
    // b.mkv, so zero does not stand for an unknown size. "Show/Season 9/b.mkv" fails although name
    // and size fit, because the dropped folders must match too.
    const Case cases[] = {
        {video("1", "b.mkv", "B.mkv"), ""},
        {video("2", "a.mkv", "A.mkv"),
         "More than one copy of a.mkv matches in your saved media libraries. Drop its show folder to distinguish the "
         "copies. No files were renamed; Browser Rename was not used."},
        {video("3", "Show/Season 1/a.mkv", "A.mkv"), ""},
        {video("4", "Season 1/a.mkv", "A.mkv"),
         "More than one copy of a.mkv matches in your saved media libraries. Drop its show folder to distinguish the "
         "copies. No files were renamed; Browser Rename was not used."},
        {{"5", "b.mkv", "b.mkv", "B.mkv", 6}, "b.mkv" + kNotFound},
        {{"6", "b.mkv", "b.mkv", "B.mkv", 0}, "b.mkv" + kNotFound},
        {video("7", "Show/Season 9/b.mkv", "B.mkv"), "b.mkv" + kNotFound},
        {{"8", "Show/x.mkv", "b.mkv", "B.mkv", 5}, "The dropped filename does not match its relative path."},
    };
    for (const Case& c : cases) {
        const HostRun run = batch({c.operation});
        // Getting as far as the missing display proves the file was located. An operation that was
        // not located is answered before that, in a success response whose "failed" list carries
        // its message.
        if (c.failure.empty()) {
            EXPECT_EQ(run.response(), error_response(kNoWindow)) << c.operation.id;
        } else {
            EXPECT_EQ(run.response(),
                      success_response(R"({"failed":[{"id":")" + c.operation.id + R"(","message":")" + c.failure +
                                       R"("}],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]})"))
                << c.operation.id;
        }
    }
}

// A video lying in the library folder itself is found and checked there
// like any other: its new name free, or taken by another file.
TEST_F(LibraryHome, AVideoInTheLibraryFolderItselfIsLocatedThere) {
    add_video("loose.mkv");
    add_video("taken.mkv");
    prepare_index();
    EXPECT_EQ(batch({video("1", "loose.mkv", "Loose.mkv")}).response(), error_response(kNoWindow));
    // The taken name is reported for the operation itself, before any window is tried; otherwise
    // the answer would be kNoWindow as in the line above.
    EXPECT_EQ(batch({video("1", "loose.mkv", "taken.mkv")}).response(),
              success_response(R"({"failed":[{"id":"1","message":"taken.mkv already exists."}],)"
                               R"("metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]})"));
}

// Only the operation that was not located is listed; the three located ones
// are in neither list, and nothing is shown.
TEST_F(LibraryHome, OneFailureAmongThreeGoodOperationsListsOnlyIt) {
    prepare_index();
    const HostRun run = batch({video("1", "b.mkv", "B.mkv"), video("2", "Show/Season 1/a.mkv", "A.mkv"),
                               video("3", "Show/Season 9/missing.mkv", "M.mkv"), video("4", "c.mkv", "C.mkv")});
    // Comparing the whole list of frames also shows that a batch without streaming answers with a
    // single frame.
    EXPECT_EQ(run.frames(), std::vector<std::string>{success_response(
                                R"({"failed":[{"id":"3","message":"missing.mkv)" + kNotFound +
                                R"("}],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]})")});
    EXPECT_FALSE(exists(configuration() + "/rename-diagnostics.jsonl"));  // no window was asked for
    EXPECT_EQ(read_file(library() + "/Show/Season 1/b.mkv"), "b.mkv");
}

TEST_F(LibraryHome, EmptyFilesMatchOnlySizeZero) {
    add_video("Show/Season 2/empty.mkv");
    // Empties the file that add_video has just filled with its nine-character name. video() would
    // claim size 9, so the operation below is spelled out with size 0.
    write_file(library() + "/Show/Season 2/empty.mkv", "");
    prepare_index();
    EXPECT_EQ(batch({{"1", "empty.mkv", "empty.mkv", "E.mkv", 0}}).response(), error_response(kNoWindow));
}

TEST_F(LibraryHome, AFileAddedAfterThePreparationIsFoundByTheRefresh) {
    prepare_index();
    // The prepared index holds a listing of Season 2 without this file, so the batch can locate it
    // only by reading the folder again.
    add_video("Show/Season 2/late.mkv");
    EXPECT_EQ(batch({video("1", "late.mkv", "Late.mkv")}).response(), error_response(kNoWindow));
}

// Each copy has the name and the five bytes of the real b.mkv, so a single one taken into account
// would turn the answer into "More than one copy". They lie at the top of the library, inside a
// show and inside a season, since such folders turn up at different depths.
TEST_F(LibraryHome, ARecycledOrSystemCopyIsNoSecondCopy) {
    for (const char* copy :
         {"#recycle/Show/Season 1/b.mkv", "@Recycle/b.mkv", "Show/.recycle/b.mkv", "Show/Season 1/@eaDir/b.mkv",
          "#snapshot/Show/Season 1/b.mkv", ".@__thumb/b.mkv", "$RECYCLE.BIN/b.mkv", "System Volume Information/b.mkv",
          ".Trash-1000/files/b.mkv", "lost+found/b.mkv"}) {
        add_video(copy);
    }
    prepare_index();
    EXPECT_EQ(batch({video("1", "b.mkv", "B.mkv")}).response(), error_response(kNoWindow));
    // The dropped folder alone would not rule out the copies under #recycle and #snapshot, which
    // also lie in a "Season 1".
    EXPECT_EQ(batch({video("2", "Season 1/b.mkv", "B.mkv")}).response(), error_response(kNoWindow));
}

// Asked to stop (SIGTERM) right after the refresh's first status write,
// the batch renames nothing, says why, and leaves the index and its status
// as they were.
TEST_F(LibraryHome, ATerminationRequestDuringTheRefreshEndsTheBatch) {
    prepare_index();
    // Kept byte for byte, to compare with the file after the interrupted run.
    const std::string index = read_file(index_path());
    HostOptions stopped = options();
    // The last number is the signal, 15 for SIGTERM. The fault is set in this copy of the options
    // alone, so the batch at the end of the test runs undisturbed.
    stopped.faults = "raise-after-write:1:15";
    const HostRun run =
        run_request(execute_request({video("1", "b.mkv", "B.mkv")}, false, "__media_libraries__"), stopped);
    // The signal does not kill the host: it still sends its answer and exits normally.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.response(), error_response("The File Index refresh was interrupted. No files were renamed."));
    EXPECT_EQ(read_file(index_path()), index);
    EXPECT_EQ(load_saved_status(index_path())->ready, true);  // as the refresh found it
    // An ordinary batch afterwards locates the file without a new preparation, so the interruption
    // left the index usable.
    EXPECT_EQ(batch({video("1", "b.mkv", "B.mkv")}).response(), error_response(kNoWindow));
}

TEST_F(LibraryHome, TwoOperationsForOneFileOrOneDestination) {
    prepare_index();
    const std::string duplicate = "More than one operation targets the same file or destination.";
    // The later operation of a clashing pair is the one reported, so both batches below expect the
    // same answer, with id 2.
    const std::string expected_same_file =
        success_response(R"({"failed":[{"id":"2","message":")" + duplicate +
                         R"("}],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]})");
    // One file named in two ways, by its bare name and with its folders. The clash shows only once
    // both have been located, as the dropped paths differ.
    EXPECT_EQ(batch({video("1", "b.mkv", "B.mkv"), video("2", "Show/Season 1/b.mkv", "C.mkv")}).response(),
              expected_same_file);
    // Destinations that differ only in letter case (full Unicode mapping).
    EXPECT_EQ(
        batch({video("1", "b.mkv", "\xC3\x89pisode.mkv"), video("2", "Show/Season 1/a.mkv", "\xC3\xA9PISODE.mkv")})
            .response(),
        expected_same_file);
}

TEST_F(LibraryHome, StreamsSearchingThenCheckingAndFound) {
    prepare_index();
    const HostRun run = batch({video("1", "b.mkv", "B.mkv"), video("2", "Show/Season 9/c.mkv", "C.mkv")}, true);
    const auto frames = run.frames();
    ASSERT_GE(frames.size(), 4u);
    // The number of searching frames is not fixed, so they are counted off first and the frames
    // after them are compared exactly.
    std::size_t searching = 0;
    while (searching < frames.size() && frames[searching].find(R"("phase":"searching")") != std::string::npos) {
        EXPECT_NE(frames[searching].find(R"("filename":"Checked )"), std::string::npos) << frames[searching];
        // The total stays 0 while searching; the frames of the checking phase carry the number of
        // operations, here 2.
        EXPECT_NE(frames[searching].find(R"("total":0})"), std::string::npos) << frames[searching];
        ++searching;
    }
    EXPECT_GE(searching, 2u);
    const std::vector<std::string> after(frames.begin() + static_cast<std::ptrdiff_t>(searching), frames.end());
    // Checking and found for the first operation, checking for the second, then the outcome. The
    // second gets no found frame because its folder, Season 9, does not exist. This has to be an
    // ASSERT, as the lines below index into the vector.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0],
              progress_frame(R"({"phase":"checking","target_id":"1","filename":"b.mkv","current":1,"total":2})"));
    EXPECT_EQ(after[1],
              progress_frame(R"({"phase":"found","target_id":"1","filename":"b.mkv","current":1,"total":2})"));
    EXPECT_EQ(after[2],
              progress_frame(R"({"phase":"checking","target_id":"2","filename":"c.mkv","current":2,"total":2})"));
    EXPECT_NE(after[3].find(R"("failed":[{"id":"2")"), std::string::npos) << after[3];
}

TEST_F(LibraryHome, ADeclinedBatchStillDropsTheTouchedListings) {
    prepare_index();
    // The index names folders by the path that was granted, and SetUp saved that in canonical
    // form. Where the temporary folder is reached through a symbolic link, library() alone would
    // not match a key.
    const std::string season = canonical(library()) + "/Show/Season 1";
    // Makes sure the listing was there to begin with, so that its absence after the batch is the
    // batch's doing.
    ASSERT_TRUE(load_library_index(index_path())->folders.contains(season));
    EXPECT_EQ(batch({video("1", "b.mkv", "B.mkv")}).response(), error_response(kNoWindow));
    const auto index = load_library_index(index_path());
    ASSERT_TRUE(index.has_value());
    EXPECT_FALSE(index->folders.contains(season));
    // The batch touched Season 1 alone, so the listing of its neighbour stays.
    EXPECT_TRUE(index->folders.contains(canonical(library()) + "/Show/Season 2"));

    // A batch refused in planning touches nothing.
    prepare_index();
    // The preparation above has put the Season 1 listing back. This operation is not located, so
    // the batch ends before the point where listings are dropped.
    batch({video("1", "missing.mkv", "M.mkv")});
    EXPECT_TRUE(load_library_index(index_path())->folders.contains(season));
}

TEST_F(LibraryHome, ApprovedBatchAcrossSeasonsWritesShowMetadataInTheShowFolder) {
    if (find_program("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    auto display = VirtualDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    prepare_index();

    // The two videos lie in different seasons of one show, so the folder they share is the show's
    // own.
    std::string request = execute_request(
        {video("1", "Show/Season 1/a.mkv", "Show - S01E01.mkv"), video("2", "c.mkv", "Show - S02E01.mkv")}, false,
        "__media_libraries__");
    // Takes off the request's closing brace so that a "metadata" member can be added. In the text
    // appended next, the first closing brace ends the metadata and the second ends the request
    // again.
    request.pop_back();
    request += R"(,"metadata":{"show_nfo":"<tvshow/>"}})";
    const HostRun run = approved(**display, request);
    // Two videos are renamed but one metadata file is written, since the show's file belongs to
    // both.
    EXPECT_EQ(
        run.response(),
        success_response(R"({"failed":[],"metadata":{"failed":[],"skipped":0,"written":1},"succeeded":["1","2"]})"));
    EXPECT_TRUE(exists(library() + "/Show/Season 1/Show - S01E01.mkv"));
    EXPECT_TRUE(exists(library() + "/Show/Season 2/Show - S02E01.mkv"));
    // Written beside the season folders, not into either of them.
    EXPECT_EQ(read_file(library() + "/Show/tvshow.nfo"), "<tvshow/>");
    // The next refresh reads the touched folders again and finds the new names.
    prepare_index();
    // (The renamed file still holds "c.mkv", five bytes.)
    EXPECT_EQ(batch({{"3", "Show - S02E01.mkv", "Show - S02E01.mkv", "x.mkv", 5}}).response(),
              error_response(kNoWindow));
}

// A season renumbered in a media library: each episode and the files named
// after it move onto the next one's names, found by a fresh read of the
// folder (the File Index knows nothing of the subtitles added since); a
// chain onto a file outside the batch is refused there.
TEST_F(LibraryHome, ARenumberedSeasonMovesWithItsCompanionsAndAForeignNameRefuses) {
    std::unique_ptr<VirtualDisplay> display;
    start_display_or_skip(display);
    const std::string season = library() + "/Show/Season 1";
    prepare_index();
    // Both files are added after the preparation, so the index has no entry for them. Each shares
    // a video's name up to the extension and adds a suffix of its own, ".en.srt" or "-thumb.jpg",
    // which has to survive the rename.
    write_file(season + "/a.en.srt", "a subtitle");
    write_file(season + "/b-thumb.jpg", "b thumbnail");

    // "b.mkv" is outside the batch: "a.mkv" cannot take its name.
    EXPECT_EQ(batch({video("1", "Show/Season 1/a.mkv", "b.mkv")}).response(),
              success_response(R"({"failed":[{"id":"1","message":"b.mkv already exists."}],)"
                               R"("metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]})"));

    // Now b.mkv is in the batch as well, so its name becomes free. The second operation has to
    // move before the first, against the order of the request, or a.mkv would find its new name
    // still taken.
    EXPECT_EQ(
        approved(*display, execute_request(
                               {video("1", "Show/Season 1/a.mkv", "b.mkv"), video("2", "Show/Season 1/b.mkv", "c.mkv")},
                               false, "__media_libraries__"))
            .response(),
        success_response(R"({"failed":[],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":["1","2"]})"));
    // The complete listing shows that no old or temporary name is left behind. The c.mkv in Season
    // 2 is no obstacle, being in another folder.
    EXPECT_EQ(folder_entries(season), (std::vector<std::string>{"b.en.srt", "b.mkv", "c-thumb.jpg", "c.mkv"}));
    // Each video still holds its original name, so the content tells which file ended up where:
    // a.mkv became b.mkv, and the old b.mkv became c.mkv.
    EXPECT_EQ(read_file(season + "/b.mkv"), "a.mkv");
    EXPECT_EQ(read_file(season + "/b.en.srt"), "a subtitle");
    EXPECT_EQ(read_file(season + "/c.mkv"), "b.mkv");
    EXPECT_EQ(read_file(season + "/c-thumb.jpg"), "b thumbnail");
}

// Two episodes of a media library swapped, each with the file named after
// it, through a temporary name.
TEST_F(LibraryHome, ASwapMovesEachEpisodeWithItsCompanion) {
    std::unique_ptr<VirtualDisplay> display;
    start_display_or_skip(display);
    const std::string season = library() + "/Show/Season 1";
    prepare_index();
    write_file(season + "/a.en.srt", "a subtitle");
    write_file(season + "/b-thumb.jpg", "b thumbnail");
    // Each new name is the other's present one, so no order of plain moves works; one file has to
    // step aside first.
    EXPECT_EQ(
        approved(*display, execute_request(
                               {video("1", "Show/Season 1/a.mkv", "b.mkv"), video("2", "Show/Season 1/b.mkv", "a.mkv")},
                               false, "__media_libraries__"))
            .response(),
        success_response(R"({"failed":[],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":["1","2"]})"));
    // Exactly four names, so the temporary one is gone again.
    EXPECT_EQ(folder_entries(season), (std::vector<std::string>{"a-thumb.jpg", "a.mkv", "b.en.srt", "b.mkv"}));
    // The names of the two videos are the same before and after the swap; only their content
    // proves that they changed places.
    EXPECT_EQ(read_file(season + "/a.mkv"), "b.mkv");
    EXPECT_EQ(read_file(season + "/b.mkv"), "a.mkv");
    EXPECT_EQ(read_file(season + "/b.en.srt"), "a subtitle");
    EXPECT_EQ(read_file(season + "/a-thumb.jpg"), "b thumbnail");
}

}  // namespace
}  // namespace cinderwick::testing
