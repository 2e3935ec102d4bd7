// "list_roots" with "prepare_index" as the browser sees it, and the
// preparation's reading of folders under the fault-injection shim.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "library_index/store/index_files.h"
#include "support/host_process.h"
#include "support/temporary_folder.h"
#include "synthetic_library.h"

namespace cinderwick::testing {
namespace {

// Runs the host, or the prepare tool, as a child process on a small media tree in a temporary
// folder, then compares its answer and the files it leaves with expected values. The JSON helpers
// build the expected answer as exact text, and the first fixture joins them into the listing of
// its three approved folders. Requests within one test share the same home, so what one stores is
// the starting state of the next. Faults are passed as text that names a call, which occurrence to
// hit, and a number such as an errno or a signal. The second fixture drives the tool directly on a
// single root.
constexpr std::string_view kPrepare = R"({"action":"list_roots","protocol":1,"prepare_index":true})";
constexpr std::string_view kList = R"({"action":"list_roots","protocol":1})";

// Tests compare the whole response text, so key order, spacing, build and version must match the
// host's output exactly. The data argument goes in as raw JSON, so a string value would need its
// own quotes.
std::string success_response(const std::string& data) {
    return R"({"build":"159","data":)" + data + R"(,"ok":true,"protocol":1,"version":"0.2.1"})";
}

// The message is inserted without JSON escaping, so it must hold no quotes or backslashes.
std::string error_response(const std::string& message) {
    return R"({"build":"159","error":")" + message + R"(","ok":false,"protocol":1,"version":"0.2.1"})";
}

std::string grant_json(const std::string& id, const std::string& path, bool library) {
    return R"({"id":")" + id + R"(","label":")" + id + R"(","path":")" + path + R"(","library":)" +
           (library ? "true" : "false") + "}";
}

// A non-empty index is inserted as a raw JSON object between id and label; an empty one drops the
// key altogether, as expected for a folder that is not a library.
std::string entry_json(const std::string& id, bool library, const std::string& index = "") {
    return R"({"available":true,"id":")" + id + R"(")" + (index.empty() ? "" : R"(,"index":)" + index) +
           R"(,"label":")" + id + R"(","library":)" + (library ? "true" : "false") + "}";
}

// For example, summary(19, 12, true) gives {"files":19,"folders":12,"ready":true}; a non-empty
// error is put in front of the files key.
std::string summary(std::uint64_t files, std::uint64_t folders, bool ready, const std::string& error = "") {
    return std::string("{") + (error.empty() ? "" : R"("error":")" + error + R"(",)") + R"("files":)" +
           std::to_string(files) + R"(,"folders":)" + std::to_string(folders) + R"(,"ready":)" +
           (ready ? "true" : "false") + "}";
}

// Tells a file left alone from one replaced by rename: the new file exists beside the old one
// before the rename, so the two cannot share an inode number. A failed stat is reported as a test
// failure and gives 0, because the structure starts zeroed; ASSERT cannot be used in a function
// that returns a value.
ino_t inode_of(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

class PrepareHost : public ::testing::Test {
protected:
    // The configuration folder must exist before approve writes into it. TV contributes 16 files
    // in 9 folders and Films 3 files in 3, which gives the 19 and 12 expected throughout. Show is
    // approved but is not a library, so it adds nothing to the counts.
    void SetUp() override {
        make_folders(config);
        make_folders(show);
        make_library(tv);
        make_library(films, LibraryShape{1, 1, 2, false});
        approve({grant_json("Show", show, false), grant_json("TV", tv, true), grant_json("Films", films, true)});
    }

    // Builds the complete grant file from the given entries; their order is the order in which the
    // listing is expected to show them.
    void approve(const std::vector<std::string>& grants) {
        std::string text = R"({"roots":[)";
        for (std::size_t i = 0; i < grants.size(); ++i) text += (i ? "," : "") + grants[i];
        write_file(config + "/approved-roots.json", text + "]}");
    }

    // Points the host at the temporary home, so it works on the fixture's configuration and not on
    // the real user's. Without an argument no fault is injected.
    HostOptions options(std::optional<std::string> faults = std::nullopt) const {
        HostOptions result;
        result.home = home.path();
        result.faults = std::move(faults);
        return result;
    }

    // Both libraries carry the same summary because one index covers them together; Show has none.
    std::string listing(const std::string& index) const {
        return success_response("[" + entry_json("Show", false) + "," + entry_json("TV", true, index) + "," +
                                entry_json("Films", true, index) + "]");
    }

    // Must stay the first member: the paths below are initialized from it in declaration order,
    // and index_path in turn from config.
    TemporaryFolder home;
    std::string config = home.at(".local/share/Cinderwick");
    std::string index_path = config + "/library-index.json";
    std::string show = home.at("media/Show");
    std::string tv = home.at("media/TV");
    std::string films = home.at("media/Films");
};

TEST_F(PrepareHost, PreparesTheIndexAndListsItsStatus) {
    const HostRun run = run_request(kPrepare, options());
    EXPECT_EQ(run.response(), listing(summary(19, 12, true)));
    EXPECT_EQ(run.exit_status, 0);
    // regex_match has to cover the whole error output, so an extra line would fail the test. The
    // time varies from run to run, hence the pattern; the two escaped bytes are the micro sign in
    // UTF-8.
    EXPECT_TRUE(std::regex_match(run.errors, std::regex("Cinderwick file index: 19 files, 12 folders checked, 12 "
                                                        "folder listings refreshed in [0-9.]+(s|ms|\xC2\xB5s|ns)\n")))
        << run.errors;
    const auto index = load_library_index(index_path);
    ASSERT_TRUE(index.has_value());
    // The stored roots are in sorted order, Films before TV, although TV was approved first.
    EXPECT_EQ(index->roots, (std::vector<std::string>{films, tv}));
    EXPECT_EQ(index_listing(index->folders), tree_listing({films, tv}));
    EXPECT_FALSE(exists(preparation_file_path(index_path)));

    // Nothing changed: every listing reused, the index file left alone.
    const ino_t before = inode_of(index_path);
    const HostRun again = run_request(kPrepare, options());
    EXPECT_EQ(again.response(), listing(summary(19, 12, true)));
    EXPECT_NE(again.errors.find("19 files, 12 folders checked, 0 folder listings refreshed in "), std::string::npos);
    EXPECT_EQ(inode_of(index_path), before);
}

TEST_F(PrepareHost, ResumesAStoredStep) {
    // A step paused earlier, with its counts and the Films library still to walk.
    Preparation paused{LibraryIndex{1, {films, tv}, {}}, {films}, IndexProgress{100, 50, 7}};
    ASSERT_TRUE(save_preparation(index_path, paused).has_value());
    const HostRun run = run_request(kPrepare, options());
    // Only Films is walked, and its 3 files and 3 folders are added to the stored counts: 100 + 3
    // files, 50 + 3 folders and, in the log line below, 7 + 3 refreshed listings. A walk begun
    // afresh would report 19 and 12.
    EXPECT_EQ(run.response(), listing(summary(103, 53, true)));
    EXPECT_NE(run.errors.find("103 files, 53 folders checked, 10 folder listings refreshed in "), std::string::npos);
    EXPECT_FALSE(exists(preparation_file_path(index_path)));
}

TEST_F(PrepareHost, LibraryRootFailuresEndTheRequest) {
    approve({grant_json("Show", show, false)});
    EXPECT_EQ(run_request(kPrepare, options()).response(),
              error_response("Choose your media library once on the Local Rename setup page before renaming."));

    approve({grant_json("TV", tv, true), grant_json("Gone", home.at("media/Gone"), true)});
    EXPECT_EQ(run_request(kPrepare, options()).response(),
              error_response("Media library Gone is unavailable. Connect its drive and try again. Browser Rename was "
                             "not used."));
    // Neither refused request left an index or a status, so the library roots are checked before
    // anything is stored.
    EXPECT_FALSE(exists(index_path));
    EXPECT_FALSE(exists(status_file_path(index_path)));
}

TEST_F(PrepareHost, AFailedStepEndsTheRequestAndTheListingShowsIt) {
    // The first folder walked is TV (the last root); reading its entries
    // fails, as does every other folder's, read ahead of the walk or not.
    const std::string message =
        "Could not read an entry in " + tv + ": Input/output error (os error 5). No files were renamed.";
    // The fault makes readdir fail with errno 5 from its first call on.
    EXPECT_EQ(run_request(kPrepare, options("readdir:1+:5")).response(), error_response(message));
    // A plain listing prepares nothing; it shows the failure from the status that the previous
    // request saved, with both counts at zero.
    EXPECT_EQ(run_request(kList, options()).response(), listing(summary(0, 0, false, message)));
    EXPECT_FALSE(exists(index_path));

    // The saved failure does not stick: the next request without faults completes the index.
    EXPECT_EQ(run_request(kPrepare, options()).response(), listing(summary(19, 12, true)));
}

// Temporary files in the configuration folder.
std::vector<std::string> temporary_files(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : folder_entries(folder)) {
        if (name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

// A step asked to stop (SIGTERM) or killed (SIGKILL) right after one of
// its writes: the first status write, or the index file's. Stopped, it
// answers with the listing: a first walk paused where it was, a refresh of
// the stored index as it was before the step (nothing paused that a batch
// would wait for), or finished when only its last writes were left.
// Killed, it leaves its temporary file only until the next step.
TEST_F(PrepareHost, AStepStoppedOrKilledAtASeamAnswersOrLeavesNothingForLong) {
    enum class Left { paused, as_before, finished, killed };
    struct Case {
        const char* seam;
        int signal;
        // Which write raises the signal, counted from 1: here 1 is the status and 2 the index
        // file.
        int write;
        bool first_walk;  // no stored index
        Left left;
    };
    const Case cases[] = {
        {"a first walk stopped after its first status write", SIGTERM, 1, true, Left::paused},
        {"a refresh stopped after its first status write", SIGTERM, 1, false, Left::as_before},
        {"a refresh stopped while the index is written", SIGTERM, 2, false, Left::finished},
        {"a refresh killed while the status is written", SIGKILL, 1, false, Left::killed},
        {"a refresh killed while the index is written", SIGKILL, 2, false, Left::killed},
    };
    ASSERT_EQ(run_request(kPrepare, options()).response(), listing(summary(19, 12, true)));
    std::uint64_t files = 19;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seam);
        // Taken before the new file is added. In the second case it says 20 files while the disk
        // already holds 21, which is the answer a stopped refresh must give.
        const std::string before = listing(summary(files, 12, true));
        if (c.first_walk) {
            ASSERT_EQ(::unlink(index_path.c_str()), 0);
        }
        // The added file changes a folder, so the refresh has something to save. With nothing
        // changed the index file would be left alone, and there would be no index write to
        // interrupt. Only a file is added, so the folder count stays 12.
        write_file(tv + "/Show 1/Season 1/new " + std::to_string(++files) + ".mkv", "");
        const std::string index = c.first_walk ? "" : read_file(index_path);
        const std::string faults = "raise-after-write:" + std::to_string(c.write) + ":" + std::to_string(c.signal);
        const HostRun run = run_request(kPrepare, options(faults));
        switch (c.left) {
            case Left::paused:
                // How far the walk came before it stopped is not fixed, so only the ready flag is
                // checked and not the counts.
                EXPECT_NE(run.response().find(R"("ready":false)"), std::string::npos) << run.response();
                EXPECT_TRUE(exists(preparation_file_path(index_path)));
                break;
            case Left::as_before:
                EXPECT_EQ(run.response(), before);
                EXPECT_FALSE(exists(preparation_file_path(index_path)));
                EXPECT_EQ(read_file(index_path), index);
                break;
            case Left::finished:
                EXPECT_EQ(run.response(), listing(summary(files, 12, true)));
                break;
            case Left::killed:
                EXPECT_EQ(run.signal, SIGKILL);
                EXPECT_EQ(temporary_files(config).size(), 1u);
                break;
        }
        if (c.left != Left::killed) {
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(temporary_files(config), std::vector<std::string>{});
        }
        // An undisturbed request must finish from whatever was left and clear any temporary file.
        // It also brings the stored index up to date, which the next case relies on for its
        // expected listing.
        EXPECT_EQ(run_request(kPrepare, options()).response(), listing(summary(files, 12, true)));
        EXPECT_EQ(temporary_files(config), std::vector<std::string>{});
        EXPECT_EQ(index_listing(load_library_index(index_path)->folders), tree_listing({films, tv}));
    }
}

TEST_F(PrepareHost, WithoutWorkerThreadsTheRequestReadsEveryFolderItself) {
    // With each thread creation failing with errno 11, the first request builds the index and the
    // second goes over the stored one; both must give the normal answer.
    EXPECT_EQ(run_request(kPrepare, options("pthread_create:1+:11")).response(), listing(summary(19, 12, true)));
    EXPECT_EQ(run_request(kPrepare, options("pthread_create:1+:11")).response(), listing(summary(19, 12, true)));
}

TEST_F(PrepareHost, ALockHeldElsewhereFailsAtOnce) {
    // The lock object lives until the end of the test, so the request meets it while it is held by
    // this process. The missing status file shows that the lock is taken before the first status
    // is written.
    auto lock = lock_file_index(index_path);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(run_request(kPrepare, options()).response(),
              error_response("The local File Index is already being prepared by another job. Wait for it to finish; "
                             "no files were renamed."));
    EXPECT_FALSE(exists(status_file_path(index_path)));
}

// Directory entries without a type, as some file systems hand them out:
// each is inspected with lstat instead.
class UntypedEntries : public ::testing::Test {
protected:
    HostRun prepare(const std::string& faults) const {
        HostOptions options;
        options.executable = PREPARE_TOOL;
        options.arguments = {"step", home.at("library-index.json"), "none", root};
        options.faults = faults;
        return run_host("", options);
    }

    TemporaryFolder home;
    std::string root = home.at("TV");
};

TEST_F(UntypedEntries, AreInspectedWithoutFollowingLinks) {
    make_library(root);
    // This link points back to a folder above itself, so following it would walk Show 1 again from
    // inside its own season.
    ASSERT_EQ(::symlink((root + "/Show 1").c_str(), (root + "/Show 1/Season 1/link").c_str()), 0);
    ASSERT_EQ(::symlink("tvshow.nfo", (root + "/Show 1/link.nfo").c_str()), 0);
    // Comes after the links are made, because adding an entry updates its folder's modification
    // time.
    date_folders_long_ago(root);
    // The 16 files and 9 folders are those of the plain library: neither link is counted as a file
    // or a folder.
    EXPECT_EQ(prepare("untyped:1+:0").output, "ready 16 9 9\n");
    const auto index = load_library_index(home.at("library-index.json"));
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index_listing(index->folders), tree_listing({root}));
}

TEST_F(UntypedEntries, AnEntryThatCannotBeInspectedEndsThePreparation) {
    make_folders(root + "/Only");
    // fstatat calls: the root's check, its stamp in the walk (which also
    // opens its listing), then the entry.
    EXPECT_EQ(prepare("untyped:1+:0,fstatat:3:13").output,
              "Could not inspect " + root + "/Only: Permission denied (os error 13). No files were renamed.\n");
    // The same tree without the failing call succeeds: no files, and two folders, the root and
    // Only.
    EXPECT_EQ(prepare("untyped:1+:0").output, "ready 0 2 2\n");
}

}  // namespace
}  // namespace cinderwick::testing
