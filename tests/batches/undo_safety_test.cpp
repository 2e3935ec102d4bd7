// The undo and the recovery act only on what is the batch's: a file counts
// only with its device, inode and size and no change since the batch; a
// batch another undo holds is refused, not skipped; and journals are never
// followed through links nor acted on outside the folders approved now,
// but set aside and listed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "batches/batch_observation.h"
#include "batches/batch_requests.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

class UndoSafety : public ::testing::Test {
protected:
    HostRun batch(const std::vector<Operation>& operations) const {
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {approved.show(), approved.timing_log(), approved.configuration()};
        return run_host(execute_request(operations, false), options);
    }
    HostRun undo_probe(std::vector<std::pair<std::string, std::optional<std::string>>> environment = {},
                       std::function<void(pid_t)> on_started = {}) const {
        HostOptions options;
        options.executable = UNDO_PROBE;
        options.arguments = {approved.configuration()};
        options.environment = std::move(environment);
        options.on_started = std::move(on_started);
        return run_host("", options);
    }
    // The real host's command (no window can open: none is needed).
    HostRun command(const std::string& word) const {
        HostOptions options;
        options.home = approved.home.path();
        options.arguments = {word};
        return run_host("", options);
    }
    HostRun next_request() const {
        HostOptions options;
        options.home = approved.home.path();
        const HostRun host = run_request(R"({"action":"list_roots","protocol":1})", options);
        EXPECT_EQ(host.exit_status, 0) << host.errors;
        return host;
    }
    std::string journals() const { return approved.configuration() + "/rename-journals"; }
    std::string history() const { return approved.configuration() + "/rename-history"; }
    // The "finished" record of the only batch in the history.
    std::uint64_t finished_ns() const {
        const auto kept = names_in(history());
        EXPECT_EQ(kept.size(), 1u);
        if (kept.size() != 1) return 0;
        const std::string text = read_file(history() + "/" + kept[0]);
        const std::size_t at = text.find("\nfinished ");
        EXPECT_NE(at, std::string::npos) << text;
        return at == std::string::npos ? 0 : std::stoull(text.substr(at + 10));
    }

    ApprovedHome approved{3};
};

struct IdentityCase {
    const char* name;
    void (*change)(const std::string& renamed, std::uint64_t finished_ns);
    std::string refusal;  // after the renamed file's path; "" when the undo goes ahead
};

void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

class UndoIdentity : public UndoSafety, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(UndoIdentity, OnlyTheBatchsOwnUnchangedFileIsUndone) {
    const IdentityCase& c = GetParam();
    ASSERT_NE(batch(approved.episodes(3)).response().find(R"("ok":true)"), std::string::npos);
    c.change(approved.destination(2), finished_ns());
    const auto before = snapshot(approved.show());

    const HostRun undo = undo_probe();
    if (c.refusal.empty()) {
        EXPECT_EQ(undo.exit_status, 0) << undo.output;
        EXPECT_EQ(undo.output, "Cinderwick gave 3 file(s) their old names again.\n");
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(read_file(approved.source(i)), "e" + std::to_string(i));
        return;
    }
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.output, "Cinderwick cannot undo the last rename batch: " + approved.destination(2) + c.refusal +
                               ". No files were renamed.\n");
    EXPECT_EQ(snapshot(approved.show()), before);
    EXPECT_EQ(names_in(history()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UndoIdentity,
    ::testing::Values(IdentityCase{"SameInodeAndSize", [](const std::string&, std::uint64_t) {}, ""},
                      IdentityCase{"OtherInode",
                                   [](const std::string& renamed, std::uint64_t) {
                                       // Written beside it first, so the newcomer cannot
                                       // reuse the old inode.
                                       write_file(renamed + ".new", "e2");
                                       ASSERT_EQ(::rename((renamed + ".new").c_str(), renamed.c_str()), 0);
                                   },
                                   ": the renamed file is no longer there"},
                      IdentityCase{"SameInodeOtherSize",
                                   [](const std::string& renamed, std::uint64_t) { write_file(renamed, "e2+"); },
                                   ": the renamed file has changed since the batch (its size is 3 bytes, not 2)"},
                      IdentityCase{"SameInodeAndSizeChangedAfterTheBatch",
                                   [](const std::string& renamed, std::uint64_t finished) {
                                       // The change time moves on with the clock's ticks:
                                       // change the file until it shows a time after the
                                       // batch's end.
                                       struct stat status{};
                                       for (int attempt = 0; attempt < 100000; ++attempt) {
                                           ASSERT_EQ(::chmod(renamed.c_str(), attempt % 2 == 0 ? 0600 : 0644), 0);
                                           ASSERT_EQ(::stat(renamed.c_str(), &status), 0);
                                           const auto ctime =
                                               static_cast<std::uint64_t>(status.st_ctim.tv_sec) * 1'000'000'000U +
                                               static_cast<std::uint64_t>(status.st_ctim.tv_nsec);
                                           if (ctime > finished) return;
                                           std::this_thread::yield();
                                       }
                                       FAIL() << "the change time never passed the batch's end";
                                   },
                                   ": the renamed file has changed since the batch (it was changed after the batch)"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UndoSafety, ASecondUndoRefusesTheBatchTheFirstHoldsAndLooksNoFurtherBack) {
    // Two batches: the older renames e1, the newer e2 and e3.
    ASSERT_NE(batch({approved.episodes(1)[0]}).response().find(R"("ok":true)"), std::string::npos);
    std::vector<Operation> newer = approved.episodes(3);
    newer.erase(newer.begin());
    ASSERT_NE(batch(newer).response().find(R"("ok":true)"), std::string::npos);

    std::atomic<pid_t> started{0};
    auto first = std::async(std::launch::async, [this, &started] {
        return undo_probe({{"CINDERWICK_PROBE_STOP_IN_CONFIRM", "1"}}, [&started](pid_t pid) { started = pid; });
    });
    // Declared after the run, so destroyed before the run is waited for:
    // whatever fails below, the first undo goes on and ends.
    const ContinueOnExit release(started);
    ASSERT_TRUE(wait_until_stopped(started)) << "the first undo did not stop";
    const pid_t pid = started;
    const auto before = snapshot(approved.show());

    const HostRun second = command("undo");
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.output,
              "Cinderwick cannot undo the last rename batch now: another Cinderwick process is using it.\n");
    EXPECT_EQ(snapshot(approved.show()), before);
    EXPECT_NE(command("history").output.find("  2 file(s) in " + approved.season() +
                                             "  (in use by another Cinderwick process)  (next for \"cinderwick "
                                             "undo\")\n"),
              std::string::npos);

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const HostRun finished = first.get();
    EXPECT_EQ(finished.output, "Cinderwick gave 2 file(s) their old names again.\n");
    EXPECT_EQ(read_file(approved.destination(1)), "e1");
    EXPECT_EQ(read_file(approved.source(2)), "e2");
    EXPECT_EQ(read_file(approved.source(3)), "e3");
}

// A path as journals write it: spaces and "%" escaped (the test paths have
// no other bytes that need it).
std::string encoded(const std::string& path) {
    std::string out;
    for (const char c : path) out += c == ' ' ? "%20" : c == '%' ? "%25" : std::string(1, c);
    return out;
}

// A journal in the form the previous version wrote, by hand: one file,
// renamed from `source` to `destination`, as found there now.
std::string journal_for(const std::string& source, const std::string& destination) {
    struct stat info{};
    EXPECT_EQ(::stat(destination.c_str(), &info), 0) << destination;
    return "cinderwick rename journal 1\nid crafted\nstarted 1000\nfolder " +
           encoded(source.substr(0, source.rfind('/'))) + "\nrename " + std::to_string(info.st_dev) + " " +
           std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " + encoded(source) + " " +
           encoded(destination) + " -\nend 1\n";
}

TEST_F(UndoSafety, AJournalOfAnUnapprovedFolderIsSetAsideListedAndNeverActedOn) {
    const std::string outside = approved.home.at("outside");
    make_folders(outside);
    write_file(outside + "/renamed.mkv", "private");
    make_folders(journals());
    write_file(journals() + "/crafted.journal", journal_for(outside + "/original.mkv", outside + "/renamed.mkv"));

    const HostRun recovery = next_request();
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"renamed.mkv"});
    EXPECT_EQ(names_in(journals()), std::vector<std::string>{"crafted.unapproved"});
    EXPECT_NE(recovery.errors.find("Cinderwick set a rename journal aside as " + journals() +
                                   "/crafted.unapproved without acting on it: " + outside +
                                   " is not inside a folder approved now.\n"),
              std::string::npos)
        << recovery.errors;
    // Each later request says that it skipped it; the history lists it.
    EXPECT_NE(next_request().errors.find("Cinderwick skipped the rename journal " + journals() +
                                         "/crafted.unapproved, which was set aside; see \"cinderwick history\".\n"),
              std::string::npos);
    EXPECT_NE(command("history").output.find(" 1 file(s) in " + outside + "  (set aside, not acted on: " + journals() +
                                             "/crafted.unapproved)\n"),
              std::string::npos);
    EXPECT_EQ(command("undo").output, "Cinderwick has no rename batch to undo.\n");
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"renamed.mkv"});
}

TEST_F(UndoSafety, LinksToJournalsAreNeverFollowed) {
    // A batch's own journal, as if its process had died, kept elsewhere.
    ASSERT_NE(batch(approved.episodes(1)).response().find(R"("ok":true)"), std::string::npos);
    const std::string elsewhere = approved.home.at("elsewhere");
    make_folders(elsewhere);
    write_file(elsewhere + "/dead.journal", journal_for(approved.source(1), approved.destination(1)));

    // The journal folder a link to it: not looked into.
    ASSERT_EQ(::rmdir(journals().c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), journals().c_str()), 0);
    HostRun recovery = next_request();
    EXPECT_TRUE(exists(approved.destination(1)));
    EXPECT_NE(recovery.errors.find("Cinderwick did not look into " + journals() +
                                   ": it is a symbolic link; no rename journal was acted on.\n"),
              std::string::npos)
        << recovery.errors;
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"dead.journal"});
    // Nor does a batch write its journal through the link.
    EXPECT_EQ(batch({approved.episodes(2)[1]}).response(),
              error_response("Could not record the rename batch: Too many levels of symbolic links (os error 40). No "
                             "files were renamed."));
    EXPECT_TRUE(exists(approved.source(2)));
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"dead.journal"});

    // A history folder that is a link: the undo does not look there.
    const std::string kept = approved.home.at("kept");
    ASSERT_EQ(::rename(history().c_str(), kept.c_str()), 0);
    ASSERT_EQ(::symlink(kept.c_str(), history().c_str()), 0);
    EXPECT_EQ(command("undo").output, "Cinderwick has no rename batch to undo.\n");
    EXPECT_TRUE(exists(approved.destination(1)));

    // A journal that is a link itself: set aside, the link and not its
    // target, and reported.
    ASSERT_EQ(::unlink(journals().c_str()), 0);
    make_folders(journals());
    ASSERT_EQ(::symlink((elsewhere + "/dead.journal").c_str(), (journals() + "/dead.journal").c_str()), 0);
    recovery = next_request();
    EXPECT_TRUE(exists(approved.destination(1)));
    EXPECT_EQ(names_in(journals()), std::vector<std::string>{"dead.unreadable"});
    EXPECT_NE(recovery.errors.find("Cinderwick found a rename journal it cannot read (Too many levels of symbolic "
                                   "links (os error 40)) and kept it as " +
                                   journals() + "/dead.unreadable; nothing was changed.\n"),
              std::string::npos)
        << recovery.errors;
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"dead.journal"});
    EXPECT_NE(command("history").output.find(journals() + "/dead.unreadable  (set aside, not acted on: it cannot be "
                                                          "read: Too many levels of symbolic links (os error 40))\n"),
              std::string::npos);
}

// A journal written by the previous version (no "finished" record) is
// still recovered.
TEST_F(UndoSafety, AJournalOfThePreviousVersionIsRecovered) {
    ASSERT_EQ(::rename(approved.source(1).c_str(), approved.destination(1).c_str()), 0);
    make_folders(journals());
    write_file(journals() + "/old.journal", journal_for(approved.source(1), approved.destination(1)));
    const HostRun recovery = next_request();
    EXPECT_NE(recovery.errors.find("Cinderwick put back 1 file(s) of an interrupted rename batch.\n"),
              std::string::npos)
        << recovery.errors;
    EXPECT_EQ(read_file(approved.source(1)), "e1");
    EXPECT_TRUE(names_in(journals()).empty());
}

}  // namespace
}  // namespace cinderwick::testing
