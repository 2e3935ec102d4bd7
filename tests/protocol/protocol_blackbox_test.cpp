// The host as the browser sees it: frames in, frames out, exit status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/host_process.h"
#include "support/temporary_folder.h"

namespace cinderwick::testing {
namespace {

// The body is 242 bytes long, a number the tests below also state on their own (as 0xF2 and as
// 242), so a build or version text of another length means changing those too.
const std::string kPingResponse =
    R"({"build":"159","data":{"capabilities":["approved_roots","atomic_rename","metadata_write",)"
    R"("allowlisted_artwork","native_confirmation","streaming_progress","media_libraries",)"
    R"("persistent_library_index"]},"ok":true,"protocol":1,"version":"0.2.1"})";

// The message is pasted in without JSON escaping, so it must already be written as it would stand
// between the quotes.
std::string error_response(const std::string& message) {
    return R"({"build":"159","error":")" + message + R"(","ok":false,"protocol":1,"version":"0.2.1"})";
}

// Unlike frame(), this takes a bare number, so a test can announce a length that does not fit the
// body. The lowest byte comes first: 8'388'609 is 0x800001 and becomes 01 00 80 00.
std::string length_prefix(std::uint32_t length) {
    std::string prefix(4, '\0');
    for (int i = 0; i < 4; ++i) prefix[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return prefix;
}

// Each test gets a fresh home folder, and options() points HOME at it, so whatever the host
// creates there can be checked without touching the real home or another test's files.
class HostProtocol : public ::testing::Test {
protected:
    TemporaryFolder home;
    HostOptions options() const {
        HostOptions result;
        result.home = home.path();
        return result;
    }
    std::string configuration_folder() const { return home.at(".local/share/Cinderwick"); }
};

TEST_F(HostProtocol, PingAnswersTheFixedFrameAndTouchesNothing) {
    const HostRun run = run_request(R"({"action":"ping","protocol":1})", options());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, frame(kPingResponse));
    // The length is spelled out as bytes here, independently of frame(), so an error in that
    // helper's byte order could not hide one in the host. The explicit 4 keeps the three zero
    // bytes, at which a plain literal would end.
    EXPECT_EQ(run.output.substr(0, 4), std::string("\xF2\0\0\0", 4));
    EXPECT_EQ(run.errors, "");
    EXPECT_FALSE(exists(home.at(".local")));
}

// Chromium starts the host with the extension's origin, Firefox with the
// manifest's path and the add-on's id: neither may ever select a mode of the
// executable other than serving the request.
TEST_F(HostProtocol, TheBrowsersArgumentsAreIgnored) {
    const std::vector<std::vector<std::string>> argument_lists = {
        {"chrome-extension://bfjodlpohdnajafajagljmaimolmmcjo/"},
        {home.at(".mozilla/native-messaging-hosts/com.cinderwick.companion.json"), "test-extension@cinderwick.invalid"},
    };
    for (const auto& arguments : argument_lists) {
        HostOptions started = options();
        started.arguments = arguments;
        const HostRun run = run_request(R"({"action":"ping","protocol":1})", started);
        EXPECT_EQ(run.output, length_prefix(242) + kPingResponse) << arguments.back();
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exit_status, 0);
    }
}

TEST_F(HostProtocol, FramingFaults) {
    struct Case {
        std::string name;
        std::string input;
        std::string message_prefix;
    };
    // Each case breaks the framing at a different stage: nothing at all, 2 of the 4 length bytes,
    // a length out of range, 17 of 40 announced bytes, and a whole frame with bad JSON. In the
    // last, the valid object fills columns 1 to 30, so the stray x is at column 31.
    const Case cases[] = {
        {"closed input", "", "Could not read the native message length: "},
        {"short length", std::string("\x05\x00", 2), "Could not read the native message length: "},
        {"zero length", length_prefix(0) + "{}", "Native message size is invalid."},
        {"one above the limit", length_prefix(8'388'609), "Native message size is invalid."},
        {"short body", length_prefix(40) + R"({"action":"ping"})", "Could not read the native message: "},
        {"invalid body", frame(R"({"action":"ping","protocol":1}x)"),
         "The companion request is invalid: trailing characters at line 1 column 31"},
    };
    for (const Case& c : cases) {
        const HostRun run = run_host(c.input, options());
        EXPECT_EQ(run.exit_status, 0) << c.name;
        ASSERT_EQ(run.frames().size(), 1u) << c.name;
        const std::string response = run.response();
        // Only the start and the end of the response are compared, because the read failures end
        // in a detail that the table leaves open after the colon.
        const std::string expected_start = R"({"build":"159","error":")" + c.message_prefix;
        EXPECT_EQ(response.substr(0, expected_start.size()), expected_start) << c.name << ": " << response;
        EXPECT_TRUE(response.ends_with(R"(","ok":false,"protocol":1,"version":"0.2.1"})")) << c.name;
    }
}

TEST_F(HostProtocol, LargestBodyAndTrailingWhitespaceAreAccepted) {
    std::string body = R"({"action":"ping","protocol":1})";
    body += " \t\r\n";
    // Spaces fill the body up to exactly 8 MiB, the largest length accepted; FramingFaults shows
    // that one byte more is refused.
    body.resize(8'388'608, ' ');
    const HostRun run = run_request(body, options());
    EXPECT_EQ(run.response(), kPingResponse);
}

TEST_F(HostProtocol, OnlyTheFirstOfTwoRequestsIsAnswered) {
    // The two frames are joined by hand and sent with run_host, since run_request would wrap them
    // in one outer frame. Comparing the raw output also rules out a second answer or stray bytes.
    const std::string two = frame(R"({"action":"ping","protocol":1})") + frame(R"({"action":"ping","protocol":1})");
    const HostRun run = run_host(two, options());
    EXPECT_EQ(run.output, frame(kPingResponse));
}

TEST_F(HostProtocol, ProtocolMismatchComesFirstForEveryAction) {
    for (const char* action : {"ping", "list_roots", "choose_root", "execute", "execute_stream"}) {
        // The same body carries the fields of the larger actions, and "ping" gets it too, so the
        // version is what decides the answer. No folder may appear afterwards, which shows that
        // the refusal comes before any setup.
        const HostRun run = run_request(
            R"({"action":")" + std::string(action) + R"(","protocol":2,"root_id":"r","show_name":"s","operations":[]})",
            options());
        EXPECT_EQ(run.response(), error_response("Unsupported companion protocol 2. Expected 1.")) << action;
    }
    EXPECT_FALSE(exists(home.at(".local")));
}

TEST_F(HostProtocol, ConfigurationFolderIsCreatedForOtherActions) {
    const HostRun run = run_request(R"({"action":"list_roots","protocol":1})", options());
    EXPECT_EQ(run.exit_status, 0);
    struct stat info{};
    ASSERT_EQ(::stat(configuration_folder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    // XDG_DATA_HOME, when absolute, takes the place of ~/.local/share.
    TemporaryFolder xdg;
    // A separate folder outside the home is used, because the first run has already created the
    // default one and its presence would prove nothing.
    HostOptions with_xdg = options();
    with_xdg.environment.push_back({"XDG_DATA_HOME", xdg.path()});
    run_request(R"({"action":"list_roots","protocol":1})", with_xdg);
    EXPECT_TRUE(exists(xdg.at("Cinderwick")));
}

TEST_F(HostProtocol, ConfigurationFolderThatCannotBeCreated) {
    // With a regular file at .local, no folder can be made beneath it, and the system reports
    // error 20 rather than a missing path.
    write_file(home.at(".local"), "a file where a folder belongs");
    const HostRun run = run_request(R"({"action":"list_roots","protocol":1})", options());
    EXPECT_EQ(run.response(),
              error_response("Could not create the companion configuration folder: Not a directory (os error 20)"));
}

TEST_F(HostProtocol, WithoutAnyHomeOnlyPingWorks) {
    // A user id with no record in the user database, and HOME unset or empty.
    for (const std::optional<std::string>& unset_or_empty :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        HostOptions nobody;
        nobody.home = unset_or_empty;
        // Changing to this user needs the privilege to do so. Without it the child exits with 126
        // before the host starts, and response() fails the test for want of a frame.
        nobody.user_id = 54321;
        EXPECT_EQ(run_request(R"({"action":"ping","protocol":1})", nobody).response(), kPingResponse);
        EXPECT_EQ(run_request(R"({"action":"list_roots","protocol":1})", nobody).response(),
                  error_response("The operating-system configuration folder is unavailable."));
    }
}

// A browser drops any message over 1 MiB from a host and tells the extension
// nothing useful; a longer response becomes an error response that says so.
TEST_F(HostProtocol, ResponsesUpToOneMebibyteArriveWholeLongerOnesBecomeAnError) {
    // Writes 500 roots with labels of 2000 characters, about a million bytes in all, and asks for
    // the list. Each extra x in the last label adds one byte to the response, so its size can be
    // set exactly.
    const auto list_roots_with_last_label_longer_by = [&](std::size_t extra) {
        std::string file = R"({"roots":[)";
        for (int i = 0; i < 500; ++i) {
            const std::string label(2000 + (i == 499 ? extra : 0), 'x');
            file += (i == 0 ? "" : ",") + std::string(R"({"id":"grant-)") + std::to_string(i) + R"(","label":")" +
                    label + R"(","path":"/nowhere","library":false})";
        }
        write_file(configuration_folder() + "/approved-roots.json", file + "]}");
        return run_request(R"({"action":"list_roots","protocol":1})", options());
    };
    make_folders(configuration_folder());
    const std::size_t base = list_roots_with_last_label_longer_by(0).response().size();
    // The sizes below subtract base from the limit as unsigned numbers, which would wrap to a huge
    // label if the base response were already over it.
    ASSERT_LT(base, 1'048'576u);

    const HostRun largest = list_roots_with_last_label_longer_by(1'048'576 - base);
    EXPECT_EQ(largest.response().size(), 1'048'576u);
    EXPECT_TRUE(largest.response().ends_with(R"("library":false}],"ok":true,"protocol":1,"version":"0.2.1"})"));
    EXPECT_EQ(largest.errors, "");

    // One x more gives 1'048'576 + 1 = 1048577 bytes, the number the message on standard error
    // must name.
    const HostRun too_large = list_roots_with_last_label_longer_by(1'048'576 - base + 1);
    EXPECT_EQ(too_large.response(), error_response("The companion's response is too large for one browser message."));
    EXPECT_EQ(too_large.errors,
              "Cinderwick companion response error: the response of 1048577 bytes is too large for a browser\n");
}

TEST_F(HostProtocol, ClosedOutputIsReportedOnStandardError) {
    HostOptions closed = options();
    closed.close_stdout_early = true;
    const HostRun run = run_request(R"({"action":"ping","protocol":1})", closed);
    // Status 0 together with signal 0 shows that the host met the closed pipe as a failed write
    // and ended normally, instead of being killed by SIGPIPE.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.errors,
              "Cinderwick companion response error: Could not write the native response: Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace cinderwick::testing
