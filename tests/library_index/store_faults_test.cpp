// The stores under failing system calls: the exact message, the old file
// kept as it was, and no temporary file left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/temporary_folder.h"

namespace cinderwick::testing {
namespace {

// Runs the store tool with `arguments` under the fault rules `faults`;
// returns what it printed.
std::string run_tool(const std::vector<std::string>& arguments, const std::string& faults = "") {
    HostOptions options;
    options.executable = STORE_TOOL;
    options.arguments = arguments;
    // An empty string leaves the option unset, so the tool then runs without any fault rules.
    if (!faults.empty()) options.faults = faults;
    const HostRun run = run_host("", options);
    // A failed save still exits with 0, because the tool prints the failure text as its result.
    // Another status, such as the 2 of its usage error, means that the command itself was not
    // carried out.
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    return run.output;
}

// True for a lower-case hyphenated version-4 UUID.
bool is_uuid_v4(std::string_view text) {
    // Checked first because the return below reads positions 14 and 19 directly.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Position 14 is the version digit and position 19 opens the fourth group, where the variant
    // allows only 8, 9, a or b: "00000000-0000-4000-8000-000000000001" passes.
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// True when `name` is `prefix` + a version-4 UUID + ".tmp".
bool is_temporary_name(const std::string& name, std::string_view prefix) {
    // The 40 is 36 characters of UUID plus 4 of ".tmp", so a name after "library-index." must be
    // 14 + 40 = 54 long. The size test comes first and keeps the substr start within the name.
    return name.size() == prefix.size() + 40 && name.starts_with(prefix) && name.ends_with(".tmp") &&
           is_uuid_v4(std::string_view(name).substr(prefix.size(), 36));
}

// One case: the rules name a call, which of its calls fail ("1" the first, "1+" the first and all
// later ones) and the error number, which comes back in the expected message as "os error".
struct Fault {
    const char* rules;
    const char* message;
};

// GoogleTest builds a new fixture for each parameter, so no case sees files left by another.
// `file` is initialised from `home` and has to stay declared after it.
class ApprovedFoldersSave : public ::testing::TestWithParam<Fault> {
protected:
    TemporaryFolder home;
    std::string file = home.at("approved-roots.json");
};

TEST_P(ApprovedFoldersSave, FailsCleanly) {
    // The first save runs without faults to put an old file in place. It holds 2 grants and the
    // failing one would hold 5, so a replacement would show in the content.
    ASSERT_EQ(run_tool({"save-grants", file, "2"}), "ok");
    const std::string old_content = read_file(file);
    EXPECT_EQ(run_tool({"save-grants", file, "5"}, GetParam().rules), GetParam().message);
    EXPECT_EQ(read_file(file), old_content);
    // Comparing the whole folder listing also catches a leftover temporary file, whatever its
    // name.
    EXPECT_EQ(folder_entries(home.path()), std::vector<std::string>{"approved-roots.json"});
}

// Each rule breaks the save at a different system call. A failing rename is reported as "Could not
// replace", the earlier steps as "Could not save".
INSTANTIATE_TEST_SUITE_P(
    Faults, ApprovedFoldersSave,
    ::testing::Values(
        Fault{"getentropy:1:38", "Could not save approved folders: Function not implemented (os error 38)"},
        Fault{"open:1+:28", "Could not save approved folders: No space left on device (os error 28)"},
        Fault{"write:1:28", "Could not save approved folders: No space left on device (os error 28)"},
        Fault{"fsync:1:5", "Could not save approved folders: Input/output error (os error 5)"},
        Fault{"rename:1:18", "Could not replace approved folders: Invalid cross-device link (os error 18)"}));

TEST(ApprovedFoldersSaveFolder, UncreatableFolder) {
    TemporaryFolder home;
    EXPECT_EQ(run_tool({"save-grants", home.at("a/b/approved-roots.json"), "1"}, "mkdir:1+:13"),
              "Could not create the configuration folder: Permission denied (os error 13)");
    // Neither "a" nor "a/b" exists beforehand, so checking the outermost one shows that no part of
    // the path was made.
    EXPECT_FALSE(exists(home.at("a")));
}

class IndexReplace : public ::testing::TestWithParam<Fault> {
protected:
    TemporaryFolder home;
    std::string file = home.at("library-index.json");
};

TEST_P(IndexReplace, FailsCleanly) {
    ASSERT_EQ(run_tool({"replace-index", file, "2", "1"}), "ok");
    const std::string old_content = read_file(file);
    EXPECT_EQ(run_tool({"replace-index", file, "5", "1"}, GetParam().rules), GetParam().message);
    EXPECT_EQ(read_file(file), old_content);
    EXPECT_EQ(folder_entries(home.path()), std::vector<std::string>{"library-index.json"});
}

// Only the failing open carries a second, inner message between the outer text and the system
// error; the strings are compared whole, so this nesting counts.
INSTANTIATE_TEST_SUITE_P(
    Faults, IndexReplace,
    ::testing::Values(
        Fault{"getentropy:1:38", "Could not save the local File Index: Function not implemented (os error 38)"},
        Fault{"open:1+:28",
              "Could not save the local File Index: Could not write the local File Index: No space left on device "
              "(os error 28)"},
        Fault{"write:1:28", "Could not save the local File Index: No space left on device (os error 28)"},
        Fault{"rename:1:5", "Could not save the local File Index: Input/output error (os error 5)"}));

TEST(TemporaryNames, AreFreshUuidsInTheTargetsFolder) {
    // With removal failing too, the temporary files stay where they can be
    // seen: two replacements in one process leave two different names.
    TemporaryFolder home;
    // The tool goes on to its second replacement after the first has failed and prints only the
    // last result, so one message stands for two attempts.
    EXPECT_EQ(run_tool({"replace-index", home.at("library-index.json"), "1", "2"}, "rename:1+:5,unlink:1+:5"),
              "Could not save the local File Index: Input/output error (os error 5)");
    EXPECT_EQ(run_tool({"save-grants", home.at("approved-roots.json"), "1"}, "rename:1+:5,unlink:1+:5"),
              "Could not replace approved folders: Input/output error (os error 5)");
    const std::vector<std::string> names = folder_entries(home.path());
    // Two index attempts and one grants attempt make three entries. A reused name would leave
    // fewer, and a target file that had appeared would fail the name checks below.
    ASSERT_EQ(names.size(), 3u);
    // The grants file was written last but is expected first: the positions rely on the names
    // being listed in alphabetical order.
    EXPECT_TRUE(is_temporary_name(names[0], "approved-roots-")) << names[0];
    EXPECT_TRUE(is_temporary_name(names[1], "library-index.")) << names[1];
    EXPECT_TRUE(is_temporary_name(names[2], "library-index.")) << names[2];
}

TEST(FolderChoice, NoGrantWithoutARandomIdentifier) {
    TemporaryFolder home;
    make_folders(home.at("show"));
    EXPECT_EQ(run_tool({"choose", home.at("approved-roots.json"), "0", home.at("show")}, "getentropy:1:38"),
              "Could not approve the selected folder: Function not implemented (os error 38)");
    EXPECT_FALSE(exists(home.at("approved-roots.json")));
    // The same command without the fault succeeds, so the refusal above came from the missing
    // random bytes and not from the folder or the arguments.
    EXPECT_EQ(run_tool({"choose", home.at("approved-roots.json"), "0", home.at("show")}), "ok");
}

}  // namespace
}  // namespace cinderwick::testing
