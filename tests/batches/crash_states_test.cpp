// The power-cut model itself: which states a record of changes can leave.
#include "batches/crash_states.h"

#include <gtest/gtest.h>

namespace cinderwick::testing {
namespace {

using Kind = FileSystemChange::Kind;

// The contents under each name, in every state the changes can leave.
std::set<std::map<std::string, std::string>> states_of(const std::string& record) {
    Disk initial;
    initial.root = "/r";
    initial.folders = {"/r", "/r/a", "/r/b"};
    initial.names["/r/a/old"] = 0;
    initial.contents[0] = "old";
    const CrashStates states(initial, parse_change_record(record, "/r", [](const std::string&) { return false; }));
    std::set<std::map<std::string, std::string>> seen;
    // The limit of 10 exceeds the number of changes in the records below, so every subset is
    // tried. Only names and bytes are kept: states that differ just in folders or in `complete`
    // fall together.
    states.for_each_state(10, [&seen](const Disk& disk, bool) {
        std::map<std::string, std::string> files;
        for (const auto& [path, file] : disk.names) files[path] = disk.contents.at(file);
        seen.insert(files);
    });
    return seen;
}

const std::string kWrittenAndPlaced = "create\t/r/a/.t\nwrite\t/r/a/.t\t0\t6e6577\nrename\t/r/a/.t\t/r/a/new\n";

TEST(CrashStates, AFilePlacedWithoutASyncCanBeEmpty) {
    // The folder's sync forces the create and the rename but not the write, so after it the new
    // name is certain and its bytes are not. The states with .t or with old alone come from
    // earlier cuts.
    const auto states = states_of(kWrittenAndPlaced + "fsync\t/r/a\n");
    EXPECT_TRUE(states.contains({{"/r/a/old", "old"}, {"/r/a/new", ""}}));
    EXPECT_TRUE(states.contains({{"/r/a/old", "old"}, {"/r/a/new", "new"}}));
    EXPECT_TRUE(states.contains({{"/r/a/old", "old"}, {"/r/a/.t", "new"}}));
    EXPECT_TRUE(states.contains({{"/r/a/old", "old"}}));
}

TEST(CrashStates, ContentsSyncedBeforeThePlacingAreNeverLost) {
    for (const std::string sync : {"fsync\t/r/a/.t\n", "syncfs\t/r\n"}) {
        const std::string record =
            "create\t/r/a/.t\nwrite\t/r/a/.t\t0\t6e6577\n" + sync + "rename\t/r/a/.t\t/r/a/new\n";
        for (const auto& state : states_of(record)) {
            // A cut before the rename, or a lost create, leaves no new name; only where it stands
            // must the bytes be there.
            if (state.contains("/r/a/new")) {
                EXPECT_EQ(state.at("/r/a/new"), "new") << sync;
            }
        }
    }
}

TEST(CrashStates, AMoveIsForcedOnlyByItsNewFolder) {
    const std::string moved = "rename\t/r/a/old\t/r/b/old\n";
    EXPECT_TRUE(states_of(moved + "fsync\t/r/a\n").contains({{"/r/a/old", "old"}}));
    EXPECT_TRUE(states_of(moved + "fsync\t/r/a\n").contains({{"/r/b/old", "old"}}));
    // After the sync of the new folder, the power cut after the last change
    // can only leave the moved file (earlier cuts still leave the old one).
    const auto states = states_of(moved + "fsync\t/r/b\n" + "create\t/r/b/x\n");
    // x is created after the sync, so a state with x stems from the last cut, where the move is
    // already forced.
    EXPECT_FALSE(states.contains({{"/r/a/old", "old"}, {"/r/b/x", ""}}));
    EXPECT_TRUE(states.contains({{"/r/b/old", "old"}, {"/r/b/x", ""}}));
}

TEST(CrashStates, AFolderSurvivesOnlyWithItsParentSynced) {
    const std::string created = "mkdir\t/r/c\ncreate\t/r/c/f\nfsync\t/r/c\n";
    // Syncing /r/c forces the create of f but not the mkdir, which is a change in /r. When the
    // mkdir is lost, f finds no parent and is refused even though it was forced. x again marks the
    // last cut.
    EXPECT_TRUE(states_of(created + "create\t/r/a/x\n").contains({{"/r/a/old", "old"}, {"/r/a/x", ""}}));
    EXPECT_FALSE(states_of("mkdir\t/r/c\nfsync\t/r\ncreate\t/r/c/f\nfsync\t/r/c\ncreate\t/r/a/x\n")
                     .contains({{"/r/a/old", "old"}, {"/r/a/x", ""}}));
}

}  // namespace
}  // namespace cinderwick::testing
