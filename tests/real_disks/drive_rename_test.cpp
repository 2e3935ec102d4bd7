// Rename batches on the drives media libraries live on, each a loop image
// mounted for the test, through the real executable with its confirmation
// window answered "Yes" on a virtual X display. Where the drive's file
// system can rename without replacing (by the kernel's exclusive rename or
// by linking), every batch is made; where it can do neither (exFAT through
// FUSE), every batch fails with the text that says so and nothing moves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "approved_folders/grant_store.h"
#include "batches/batch_observation.h"
#include "batches/batch_requests.h"
#include "native_ui/virtual_display.h"
#include "native_ui/window_actions.h"
#include "real_disks/loop_mount.h"

namespace cinderwick::testing {
namespace {

using Files = std::map<std::string, std::string>;  // name in "Season 1" -> content
using Renames = std::vector<std::pair<std::string, std::string>>;

struct BatchCase {
    const char* name;
    Files before;
    Renames renames;
    Files after;  // when the drive can rename safely
    // Where it cannot, what the failed first move says before its reason.
    std::string refusal = "";
};

const BatchCase kCases[] = {
    {"Plain",
     {{"e1.mkv", "1"}, {"e2.mkv", "2"}},
     {{"e1.mkv", "Show - S01E01.mkv"}, {"e2.mkv", "Show - S01E02.mkv"}},
     {{"Show - S01E01.mkv", "1"}, {"Show - S01E02.mkv", "2"}}},
    {"LetterCaseOnly",
     {{"e1.mkv", "1"}, {"e2.mkv", "2"}},
     {{"e1.mkv", "E1.mkv"}},
     {{"E1.mkv", "1"}, {"e2.mkv", "2"}},
     "Could not prepare a case-only rename: "},
    {"WithCompanions",
     {{"e1.mkv", "1"}, {"e1.en.srt", "en"}, {"e1.nfo", "nfo"}},
     {{"e1.mkv", "Show - S01E01.mkv"}},
     {{"Show - S01E01.mkv", "1"}, {"Show - S01E01.en.srt", "en"}, {"Show - S01E01.nfo", "nfo"}}},
    {"Swap",
     {{"a.mkv", "a"}, {"a.en.srt", "a-en"}, {"b.mkv", "b"}},
     {{"a.mkv", "b.mkv"}, {"b.mkv", "a.mkv"}},
     {{"b.mkv", "a"}, {"b.en.srt", "a-en"}, {"a.mkv", "b"}}},
};

struct Drive {
    const char* kind;  // a LoopMount kind
    bool renames_safely;
};

const Drive kDrives[] = {{"ext4", true}, {"exfat", false}, {"exfat-kernel", true}, {"ntfs", true}};

// The answer of a batch that no file system call could make without
// risking a replacement: its first move fails, so nothing was renamed.
std::string refused(const std::string& folder, const std::string& first_source, const std::string& refusal) {
    return error_response("Could not rename " + folder + "/" + first_source + ": " + refusal +
                          "The file system can neither rename without replacing nor link files: Operation not "
                          "supported (os error 95). Previous renames were rolled back.");
}

std::string canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    return resolved ? resolved.get() : path;
}

class DriveRename : public ::testing::TestWithParam<std::tuple<Drive, BatchCase>> {
protected:
    DriveRename() : drive(std::get<0>(GetParam()).kind) {}

    void SetUp() override {
        if (drive.unavailable()) GTEST_SKIP() << *drive.unavailable();
        start_display_or_skip(display);
        if (display == nullptr) return;
        show = canonical(drive.mounted()) + "/Show";
        make_folders(season());
        const auto saved =
            save_grants(home.at(".local/share/Cinderwick/approved-roots.json"), {{"root-1", "Show", show, false}});
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    std::string season() const { return show + "/Season 1"; }
    Files files() const {
        Files found;
        for (const auto& [path, content] : snapshot(season())) found[path.substr(path.rfind('/') + 1)] = content;
        return found;
    }
    HostRun approve(const Renames& renames) {
        std::vector<Operation> planned;
        for (const auto& [from, to] : renames) {
            planned.push_back({"id" + std::to_string(planned.size() + 1), "Season 1/" + from, from, to, 0});
        }
        HostOptions options;
        options.home = home.path();
        ProgramOnDisplay host(*display, frame(execute_request(planned, false)), options);
        EXPECT_TRUE(answer_window(*display, kConfirmationWindowTitle, {"Return"}));
        return host.finish();
    }

    LoopMount drive;
    TemporaryFolder home;
    std::string show;
    std::unique_ptr<VirtualDisplay> display;
};

TEST_P(DriveRename, MakesTheBatchOrMovesNothing) {
    if (display == nullptr) return;
    const auto& [kind, batch] = GetParam();
    for (const auto& [name, content] : batch.before) write_file(season() + "/" + name, content);
    const HostRun host = approve(batch.renames);
    if (kind.renames_safely) {
        std::string ids;
        for (std::size_t i = 1; i <= batch.renames.size(); ++i)
            ids += (i == 1 ? "\"id" : ",\"id") + std::to_string(i) + "\"";
        EXPECT_EQ(host.response(),
                  success_response(R"({"failed":[],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[)" +
                                   ids + "]}"));
        EXPECT_EQ(files(), batch.after);
    } else {
        EXPECT_EQ(host.response(), refused(season(), batch.renames.front().first, batch.refusal));
        EXPECT_EQ(files(), batch.before);
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveRename,
                         ::testing::Combine(::testing::ValuesIn(kDrives), ::testing::ValuesIn(kCases)),
                         [](const auto& test) {
                             std::string kind = std::get<0>(test.param).kind;
                             std::erase(kind, '-');
                             return kind + "_" + std::get<1>(test.param).name;
                         });

}  // namespace
}  // namespace cinderwick::testing
