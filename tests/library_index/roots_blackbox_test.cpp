// "list_roots" and "choose_root" as the browser sees them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "approved_folders/grant_store.h"
#include "support/host_process.h"
#include "support/temporary_folder.h"

namespace cinderwick::testing {
namespace {

// Runs the host as a separate process for "list_roots" and "choose_root" and compares its answers,
// and often the files it leaves, with text built here. The fixture writes three approved folders
// into a temporary home; a test then changes the files or folders, sends a request and checks the
// result. Later tests make system calls fail, trace their order, run many hosts at once or disturb
// the index while it is read. Hosts share nothing but the files in that home, so what one request
// saves is what the next one finds.
std::string success_response(const std::string& data) {
    return R"({"build":"159","data":)" + data + R"(,"ok":true,"protocol":1,"version":"0.2.1"})";
}

// The message is inserted without JSON escaping, so it must not contain quotes or backslashes.
std::string error_response(const std::string& message) {
    return R"({"build":"159","error":")" + message + R"(","ok":false,"protocol":1,"version":"0.2.1"})";
}

// Reproduces the saved file's layout down to its indentation, because files are compared as whole
// strings after a removal. The keys run id, label, path, library, unlike the alphabetical order of
// the answers.
std::string grant_json(const std::string& id, const std::string& label, const std::string& path, bool library) {
    return "    {\n      \"id\": \"" + id + "\",\n      \"label\": \"" + label + "\",\n      \"path\": \"" + path +
           "\",\n      \"library\": " + (library ? "true" : "false") + "\n    }";
}

// `index` is raw JSON, not a string to be quoted. When it is empty the key is left out altogether,
// as for "show", which isn't a library and so has no index status.
std::string entry_json(const std::string& id, const std::string& label, bool available, bool library,
                       const std::string& index = "") {
    return std::string(R"({"available":)") + (available ? "true" : "false") + R"(,"id":")" + id + R"(")" +
           (index.empty() ? "" : R"(,"index":)" + index) + R"(,"label":")" + label + R"(","library":)" +
           (library ? "true" : "false") + "}";
}

// Three approved folders, of which "show" is a plain folder lying inside the library "tv", and
// "films" is a second library. There is no index yet, so a test that wants a status writes one or
// has it prepared.
class RootsHost : public ::testing::Test {
protected:
    void SetUp() override {
        make_folders(folder());
        make_folders(home.at("media/tv/Show"));
        make_folders(home.at("media/films"));
        // Written directly, so approved-roots.json is the only file in the folder when a test
        // begins. The exact file lists checked after removals depend on that.
        write_file(approved(), "{\n  \"roots\": [\n" + grant_json("show", "Show", home.at("media/tv/Show"), false) +
                                   ",\n" + grant_json("tv", "TV", home.at("media/tv"), true) + ",\n" +
                                   grant_json("films", "Films", home.at("media/films"), true) + "\n  ]\n}");
    }

    HostOptions options() const {
        HostOptions result;
        result.home = home.path();
        return result;
    }
    std::string folder() const { return home.at(".local/share/Cinderwick"); }
    std::string approved() const { return folder() + "/approved-roots.json"; }

    // readdir returns names in no particular order, so they are sorted before comparison. Names
    // starting with a dot are skipped, which also drops "." and "..". A folder that can't be
    // opened gives an empty list.
    std::vector<std::string> configuration_files() const {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder().c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TemporaryFolder home;
};

// Uses a home of its own, since the fixture's already has approvals. Listing must not create the
// grant file as a side effect.
TEST_F(RootsHost, ListsNothingBeforeAnyApproval) {
    TemporaryFolder empty_home;
    HostOptions fresh;
    fresh.home = empty_home.path();
    const HostRun run = run_request(R"({"action":"list_roots","protocol":1})", fresh);
    EXPECT_EQ(run.response(), success_response("[]"));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(exists(empty_home.at(".local/share/Cinderwick/approved-roots.json")));
}

TEST_F(RootsHost, ListsEveryFolderWithTheIndexStatusOfTheLibraries) {
    write_file(folder() + "/library-index.json", "{}");
    // The counts can only come from this status file, because the index beside it is an empty
    // object. Its roots are in another order than the approved folders, films before tv, and the
    // status still applies to both.
    write_file(folder() + "/library-index.status.json", R"({"roots":[")" + home.at("media/films") + R"(",")" +
                                                            home.at("media/tv") +
                                                            R"("],"ready":true,"files":10,"folders":2})");
    const std::string ready = R"({"files":10,"folders":2,"ready":true})";
    const HostRun run = run_request(R"({"action":"list_roots","protocol":1,"prepare_index":false})", options());
    EXPECT_EQ(run.response(), success_response("[" + entry_json("show", "Show", true, false) + "," +
                                               entry_json("tv", "TV", true, true, ready) + "," +
                                               entry_json("films", "Films", true, true, ready) + "]"));
    EXPECT_EQ(run.errors, "");

    // A disconnected library: its entry is unavailable and the status, made
    // for both roots, no longer applies to either.
    ASSERT_EQ(::rmdir(home.at("media/films").c_str()), 0);
    // tv is still on disk, but it loses its counts too: the status describes a set of roots, not
    // each root by itself.
    const std::string none = R"({"files":0,"folders":0,"ready":false})";
    EXPECT_EQ(run_request(R"({"action":"list_roots","protocol":1})", options()).response(),
              success_response("[" + entry_json("show", "Show", true, false) + "," +
                               entry_json("tv", "TV", true, true, none) + "," +
                               entry_json("films", "Films", false, true, none) + "]"));
}

// Column 20 is the brace that closes the entry, the point at which the reader knows that `label`
// is missing.
TEST_F(RootsHost, ADamagedFileIsReported) {
    write_file(approved(), R"({"roots":[{"id":"a"}]})");
    EXPECT_EQ(run_request(R"({"action":"list_roots","protocol":1})", options()).response(),
              error_response("Approved folder configuration is invalid: missing field `label` at line 1 column 20"));
}

TEST_F(RootsHost, RemovesAFolderAndAnswersTheRest) {
    const std::string before = read_file(approved());
    // Ids are matched exactly: "TV" is the label of the entry whose id is "tv", so nothing is
    // removed and the file keeps its bytes.
    EXPECT_EQ(run_request(R"({"action":"choose_root","protocol":1,"remove_id":"TV"})", options()).response(),
              error_response("That media folder is not saved."));
    EXPECT_EQ(read_file(approved()), before);

    const HostRun run = run_request(R"({"action":"choose_root","protocol":1,"remove_id":"tv"})", options());
    const std::string none = R"({"files":0,"folders":0,"ready":false})";
    EXPECT_EQ(run.response(), success_response("[" + entry_json("show", "Show", true, false) + "," +
                                               entry_json("films", "Films", true, true, none) + "]"));
    // The remaining entries keep their order and their ids; only the removed one disappears.
    EXPECT_EQ(read_file(approved()), "{\n  \"roots\": [\n" +
                                         grant_json("show", "Show", home.at("media/tv/Show"), false) + ",\n" +
                                         grant_json("films", "Films", home.at("media/films"), true) + "\n  ]\n}");
    // The lock file of changes stays, and the folders the saved grants lead
    // to are remembered; no temporary file is left.
    EXPECT_EQ(configuration_files(),
              (std::vector<std::string>{"approved-folder-targets", "approved-roots.json", "approved-roots.lock"}));
    // "films" and "show" in hexadecimal.
    EXPECT_EQ(folder_entries(folder() + "/approved-folder-targets"),
              (std::vector<std::string>{"66696c6d73", "73686f77"}));
    // Each remembered folder is a small file named after the grant's id, with the plain path as
    // its contents.
    EXPECT_EQ(read_file(folder() + "/approved-folder-targets/73686f77"), home.at("media/tv/Show"));
}

TEST_F(RootsHost, AFailedRemovalKeepsTheFile) {
    const std::string before = read_file(approved());
    HostOptions failing = options();
    // The last number is the error the call returns, seen again as "os error 5" in the message.
    // The rename is the step that puts the new file in place, so when it fails the old contents
    // must still be there.
    failing.faults = "rename:1:5";
    EXPECT_EQ(run_request(R"({"action":"choose_root","protocol":1,"remove_id":"tv"})", failing).response(),
              error_response("Could not replace approved folders: Input/output error (os error 5)"));
    EXPECT_EQ(read_file(approved()), before);
    // The lock file of changes stays; no temporary file does.
    EXPECT_EQ(configuration_files(), (std::vector<std::string>{"approved-roots.json", "approved-roots.lock"}));
}

// The new file's contents reach stable storage before it replaces the old
// one, and its folder entry right after.
TEST_F(RootsHost, AReplacedFileReachesStorageBeforeAndAfterItsRename) {
    const std::string trace = home.at("trace");
    HostOptions traced = options();
    // No fault is set here; the run succeeds and its calls are only recorded. The trace lies
    // outside the configuration folder, so it doesn't mix with the files under test.
    traced.faults = "";
    traced.environment.emplace_back("CINDERWICK_FAULT_TRACE", trace);
    ASSERT_NE(run_request(R"({"action":"choose_root","protocol":1,"remove_id":"tv"})", traced)
                  .response()
                  .find(R"("ok":true)"),
              std::string::npos);
    // The remembered folders of the grants follow the file; they are not
    // part of its replacement.
    std::vector<std::string> calls;
    std::istringstream text(read_file(trace));
    for (std::string line; std::getline(text, line);) {
        // Syncs of the lock file are left out as well, since it carries no grants and plays no
        // part in the order being checked.
        if (!line.starts_with("fsync " + folder() + "/approved-roots.lock") &&
            line.find("/approved-folder-targets/") == std::string::npos) {
            calls.push_back(line);
        }
    }
    ASSERT_EQ(calls.size(), 3u) << read_file(trace);
    // The hyphen matters: temporary files start with "approved-roots-", while the saved file and
    // the lock continue with a dot.
    EXPECT_TRUE(calls[0].starts_with("fsync " + folder() + "/approved-roots-")) << calls[0];
    EXPECT_TRUE(calls[1].starts_with("rename " + folder() + "/approved-roots-")) << calls[1];
    EXPECT_TRUE(calls[1].ends_with(" " + approved())) << calls[1];
    // Compared as a whole line, because a prefix check would also accept a sync of a file inside
    // the folder.
    EXPECT_EQ(calls[2], "fsync " + folder());
}

// The folder is synced after the rename, so the new file may already be in place when this error
// is reported. For that reason the test checks only the message, not that the old contents remain.
TEST_F(RootsHost, AFolderThatCannotBeSyncedIsReported) {
    HostOptions failing = options();
    failing.faults = "fsync:2:5";
    EXPECT_EQ(run_request(R"({"action":"choose_root","protocol":1,"remove_id":"tv"})", failing).response(),
              error_response("Could not replace approved folders: Input/output error (os error 5)"));
}

// Forty hosts removing forty different folders at once: every removal
// stands afterwards.
TEST_F(RootsHost, ConcurrentRemovalsAreAllKept) {
    // Each host reads the list, drops one entry and writes the rest back. If two of them
    // overlapped, the later writer would bring back the entry the earlier one had removed, and
    // more than "keep" would be left at the end.
    constexpr int kHosts = 40;
    std::vector<RootGrant> grants = {{"keep", "Keep", home.at("media/films"), true}};
    for (int i = 0; i < kHosts; ++i) {
        make_folders(home.at("many/" + std::to_string(i)));
        grants.push_back({"r" + std::to_string(i), "R", home.at("many/" + std::to_string(i)), false});
    }
    ASSERT_TRUE(save_grants(approved(), grants).has_value());

    std::vector<std::future<HostRun>> hosts;
    for (int i = 0; i < kHosts; ++i) {
        // launch::async gives each request its own thread; a deferred call would run only inside
        // get(), one after another, and nothing would compete. `i` is captured by value because
        // the loop changes it while the threads run.
        hosts.push_back(std::async(std::launch::async, [this, i] {
            return run_request(R"({"action":"choose_root","protocol":1,"remove_id":"r)" + std::to_string(i) + R"("})",
                               options());
        }));
    }
    for (auto& host : hosts) {
        const HostRun run = host.get();
        EXPECT_NE(run.response().find(R"("ok":true)"), std::string::npos) << run.response() << run.errors;
    }
    const auto left = load_grants(approved());
    ASSERT_TRUE(left.has_value()) << left.error();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().id, "keep");
}

// Another program rewriting the index file in place (truncating it, then
// writing its bytes again) while refreshes read it: every request still
// answers, at worst reporting a damaged index.
TEST_F(RootsHost, AnIndexFileChangedInPlaceNeverEndsARequest) {
    // Two hundred entries give the index some length, so that there is more to read while it is
    // being cut short and refilled.
    for (int i = 0; i < 200; ++i) write_file(home.at("media/tv/Show/e" + std::to_string(i) + ".mkv"), "x");
    const std::string refresh = R"({"action":"list_roots","protocol":1,"prepare_index":true})";
    ASSERT_NE(run_request(refresh, options()).response().find(R"("ready":true)"), std::string::npos);
    const std::string index = folder() + "/library-index.json";

    // Both values are shared between the rewriting thread and the test, so they have to be atomic.
    std::atomic<bool> stop = false;
    std::atomic<int> rewrites = 0;
    std::thread rewriter([&] {
        while (!stop) {
            const std::string bytes = read_file(index);
            // Opened without replacing the file, so the truncation hits the very file a host may
            // have open. A rename would leave that reader with its old, complete copy. If the file
            // can't be opened, the loop simply tries again.
            const int fd = ::open(index.c_str(), O_WRONLY);
            if (fd < 0) continue;
            if (::ftruncate(fd, 0) == 0) {
                (void)!::write(fd, bytes.data(), bytes.size());
                ++rewrites;
            }
            ::close(fd);
        }
    });
    for (int i = 0; i < 40; ++i) {
        const HostRun run = run_request(refresh, options());
        // Touching a mapped page beyond the end of a shortened file raises SIGBUS, which would
        // show up here as a signal. The contents of the answer are left open, because a damaged
        // index is a valid thing to report; only one complete frame and a normal exit are
        // required.
        EXPECT_EQ(run.signal, 0) << i;
        EXPECT_EQ(run.exit_status, 0) << i << run.errors;
        EXPECT_TRUE(run.complete_frames() && run.frames().size() == 1) << i;
    }
    // Has to come before join(), since the thread loops until it sees the flag.
    stop = true;
    rewriter.join();
    // Without a single rewrite the requests above would have run undisturbed and shown nothing.
    EXPECT_GT(rewrites.load(), 0);
}

// A null "remove_id" counts as no removal, so the second request also goes on to the picker. The
// browser is told only that the selection was canceled, while the host writes a line of its own to
// its error output. Neither request may create the grant file.
TEST_F(RootsHost, WithoutADisplayTheChoiceIsCanceled) {
    TemporaryFolder empty_home;
    HostOptions fresh;
    fresh.home = empty_home.path();
    for (const char* request : {R"({"action":"choose_root","protocol":1,"library":true})",
                                R"({"action":"choose_root","protocol":1,"remove_id":null})"}) {
        const HostRun run = run_request(request, fresh);
        EXPECT_EQ(run.response(), error_response("Folder selection was canceled.")) << request;
        EXPECT_TRUE(run.errors.starts_with("Cinderwick ")) << run.errors;
    }
    EXPECT_FALSE(exists(empty_home.at(".local/share/Cinderwick/approved-roots.json")));
}

}  // namespace
}  // namespace cinderwick::testing
