// Planning a batch in an approved folder, through run_folder_batch: what is
// refused, with which words, and what an approved batch then renames.
#include "batches/folder_batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "batches/recording_environment.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::exists;
using testing::make_folders;
using testing::RecordingEnvironment;
using testing::TemporaryFolder;
using testing::write_file;

// A size of 0 accepts a file of any length, as the size_zero_matches_all case shows, so tests that
// do not care about size leave it out.
RenameOperation operation(std::string id, std::string source_path, std::string original_name, std::string new_name,
                          std::uint64_t size = 0) {
    return RenameOperation{std::move(id), std::move(source_path), std::move(original_name), std::move(new_name), size,
                           std::nullopt};
}

// The show name can be replaced so that the limit test can pass names on both sides of the
// 240-byte bound.
ExecuteRequest batch(std::vector<RenameOperation> operations, std::string show_name = "Show") {
    ExecuteRequest request;
    request.protocol = 1;
    request.root_id = "root";
    request.show_name = std::move(show_name);
    request.operations = std::move(operations);
    return request;
}

// An approved folder named "show" with a few seasons, links, clashes and
// recycled copies.
class ApprovedFolder : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so a rename in one test cannot disturb the
    // tree of another. File contents matter only through their length, which the searches compare
    // with the requested size.
    ApprovedFolder() : recorder(temporary.at("rename-diagnostics.jsonl")) {
        make_folders(at("Season 1"));
        make_folders(at("Season 2"));
        make_folders(at("Season 3"));
        make_folders(at("Season 4"));
        make_folders(temporary.at("outside"));
        write_file(at("Season 1/a.mkv"), "aaaaa");
        write_file(at("Season 1/taken.mkv"), "t");
        // Three pairs share a name across two seasons. The b.mkv files have 2 and 3 bytes and
        // mixed.mkv 1 and 2, so a size picks one of them; both dup.mkv files have 2 bytes, so a
        // size cannot.
        write_file(at("Season 2/b.mkv"), "bb");
        write_file(at("Season 3/b.mkv"), "bbb");
        write_file(at("Season 2/dup.mkv"), "dd");
        write_file(at("Season 3/dup.mkv"), "dd");
        write_file(at("Season 2/mixed.mkv"), "m");
        write_file(at("Season 3/mixed.mkv"), "mm");
        write_file(at("noext"), "n");
        // Copies that NAS systems keep are no second copy ("search" finds one).
        make_folders(at("#recycle/Season 1"));
        make_folders(at("Season 1/@eaDir"));
        // These copies have the name and the 5 bytes of the real a.mkv. If the search entered the
        // two folders, the "search" case would end as ambiguous instead of renaming.
        write_file(at("#recycle/Season 1/a.mkv"), "aaaaa");
        write_file(at("Season 1/@eaDir/a.mkv"), "aaaaa");
        write_file(temporary.at("outside/o.mkv"), "o");
        // Link targets are relative to the folder holding the link: the first stays inside "show",
        // the second leaves it, and the third climbs out of "Season 4" into "Season 1". No regular
        // file is named only-link.mkv, so a search by that name can meet nothing but the link.
        EXPECT_EQ(::symlink("Season 1/a.mkv", at("linked.mkv").c_str()), 0);
        EXPECT_EQ(::symlink("../outside/o.mkv", at("escape.mkv").c_str()), 0);
        EXPECT_EQ(::symlink("../Season 1/a.mkv", at("Season 4/only-link.mkv").c_str()), 0);
    }

    std::string at(const std::string& relative) const { return temporary.at("show/" + relative); }
    // Outcomes obtained here also go through expect_whole_outcome. Tests that need another folder
    // call run_folder_batch directly and do without that check.
    std::expected<ExecuteOutcome, std::string> run(const ExecuteRequest& request, bool stream = false) {
        auto outcome = run_folder_batch(temporary.at("show"), request, stream, recorder.environment);
        testing::expect_whole_outcome(request, outcome);
        return outcome;
    }

    // Must stay declared before `recorder`, whose constructor argument is a path inside this
    // folder; members are built in declaration order.
    TemporaryFolder temporary;
    RecordingEnvironment recorder;
};

struct PlanCase {
    const char* name;
    RenameOperation operation;
    std::string expected;  // the failure message, or the renamed file's path inside "show"
    // Selects how `expected` is read, and with it the number of confirmation windows: exactly one
    // for a rename, none for a refusal.
    bool renamed;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

// Takes the parameter interface alone, because ApprovedFolder already derives from ::testing::Test
// and TestWithParam would bring in a second copy of that base.
class PlanningOneOperation : public ApprovedFolder, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanningOneOperation, RefusesWithItsMessageOrRenames) {
    const PlanCase& c = GetParam();
    const auto outcome = run(batch({c.operation}));
    // Holds for refusals as well: a failed operation is reported inside the outcome, and only a
    // failure of the whole request is an error.
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    if (!c.renamed) {
        ASSERT_EQ(outcome->failed.size(), 1u);
        EXPECT_EQ(outcome->failed[0].id, c.operation.id);
        EXPECT_EQ(outcome->failed[0].message, c.expected);
        EXPECT_TRUE(outcome->succeeded.empty());
        // The refusal has to come before the confirmation window, so the user is not asked about a
        // batch that cannot run.
        EXPECT_TRUE(recorder.dialogs.empty());
        return;
    }
    EXPECT_TRUE(outcome->failed.empty());
    EXPECT_EQ(outcome->succeeded, std::vector<std::string>{c.operation.id});
    ASSERT_EQ(recorder.dialogs.size(), 1u);
    // Looks only for the new path and not for the absence of the old one, since in unchanged_name
    // the two are the same.
    EXPECT_TRUE(exists(at(c.expected))) << c.expected;
}

std::string text_of_size(std::size_t size) { return std::string(size, 'x'); }

// Works on its own copy of the operation. The two sizes used sit on either side of the limit:
// 1,048,576 bytes (1024 * 1024) pass and 1,048,577 are refused.
RenameOperation with_nfo(RenameOperation op, std::size_t size) {
    op.episode_nfo = text_of_size(size);
    return op;
}

// Shared by the four extension cases. Renaming noext to b is refused although neither name has an
// extension, and a source called ".mkv" counts as having none, so b.mkv would be a change.
constexpr const char* kExtension = "Changing the video extension is not allowed.";

// In direct_size_differs_so_search the named Season 2/b.mkv has 2 bytes but 3 are asked for, so
// the search picks the one in Season 3. In link_inside_through_source_path the file behind the
// link gets the new name, in its own folder. The name of 256 bytes is 252 letters plus the four of
// ".mkv". Each case name becomes part of a test name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanningOneOperation,
    ::testing::Values(
        PlanCase{"direct", operation("1", "Season 1/a.mkv", "a.mkv", "A1.mkv", 5), "Season 1/A1.mkv", true},
        PlanCase{"folder_name_dropped_ignoring_case", operation("1", "Show/Season 1/a.mkv", "a.mkv", "n.mkv"),
                 "Season 1/n.mkv", true},
        PlanCase{"backslash", operation("1", "Season 1\\a.mkv", "a.mkv", "n.mkv"), "Season 1/n.mkv", true},
        PlanCase{"search", operation("1", "Elsewhere/a.mkv", "a.mkv", "n.mkv", 5), "Season 1/n.mkv", true},
        PlanCase{"direct_size_differs_so_search", operation("1", "Season 2/b.mkv", "b.mkv", "n.mkv", 3),
                 "Season 3/n.mkv", true},
        PlanCase{"search_by_size_picks_one", operation("1", "mixed.mkv", "mixed.mkv", "n.mkv", 2), "Season 3/n.mkv",
                 true},
        PlanCase{"link_inside_through_source_path", operation("1", "linked.mkv", "linked.mkv", "n.mkv"),
                 "Season 1/n.mkv", true},
        PlanCase{"letter_case_only", operation("1", "Season 1/a.mkv", "a.mkv", "A.mkv"), "Season 1/A.mkv", true},
        PlanCase{"extension_letter_case", operation("1", "Season 1/a.mkv", "a.mkv", "b.MKV"), "Season 1/b.MKV", true},
        PlanCase{"unchanged_name", operation("1", "Season 1/a.mkv", "a.mkv", "a.mkv"), "Season 1/a.mkv", true},
        PlanCase{"id_of_512_bytes", operation(std::string(512, 'i'), "Season 1/a.mkv", "a.mkv", "n.mkv"),
                 "Season 1/n.mkv", true},
        PlanCase{"nfo_of_1_mebibyte", with_nfo(operation("1", "Season 1/a.mkv", "a.mkv", "n.mkv"), 1'048'576),
                 "Season 1/n.mkv", true},
        PlanCase{"not_found", operation("1", "zzz.mkv", "zzz.mkv", "n.mkv"),
                 "zzz.mkv was not found in the approved folder.", false},
        PlanCase{"size_matches_nothing", operation("1", "a.mkv", "a.mkv", "n.mkv", 4),
                 "a.mkv was not found in the approved folder.", false},
        PlanCase{"two_of_same_size", operation("1", "dup.mkv", "dup.mkv", "n.mkv", 2),
                 "More than one file named dup.mkv matched; use a folder drop to retain its relative path.", false},
        PlanCase{"size_zero_matches_all", operation("1", "mixed.mkv", "mixed.mkv", "n.mkv", 0),
                 "More than one file named mixed.mkv matched; use a folder drop to retain its relative path.", false},
        PlanCase{"link_found_only_by_search", operation("1", "only-link.mkv", "only-link.mkv", "n.mkv"),
                 "only-link.mkv was not found in the approved folder.", false},
        PlanCase{"link_pointing_outside", operation("1", "escape.mkv", "escape.mkv", "n.mkv"),
                 "The source resolves outside the approved folder.", false},
        PlanCase{"parent_traversal", operation("1", "../a.mkv", "a.mkv", "n.mkv"),
                 "Absolute paths and parent traversal are not allowed.", false},
        PlanCase{"destination_taken", operation("1", "Season 1/a.mkv", "a.mkv", "taken.mkv"),
                 "taken.mkv already exists.", false},
        PlanCase{"bad_destination_name", operation("1", "Season 1/a.mkv", "a.mkv", "Episode 1."),
                 "Invalid destination filename: Filenames cannot end in a dot or space.", false},
        PlanCase{"source_name_of_256_bytes", operation("1", "Season 1/a.mkv", std::string(252, 'a') + ".mkv", "n.mkv"),
                 "Invalid source filename: The filename length is invalid.", false},
        PlanCase{"other_extension", operation("1", "Season 1/a.mkv", "a.mkv", "b.mp4"), kExtension, false},
        PlanCase{"extension_dropped", operation("1", "Season 1/a.mkv", "a.mkv", "b"), kExtension, false},
        PlanCase{"no_extension_at_all", operation("1", "noext", "noext", "b"), kExtension, false},
        PlanCase{"hidden_name_has_no_extension", operation("1", "Season 1/a.mkv", ".mkv", "b.mkv"), kExtension, false},
        PlanCase{"empty_id", operation("", "Season 1/a.mkv", "a.mkv", "n.mkv"), "The operation identifier is invalid.",
                 false},
        PlanCase{"id_of_513_bytes", operation(std::string(513, 'i'), "Season 1/a.mkv", "a.mkv", "n.mkv"),
                 "The operation identifier is invalid.", false},
        PlanCase{"nfo_one_byte_too_large", with_nfo(operation("1", "Season 1/a.mkv", "a.mkv", "n.mkv"), 1'048'577),
                 "The episode NFO is too large.", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ApprovedFolder, BatchLimitsEndTheRequest) {
    struct Case {
        std::size_t operations;
        std::string show_name;
        // Empty when the batch passes the limits and gets as far as planning.
        std::optional<std::string> error;
    };
    // The values lie just outside each bound, and the last case sits exactly on both upper bounds
    // at once.
    const Case cases[] = {
        {0, "Show", "A rename batch must contain between 1 and 500 files."},
        {501, "Show", "A rename batch must contain between 1 and 500 files."},
        {1, "", "The show name is invalid."},
        {1, std::string(241, 's'), "The show name is invalid."},
        {500, std::string(240, 's'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.operations) + " operations, show name of " + std::to_string(c.show_name.size()));
        std::vector<RenameOperation> operations;
        operations.reserve(c.operations);
        for (std::size_t i = 0; i < c.operations; ++i) {
            // No such source exists, so each operation fails in planning and nothing is renamed.
            // The shared destination y.mkv causes no clash either, since only operations that
            // planned well reserve their name.
            operations.push_back(operation(std::to_string(i), "x.mkv", "x" + std::to_string(i) + ".mkv", "y.mkv"));
        }
        const auto outcome = run(batch(std::move(operations), c.show_name));
        if (c.error) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), *c.error);
        } else {
            ASSERT_TRUE(outcome.has_value()) << outcome.error();
            // All 500 operations come back as failures, which shows that planning goes on after
            // the first one and that an answer of this length still fits.
            EXPECT_EQ(outcome->failed.size(), c.operations);
        }
    }
    // The batch itself is within the limits, because those are checked before the folder;
    // otherwise their message would hide this one. The folder "gone" was never created, so
    // resolving its path fails.
    EXPECT_EQ(run_folder_batch(temporary.at("gone"), batch({operation("1", "a.mkv", "a.mkv", "b.mkv")}), false,
                               recorder.environment)
                  .error(),
              "Could not access the approved folder: No such file or directory (os error 2)");
    EXPECT_TRUE(recorder.dialogs.empty());
}

// Good and bad operations alternate, so the result shows both that a failure does not stop
// planning and that the order is kept. "bad2" names an existing file and fails only through the
// dot at the end of its new name.
TEST_F(ApprovedFolder, OneFailureKeepsTheWholeBatchFromRunningAndListsOnlyTheFailures) {
    const auto outcome = run(
        batch({operation("ok", "Season 1/a.mkv", "a.mkv", "n.mkv"), operation("bad", "zzz.mkv", "zzz.mkv", "n2.mkv"),
               operation("ok2", "Season 2/b.mkv", "b.mkv", "n3.mkv", 2),
               operation("bad2", "Season 1/a.mkv", "a.mkv", "Episode 1.")}));
    ASSERT_TRUE(outcome.has_value());
    // The planning failures in request order; the good operations are in
    // neither list.
    ASSERT_EQ(outcome->failed.size(), 2u);
    EXPECT_EQ(outcome->failed[0].id, "bad");
    EXPECT_EQ(outcome->failed[0].message, "zzz.mkv was not found in the approved folder.");
    EXPECT_EQ(outcome->failed[1].id, "bad2");
    EXPECT_TRUE(outcome->succeeded.empty());
    // One sum covers the three counts: a refused batch must not have written, skipped or failed
    // any metadata.
    EXPECT_EQ(outcome->metadata.written + outcome->metadata.skipped + outcome->metadata.failed.size(), 0u);
    EXPECT_TRUE(recorder.dialogs.empty());
    EXPECT_TRUE(exists(at("Season 1/a.mkv")));
    // This is the path the fixture gave to the recorder; a refused batch must not even create the
    // log.
    EXPECT_FALSE(exists(temporary.at("rename-diagnostics.jsonl")));
}

// The pairs need more than ASCII lowering. "İ" becomes two code points, an i and the combining dot
// written here as the bytes CC 87. The Σ in "ΟΔΟΣ.mkv" is not final in the Unicode sense, because
// the dot is passed over and the letter m follows, so it becomes σ and not ς.
TEST_F(ApprovedFolder, DestinationsThatDifferOnlyInLetterCaseClash) {
    struct Case {
        const char* first;
        const char* second;
    };
    // With the window declined nothing is renamed, and the cancel message at the end proves that
    // the last batch got through planning.
    recorder.approve = false;
    for (const Case c : {Case{"X.mkv", "x.mkv"}, Case{"İ.mkv", "i\xCC\x87.mkv"}, Case{"ΟΔΟΣ.mkv", "οδοσ.mkv"}}) {
        SCOPED_TRACE(c.first);
        const auto outcome = run(batch({operation("1", "Season 2/dup.mkv", "dup.mkv", c.first),
                                        operation("2", "Season 2/b.mkv", "b.mkv", c.second)}));
        // Both sources lie in Season 2, so the new names would meet in one folder. The first
        // operation keeps its claim on the name and only the second is reported.
        ASSERT_TRUE(outcome.has_value());
        ASSERT_EQ(outcome->failed.size(), 1u);
        EXPECT_EQ(outcome->failed[0].id, "2");
        EXPECT_EQ(outcome->failed[0].message, "More than one file has the same destination name.");
    }
    // Two season folders may each hold a file of the same new name.
    const auto apart = run(batch({operation("1", "Season 2/dup.mkv", "dup.mkv", "X.mkv"),
                                  operation("2", "Season 3/dup.mkv", "dup.mkv", "x.mkv")}));
    // A declined window fails the whole request with a message instead of listing failures per
    // operation.
    EXPECT_EQ(apart.error(), "The rename was canceled in the native confirmation window.");
}

TEST_F(ApprovedFolder, ChecksEachOperationAloudWhenStreaming) {
    recorder.approve = false;
    (void)run(
        batch({operation("e1", "Season 1/a.mkv", "a.mkv", "n.mkv"), operation("e2", "zzz.mkv", "zzz.mkv", "z.mkv")}),
        true);
    // There are exactly two events, one per operation: "e2" fails, so the batch ends before the
    // engine could report anything. The event for "e2" is still there because it is sent before
    // the operation is prepared.
    ASSERT_EQ(recorder.events.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Progress& event = recorder.events[i];
        EXPECT_EQ(event.phase, "checking");
        EXPECT_EQ(event.target_id, i == 0 ? "e1" : "e2");
        EXPECT_EQ(event.filename, i == 0 ? "a.mkv" : "zzz.mkv");
        EXPECT_EQ(event.current, i + 1);
        EXPECT_EQ(event.total, 2u);
        // These optional fields must stay unset in a checking event, which carries only the phase,
        // the target, the file name and the count.
        EXPECT_FALSE(event.detail || event.elapsed_ms || event.file_step || event.file_step_total || event.completed);
    }
}

// The first operation needs a search, since a.mkv is not directly in "show", and that search
// builds the index before the late file exists.
TEST_F(ApprovedFolder, TheFolderIsSearchedOncePerBatch) {
    // A file that appears after the first search is not seen by the second
    // operation: the index of the first walk serves the whole batch.
    recorder.on_event = [&](const Progress& event) {
        // The event for operation 2 arrives before that operation is prepared, so the file is on
        // disk by then and a second walk would find it.
        if (event.phase == "checking" && event.current == 2) write_file(at("Season 4/late.mkv"), "l");
    };
    // Streaming has to be on, because the hook that creates the file runs only on progress events.
    const auto outcome =
        run(batch({operation("1", "a.mkv", "a.mkv", "n.mkv"), operation("2", "late.mkv", "late.mkv", "m.mkv")}), true);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->failed.size(), 1u);
    EXPECT_EQ(outcome->failed[0].id, "2");
    EXPECT_EQ(outcome->failed[0].message, "late.mkv was not found in the approved folder.");
}

// The count is 99,999 files in "bulk" plus a.mkv and b.mkv, which makes 100,001, one more than a
// search accepts. The test uses its own folder because the fixture's files would change that
// number.
TEST(FolderSearchLimit, MoreThanOneHundredThousandFilesStopTheSearchOnly) {
    TemporaryFolder temporary;
    const std::string show = temporary.at("show");
    make_folders(show + "/bulk");
    for (int i = 0; i < 99'999; ++i) write_file(show + "/bulk/" + std::to_string(i), "");
    write_file(show + "/a.mkv", "a");
    write_file(show + "/b.mkv", "b");  // file number 100,001
    // The log path lies beside "show" and not in it, so a log could not add to the files counted.
    RecordingEnvironment recorder(temporary.at("log.jsonl"));
    recorder.approve = false;
    // The first search fails and leaves no index; the second operation
    // searches again after a file went away, and finds its file.
    recorder.on_event = [&](const Progress& event) {
        // Takes one file away just before operation 3 is prepared, which brings the folder to
        // 100,000 files. Operation 3 can succeed only if the failed walk was not kept as an index.
        if (event.phase == "checking" && event.current == 3) ::unlink((show + "/bulk/0").c_str());
    };
    const auto outcome =
        run_folder_batch(show,
                         batch({operation("1", "x/a.mkv", "a.mkv", "n.mkv"), operation("2", "b.mkv", "b.mkv", "m.mkv"),
                                operation("3", "x/a.mkv", "a.mkv", "o.mkv")}),
                         true, recorder.environment);
    ASSERT_TRUE(outcome.has_value());
    // Operations 1 and 3 ask for the same missing path "x/a.mkv", so both depend on the search and
    // only the number of files separates their results.
    ASSERT_EQ(outcome->failed.size(), 1u);
    EXPECT_EQ(outcome->failed[0].id, "1");
    EXPECT_EQ(outcome->failed[0].message, "The approved folder contains too many files to search safely.");
    // Operation 2 was found by its source path, operation 3 by a new walk
    // that met exactly 100,000 files: neither failed.
}

}  // namespace
}  // namespace cinderwick
