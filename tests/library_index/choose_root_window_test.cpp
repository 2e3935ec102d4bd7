// "choose_root" through the real folder picker on a virtual X display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "approved_folders/grant_store.h"
#include "native_ui/virtual_display.h"
#include "native_ui/window_actions.h"
#include "support/temporary_folder.h"

namespace cinderwick::testing {
namespace {

// Drives the folder picker of a running host on a virtual display, then checks both the answer and
// the saved grants. Each test sends its requests through choose(), which starts a host, finds the
// window by its title and picks a folder or presses Escape. The title depends on whether a library
// was asked for, so finding the window also confirms the kind of request. Home and display last
// for a whole test, so a second host sees what the first one saved.
const std::string kShowTitle = "Authorize the source show folder";
const std::string kLibraryTitle = "Choose your media library root (includes all shows and seasons)";

std::string error_response(const std::string& message) {
    return R"({"build":"159","error":")" + message + R"(","ok":false,"protocol":1,"version":"0.2.1"})";
}

class ChooseRootWindow : public ::testing::Test {
protected:
    // display_ stays null when no display could be started. A skip inside the helper returns only
    // from the helper, so SetUp has to stop by itself.
    void SetUp() override {
        start_display_or_skip(display_);
        if (display_ == nullptr) return;
        make_folders(home_.at("media/tv/Show Folder"));
    }

    // Sends `request` to the host and answers its picker titled `title`
    // with `folder`, or with Escape when `folder` is empty.
    HostRun choose(const std::string& request, const std::string& title, const std::string& folder) {
        HostOptions options;
        options.home = home_.path();
        ProgramOnDisplay host(*display_, frame(request), options);
        if (folder.empty()) {
            EXPECT_TRUE(answer_window(*display_, title, {"Escape"}));
        } else {
            EXPECT_TRUE(choose_in_folder_picker(*display_, title, folder));
        }
        return host.finish();
    }

    std::string approved() const { return home_.at(".local/share/Cinderwick/approved-roots.json"); }

    TemporaryFolder home_;
    std::unique_ptr<VirtualDisplay> display_;
};

TEST_F(ChooseRootWindow, ApprovesTheChosenFolderOnce) {
    const HostRun first =
        choose(R"({"action":"choose_root","protocol":1})", kShowTitle, home_.at("media/tv/Show Folder"));
    auto grants = load_grants(approved());
    // The size is checked first because front() on an empty list is undefined.
    ASSERT_TRUE(grants.has_value() && grants->size() == 1u) << first.response() << first.errors;
    const RootGrant grant = grants->front();
    EXPECT_EQ(grant.path, home_.at("media/tv/Show Folder"));
    EXPECT_FALSE(grant.library);
    EXPECT_EQ(first.response(), R"({"build":"159","data":{"available":true,"id":")" + grant.id +
                                    R"(","label":"Show Folder","library":false},"ok":true,"protocol":1,)"
                                    R"("version":"0.2.1"})");

    // The same folder through a link, now as a library root: the same grant.
    ASSERT_EQ(::symlink(home_.at("media/tv").c_str(), home_.at("tv-link").c_str()), 0);
    // The link resolves to the path already saved, so the id is kept and only `library` changes
    // from false to true. A comparison of unresolved paths would have added a second grant.
    const HostRun second = choose(R"({"action":"choose_root","protocol":1,"library":true})", kLibraryTitle,
                                  home_.at("tv-link/Show Folder"));
    EXPECT_EQ(second.response(), R"({"build":"159","data":{"available":true,"id":")" + grant.id +
                                     R"(","label":"Show Folder","library":true},"ok":true,"protocol":1,)"
                                     R"("version":"0.2.1"})")
        << second.errors;
    EXPECT_EQ(load_grants(approved()), (std::vector<RootGrant>{{grant.id, "Show Folder", grant.path, true}}));
}

// Canceling is an ordinary answer: the response carries the error, the process still exits with 0,
// and the grant file isn't even created.
TEST_F(ChooseRootWindow, EscapeCancelsAndWritesNothing) {
    const HostRun run = choose(R"({"action":"choose_root","protocol":1,"library":true})", kLibraryTitle, "");
    EXPECT_EQ(run.response(), error_response("Folder selection was canceled."));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(exists(approved()));
}

}  // namespace
}  // namespace cinderwick::testing
