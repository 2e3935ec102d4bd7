// The host started by a person: the usage and version at once, on a terminal
// too; the approved folders listed and forgotten; the doctor beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/temporary_folder.h"

namespace cinderwick::testing {
namespace {

// Runs the host with given arguments and compares its output, its errors and its exit status with
// the exact text expected. The fixture gives a test its own home folder; options() points the host
// there, and run_host, run_on_terminal or run_request starts it. ApprovedFolders writes a file of
// approved folders into that home before the host runs. This usage text is shared: asked for, it
// is expected on the output with status 0; after a mistake, on the errors with status 2. A command
// that is well formed but fails gives status 1.
const std::string kUsage =
    "Usage: cinderwick COMMAND [OPTION...]\n"
    "\n"
    "Cinderwick renames a show's video files for a browser extension, which starts it\n"
    "by itself. These commands are for you:\n"
    "\n"
    "  folders              list the approved folders and media libraries\n"
    "  forget ID            stop approving the folder with this id (see \"folders\")\n"
    "  history              list the recorded rename batches, newest first\n"
    "  undo                 put back the names and metadata of the last rename batch\n"
    "  connect [EXTENSION]  let another extension start Cinderwick\n"
    "  doctor               check that the browsers find and can start Cinderwick\n"
    "  help [COMMAND]       show this text, or a command's (also --help)\n"
    "  version              show the version (also --version)\n"
    "\n"
    "\"cinderwick COMMAND --help\" tells more of one; the manual page of all: man cinderwick\n";

const std::string kPing = R"({"action":"ping","protocol":1})";

// GoogleTest builds a new fixture object for every test, so each starts with a fresh home, while
// all the runs within one test share it.
class CommandLine : public ::testing::Test {
protected:
    // Sets just the home and the arguments; a test that needs another field, such as the
    // executable, changes the returned copy.
    HostOptions options(std::vector<std::string> arguments) const {
        HostOptions result;
        result.home = home.path();
        result.arguments = std::move(arguments);
        return result;
    }
    std::string configuration_folder() const { return home.at(".local/share/Cinderwick"); }
    std::string approved_file() const { return configuration_folder() + "/approved-roots.json"; }

    // The host with standard input on a terminal on which nothing is typed:
    // what it wrote, and its exit status.
    HostRun run_on_terminal(const std::vector<std::string>& arguments) const {
        HostOptions terminal = options(arguments);
        // This field is the one difference from run_host("", options(arguments)), so comparing the
        // two runs isolates the effect of the terminal.
        terminal.typed_on_terminal = "";
        return run_host("", terminal);
    }

    TemporaryFolder home;
};

TEST_F(CommandLine, HelpAndVersionPrintAndExitAtOnce) {
    // Each case is an argument list and the whole output it must give. "undo --version" shows that
    // the option wins over the command: the version is printed and nothing is undone.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, kUsage},
        {{"help"}, kUsage},
        {{"-h"}, kUsage},
        {{"--version"}, "cinderwick 0.2.1 (build 159)\n"},
        {{"version"}, "cinderwick 0.2.1 (build 159)\n"},
        {{"history", "--help"},
         "Usage: cinderwick history [--json]\n\nList the recorded rename batches, newest first.\n\nOptions:\n"
         "  --json                   print a JSON array instead of lines, for programs\n"
         "  --help, -h               show this text\n"
         "  --version                show the version\n"},
        {{"help", "forget"},
         "Usage: cinderwick forget ID\n\nStop approving the folder with this id (see \"folders\").\n\nOptions:\n"
         "  --help, -h               show this text\n"
         "  --version                show the version\n"},
        {{"undo", "--version"}, "cinderwick 0.2.1 (build 159)\n"}};
    for (const auto& [arguments, printed] : cases) {
        const HostRun run = run_host("", options(arguments));
        // The first argument labels a failure, so no argument list in this table may be empty.
        EXPECT_EQ(run.output, printed) << arguments[0];
        EXPECT_EQ(run.errors, "") << arguments[0];
        EXPECT_EQ(run.exit_status, 0) << arguments[0];
        const HostRun on_terminal = run_on_terminal(arguments);
        EXPECT_EQ(on_terminal.output, printed) << arguments[0];
        EXPECT_EQ(on_terminal.exit_status, 0) << arguments[0];
    }
    // Checked once for all 16 runs above (8 cases, each with and without a terminal): asking for
    // help or the version must not create the host's data folder.
    EXPECT_FALSE(exists(home.at(".local")));
}

TEST_F(CommandLine, OnATerminalNoCommandOrAnUnknownOnePrintsTheUsage) {
    // The terminal matters here: with no arguments and no terminal, the host serves a request
    // instead, as the next test expects.
    const HostRun bare = run_on_terminal({});
    EXPECT_EQ(bare.output, "");
    EXPECT_EQ(bare.errors, kUsage);
    EXPECT_EQ(bare.exit_status, 2);

    const HostRun unknown = run_on_terminal({"frobnicate"});
    EXPECT_EQ(unknown.output, "");
    EXPECT_EQ(unknown.errors, "Cinderwick has no command \"frobnicate\".\n\n" + kUsage);
    EXPECT_EQ(unknown.exit_status, 2);
}

// Chromium passes the extension's origin (on some systems followed by its
// window), Firefox the manifest's path and the add-on id; with no argument
// and standard input not a terminal, the host serves the request too.
TEST_F(CommandLine, TheBrowsersArgumentsServeTheRequest) {
    // The first list is empty, so the checks below cannot label failures with arguments[0].
    // Nothing here creates the manifest that the last list names.
    const std::vector<std::vector<std::string>> argument_lists = {
        {},
        {"chrome-extension://bfjodlpohdnajafajagljmaimolmmcjo/"},
        {"chrome-extension://bfjodlpohdnajafajagljmaimolmmcjo/", "--parent-window=0"},
        {home.at(".mozilla/native-messaging-hosts/com.cinderwick.companion.json"), "test-extension@cinderwick.invalid"},
    };
    for (const auto& arguments : argument_lists) {
        const HostRun run = run_request(kPing, options(arguments));
        // Just the start is compared, so the list of capabilities can change without breaking this
        // test. The build number must agree with the version lines above and the list_roots reply
        // below.
        EXPECT_TRUE(run.response().starts_with(R"({"build":"159","data":{"capabilities":[)")) << run.output;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exit_status, 0);
    }
}

// A usage error is one on a terminal or not: nothing waits for a request.
TEST_F(CommandLine, MisusedCommandsPrintTheUsage) {
    // A leading dash decides between "no option" and "no command". An extension's origin counts as
    // a browser's start alone or before --parent-window=0, but with "extra" after it, it is
    // reported as an unknown command.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"frobnicate"}, "Cinderwick has no command \"frobnicate\".\n"},
        {{"--frobnicate"}, "Cinderwick has no option --frobnicate.\n"},
        {{"chrome-extension://bfjodlpohdnajafajagljmaimolmmcjo/", "extra"},
         "Cinderwick has no command \"chrome-extension://bfjodlpohdnajafajagljmaimolmmcjo/\".\n"},
        {{"folders", "extra"}, "Cinderwick folders takes no argument.\n"},
        {{"folders", "--all"}, "Cinderwick folders has no option --all.\n"},
        {{"forget"}, "Cinderwick forget takes one argument: the folder's id.\n"},
        {{"forget", "a", "b"}, "Cinderwick forget takes one argument: the folder's id.\n"},
        {{"undo", "--now"}, "Cinderwick undo has no option --now.\n"},
        {{"history", "all"}, "Cinderwick history takes no argument.\n"},
        {{"connect", "a", "b"}, "Cinderwick connect takes at most one argument: the extension.\n"},
        {{"doctor", "--fix"}, "Cinderwick doctor has no option --fix.\n"},
        {{"help", "frobnicate"}, "Cinderwick has no command \"frobnicate\".\n"},
    };
    for (const auto& [arguments, complaint] : cases) {
        for (const bool terminal : {false, true}) {
            const HostRun run = terminal ? run_on_terminal(arguments) : run_host("", options(arguments));
            // The flag prints as 0 or 1, so a failure labelled "undo1" is the undo case on a
            // terminal.
            EXPECT_EQ(run.output, "") << arguments[0] << terminal;
            // The complaint ends its own line, so the added newline makes the blank line before
            // the usage.
            EXPECT_EQ(run.errors, complaint + "\n" + kUsage) << arguments[0] << terminal;
            EXPECT_EQ(run.exit_status, 2) << arguments[0] << terminal;
        }
    }
}

// Having no approvals is not a failure: the status is 0, and the hint goes to the errors so that
// the list on the output stays empty.
TEST_F(CommandLine, FoldersWithoutAnyApprovedFolder) {
    const HostRun run = run_host("", options({"folders"}));
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "Cinderwick has no approved folders yet: approve one from the browser extension.\n");
    EXPECT_EQ(run.exit_status, 0);
}

class ApprovedFolders : public CommandLine {
protected:
    void SetUp() override {
        // This folder exists and /nowhere/films does not, which gives the listing one available
        // and one unavailable entry.
        make_folders(home.at("media/Shows"));
        make_folders(configuration_folder());
        // In the raw string, \t stays a backslash and a t, which JSON reads as a real tab inside
        // the label. The home's path is inserted unescaped, so it must hold no quote or backslash.
        write_file(approved_file(),
                   R"({"roots":[)"
                   R"({"id":"id-shows","label":"Shows","path":")" +
                       home.at("media/Shows") +
                       R"(","library":false},)"
                       R"({"id":"id-nas","label":"NAS\tfilms","path":"/nowhere/films","library":true}]})");
    }
};

TEST_F(ApprovedFolders, FoldersListsEachWithItsKindAndAvailability) {
    const HostRun run = run_host("", options({"folders"}));
    // Five fields separated by tabs: id, kind, availability, label, path. The tab within the NAS
    // label is expected as the two characters \t, so it cannot be taken for a separator.
    EXPECT_EQ(run.output, "id-shows\tfolder\tavailable\tShows\t" + home.at("media/Shows") +
                              "\n"
                              "id-nas\tlibrary\tunavailable\tNAS\\tfilms\t/nowhere/films\n");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, 0);
}

TEST_F(ApprovedFolders, ForgetRemovesOneAndAnUnknownIdChangesNothing) {
    const std::string before = read_file(approved_file());
    const HostRun unknown = run_host("", options({"forget", "id-other"}));
    EXPECT_EQ(unknown.output, "");
    EXPECT_EQ(unknown.errors,
              "Cinderwick has no approved folder with the id id-other (\"cinderwick folders\" lists them).\n");
    EXPECT_EQ(unknown.exit_status, 1);
    // Comparing the raw text also catches a rewrite that keeps the same approvals but lays them
    // out differently.
    EXPECT_EQ(read_file(approved_file()), before);

    const HostRun forgot = run_host("", options({"forget", "id-nas"}));
    EXPECT_EQ(forgot.output, "Forgot NAS\\tfilms (/nowhere/films): Cinderwick no longer renames anything there.\n");
    EXPECT_EQ(forgot.errors, "");
    EXPECT_EQ(forgot.exit_status, 0);
    // A separate run has to read the approvals again, so this shows that the removal was saved and
    // that the other folder kept its entry.
    EXPECT_EQ(run_host("", options({"folders"})).output,
              "id-shows\tfolder\tavailable\tShows\t" + home.at("media/Shows") + "\n");
    // The browser sees the same list.
    EXPECT_EQ(run_request(R"({"action":"list_roots","protocol":1})", options({})).response(),
              R"({"build":"159","data":[{"available":true,"id":"id-shows","label":"Shows","library":false}],)"
              R"("ok":true,"protocol":1,"version":"0.2.1"})");
}

TEST_F(ApprovedFolders, UnreadableGrantsAreReported) {
    // An opened but never closed object is invalid JSON.
    write_file(approved_file(), "{");
    // The first list spells out its type so that the loop can deduce the element type for the
    // second, which is bare braces.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"folders"}, {"forget", "id-nas"}}) {
        const HostRun run = run_host("", options(arguments));
        EXPECT_EQ(run.output, "");
        // Each command names its own failure before the shared reason; the detail after the last
        // colon is left open.
        EXPECT_TRUE(
            run.errors.starts_with(std::string("Cinderwick cannot ") +
                                   (arguments[0] == "folders" ? "list the approved folders" : "forget the folder") +
                                   ": Approved folder configuration is invalid: "))
            << run.errors;
        EXPECT_EQ(run.exit_status, 1);
    }
}

// `cinderwick doctor` runs the doctor installed beside the host, with the
// arguments it was given.
TEST_F(CommandLine, DoctorRunsTheDoctorBesideTheHost) {
    // This part relies on the folder of the built host holding no cinderwick-doctor.
    const HostRun none = run_host("", options({"doctor"}));
    EXPECT_EQ(none.output, "");
    EXPECT_EQ(none.errors, "Cinderwick has no cinderwick-doctor beside it (" +
                               std::filesystem::path(CINDERWICK_EXECUTABLE).parent_path().string() +
                               "/cinderwick-doctor); install Cinderwick with scripts/install or the Debian package.\n");
    EXPECT_EQ(none.exit_status, 1);

    make_folders(home.at("prefix"));
    // A copy lets a doctor be put beside the host without touching the build folder.
    std::filesystem::copy_file(CINDERWICK_EXECUTABLE, home.at("prefix/cinderwick"));
    write_file(home.at("prefix/cinderwick-doctor"), "#!/bin/sh\necho \"doctor: $*\"\nexit 3\n");
    ::chmod(home.at("prefix/cinderwick-doctor").c_str(), 0755);
    // As /usr/bin/cinderwick links to the packaged host.
    make_folders(home.at("bin"));
    // The bin folder holds no doctor, so the host finds one only by following the link to its real
    // place in prefix.
    std::filesystem::create_symlink(home.at("prefix/cinderwick"), home.at("bin/cinderwick"));
    HostOptions linked = options({"doctor", "--system"});
    linked.executable = home.at("bin/cinderwick");
    const HostRun run = run_host("", linked);
    // The word "doctor" before the colon comes from the script; the host passes on just what
    // follows its command, here --system.
    EXPECT_EQ(run.output, "doctor: --system\n");
    EXPECT_EQ(run.exit_status, 3);
}

}  // namespace
}  // namespace cinderwick::testing
