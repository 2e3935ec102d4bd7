// Artwork downloads over real HTTPS: a server on 127.0.0.1 plays the four
// approved hosts with a certificate from a test authority.
#include "metadata/artwork_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "artwork/artwork_test_server.h"
#include "metadata/batch_metadata.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::artwork_test_body;
using testing::SharedArtworkServer;
using testing::TemporaryFolder;

// 25 * 1024 * 1024 bytes. The queries below spell the number out as text, 26214400 for the largest
// accepted body and 26214401 for the first refused one, so they must change together with it.
constexpr std::size_t kLimit = 26'214'400;

// Each test gets a new object, and so its own folder and its own copy of the settings; a test may
// change settings_ without affecting the next. The server is shared, so its counters are compared
// as differences.
class ArtworkDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_.start(); }
    static void TearDownTestSuite() { server_.stop(); }

    void SetUp() override {
        // This check comes first so that a machine without the tools skips the tests, while a
        // server that fails to start for another reason makes them fail.
        if (server_.tools_missing()) GTEST_SKIP() << "python3 or openssl is not installed";
        ASSERT_TRUE(server_) << server_.failure();
        settings_ = server_->client_settings();
        // Far beyond any download here, also on a busy machine; the tests of
        // the limit itself set their own.
        settings_.time_limit = std::chrono::seconds(60);
    }

    void TearDown() override {
        // Runs after successes and refusals alike, so every test here also proves that no name
        // with the temporary prefix stays in the folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".cinderwick-")) << entry.path();
        }
    }

    // Reads settings_ at the time of the call, so a test must change the time limit or the
    // authority file before it downloads.
    ArtworkClient client() {
        auto prepared = prepare_artwork_client(settings_);
        if (!prepared) ADD_FAILURE() << prepared.error();
        return std::move(*prepared);
    }

    static std::string url(const std::string& path, const std::string& host = "image.tmdb.org") {
        return server_->url(host, path);
    }

    // Prepares a new client for each call, so the settings of the moment apply. Without
    // `overwrite` an existing file is kept.
    std::expected<MetadataWrite, std::string> download(const std::string& filename, const std::string& address,
                                                       bool overwrite = false) {
        auto artwork_client = client();
        return download_artwork(artwork_client, folder_.path(), RemoteArtwork{filename, address}, overwrite);
    }

    // Static in the base fixture, so the parameterised suites derived from it use this same
    // object, started and stopped once around each suite.
    static inline SharedArtworkServer server_;

    TemporaryFolder folder_;
    ArtworkClientSettings settings_;
};

// `query` is appended to the address as it stands, so its values must already be encoded for a
// URL.
struct Accepted {
    std::string filename;
    std::string query;
};

class ArtworkAcceptedTest : public ArtworkDownloadTest, public ::testing::WithParamInterface<Accepted> {};

TEST_P(ArtworkAcceptedTest, SavesTheImageUnderItsOwnName) {
    const auto result = download(GetParam().filename, url("/art?size=5000&" + GetParam().query));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, MetadataWrite::written);
    EXPECT_EQ(testing::read_file(folder_.at(GetParam().filename)), artwork_test_body(5000));
}

// The cases cover a name in other letter case, a content type followed by a parameter, which is
// ignored, and a success status other than 200.
INSTANTIATE_TEST_SUITE_P(Types, ArtworkAcceptedTest,
                         ::testing::Values(Accepted{"poster.jpg", "type=image/jpeg"},
                                           Accepted{"Banner.PNG", "type=image/png"},
                                           Accepted{"clearlogo.jpg", "type=image/jpeg;+name=poster"},
                                           Accepted{"square.jpg", "type=image/jpeg&status=203"}));

// `message` is compared whole, so a change of wording in the downloader has to be repeated here.
struct Refused {
    std::string filename;
    std::string query;
    std::string message;
};

class ArtworkRefusedTest : public ArtworkDownloadTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(ArtworkRefusedTest, FailsAndLeavesNothing) {
    const auto result = download(GetParam().filename, url("/art?" + GetParam().query));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GetParam().message);
    EXPECT_FALSE(testing::exists(folder_.at(GetParam().filename)));
}

// The media type is quoted as received, up to the semicolon. A response without a type leaves two
// spaces after "returned", and "image/jpeg+;x" arrives with a space before the semicolon, which is
// kept and makes the type differ. The oversized body is tried with and without chunked encoding.
INSTANTIATE_TEST_SUITE_P(
    Responses, ArtworkRefusedTest,
    ::testing::Values(
        Refused{"poster.jpg", "type=text/html", "The provider returned text/html instead of image/jpeg."},
        Refused{"poster.jpg", "size=10", "The provider returned  instead of image/jpeg."},
        Refused{"poster.jpg", "type=image/jpeg+;x", "The provider returned image/jpeg  instead of image/jpeg."},
        Refused{"poster.jpg", "type=IMAGE/JPEG", "The provider returned IMAGE/JPEG instead of image/jpeg."},
        Refused{"poster.png", "type=image/jpeg", "The provider returned image/jpeg instead of image/png."},
        Refused{"poster.jpg", "type=image/jpeg&status=404",
                "Artwork download failed: the server answered with HTTP status 404"},
        Refused{"poster.jpg", "type=image/jpeg&status=503",
                "Artwork download failed: the server answered with HTTP status 503"},
        Refused{"poster.jpg", "type=image/jpeg&size=26214401", "The artwork exceeds the 25 MB limit."},
        Refused{"poster.jpg", "type=image/jpeg&chunked=1&size=26214401", "The artwork exceeds the 25 MB limit."},
        // A redirect we may not follow is the response itself.
        Refused{"poster.jpg", "status=302&location=https://example.com/poster.jpg&type=text/html",
                "The provider returned text/html instead of image/jpeg."},
        Refused{"poster.jpg", "status=302&location=http://image.tmdb.org/poster.jpg&type=text/html",
                "The provider returned text/html instead of image/jpeg."}));

// The second round overwrites the file of the first, hence the `true`. A chunked body announces no
// length, so there the limit can only be applied to the bytes as they arrive.
TEST_F(ArtworkDownloadTest, AcceptsABodyOfExactlyTheLimit) {
    for (const std::string way : {"", "&chunked=1"}) {
        const auto result = download("background.jpg", url("/art?type=image/jpeg&size=26214400" + way), true);
        ASSERT_TRUE(result) << result.error();
        struct stat info{};
        ASSERT_EQ(::stat(folder_.at("background.jpg").c_str(), &info), 0);
        EXPECT_EQ(static_cast<std::size_t>(info.st_size), kLimit);
    }
}

TEST_F(ArtworkDownloadTest, RefusesAnAnnouncedLengthOverTheLimitWithoutWaitingForTheBody) {
    // The server announces one byte too many and then sends nothing until it
    // closes the connection: a client waiting for the body would end in the
    // time limit or in a body cut short, not in this refusal.
    const auto result = download("poster.jpg", url("/art?type=image/jpeg&announce=26214401"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The artwork exceeds the 25 MB limit.");
}

// With n=4 the server sees four redirects and the image itself, five requests in all; n=5 needs
// one redirect more than allowed. The image has 16 bytes, the size the server uses when the query
// names none.
TEST_F(ArtworkDownloadTest, FollowsFourRedirectsBetweenApprovedHostsButNotAFifth) {
    const std::size_t before = server_->requests().size();
    const auto followed = download("poster.jpg", url("/hop?n=4"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(testing::read_file(folder_.at("poster.jpg")), artwork_test_body(16));
    EXPECT_EQ(server_->requests().size() - before, 5U);

    const auto refused = download("banner.jpg", url("/hop?n=5"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Artwork download failed: ")) << refused.error();
    EXPECT_NE(refused.error().find("too many artwork redirects"), std::string::npos) << refused.error();
    EXPECT_FALSE(testing::exists(folder_.at("banner.jpg")));
}

// The target is encoded so that its own "&" does not end the location parameter: it decodes to
// /art?type=image/jpeg&size=99. The redirect itself has size 0, so 99 bytes can only come from the
// target.
TEST_F(ArtworkDownloadTest, FollowsARelativeRedirect) {
    const auto result =
        download("poster.jpg", url("/art?status=301&location=/art%3Ftype%3Dimage/jpeg%26size%3D99&size=0"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(testing::read_file(folder_.at("poster.jpg")), artwork_test_body(99));
}

TEST_F(ArtworkDownloadTest, GivesUpOnAServerThatStopsAnswering) {
    settings_.time_limit = std::chrono::milliseconds(700);
    const auto started = std::chrono::steady_clock::now();
    const auto result = download("poster.jpg", url("/art?stall=8"));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Artwork download failed: ")) << result.error();
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
    // The lower bound shows that the limit ended the download and not an earlier error; the upper
    // one, that the fixture's 60 seconds were not in force.
    EXPECT_GE(elapsed, std::chrono::milliseconds(700));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// The server promises 1000 bytes and stops after 400. The message differs from that of a failed
// request because the response had already begun.
TEST_F(ArtworkDownloadTest, ReportsABodyCutShortAsAFailedRead) {
    const auto result = download("poster.jpg", url("/art?type=image/jpeg&size=1000&truncate=400"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Could not read artwork: ")) << result.error();
}

TEST_F(ArtworkDownloadTest, VerifiesTheServerCertificate) {
    settings_.ca_file.clear();  // the system's roots do not know the test authority
    const auto result = download("poster.jpg", url("/art?type=image/jpeg"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Artwork download failed: ")) << result.error();
    // Looking for this word tells a refused certificate from a timeout or a refused connection,
    // which share the same prefix.
    EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
}

// The unchanged request count shows that the file is looked for before the network is used. The
// second download differs only in `overwrite`, and its 16 bytes replace "old".
TEST_F(ArtworkDownloadTest, KeepsAnExistingFileWithoutAskingTheServer) {
    testing::write_file(folder_.at("poster.jpg"), "old");
    const std::size_t before = server_->requests().size();
    const auto kept = download("poster.jpg", url("/art?type=image/jpeg"));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, MetadataWrite::skipped);
    EXPECT_EQ(testing::read_file(folder_.at("poster.jpg")), "old");
    EXPECT_EQ(server_->requests().size(), before);

    const auto replaced = download("poster.jpg", url("/art?type=image/jpeg"), true);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(testing::read_file(folder_.at("poster.jpg")), artwork_test_body(16));
}

TEST_F(ArtworkDownloadTest, RefusesNamesSchemesAndHostsWithoutAnyRequest) {
    const std::string port = std::to_string(server_->port());
    const struct {
        std::string filename;
        std::string url;
        std::string message;
    } cases[] = {
        {"fanart.jpg", url("/art?type=image/jpeg"), "The artwork filename is not an approved Lantrel asset name."},
        {"poster.jpeg", url("/art?type=image/jpeg"), "The artwork filename is not an approved Lantrel asset name."},
        {"poster.jpg", "not a url", "The artwork URL is invalid."},
        {"poster.jpg", "/art?type=image/jpeg", "The artwork URL is invalid."},
        {"poster.jpg", "http://image.tmdb.org:" + port + "/art", "The artwork host is not approved."},
        {"poster.jpg", "https://notimage.tmdb.org:" + port + "/art", "The artwork host is not approved."},
        {"poster.jpg", "https://image.tmdb.org.example.com:" + port + "/art", "The artwork host is not approved."},
        {"poster.jpg", "https://127.0.0.1:" + port + "/art", "The artwork host is not approved."},
    };
    const std::size_t before = server_->requests().size();
    auto artwork_client = client();
    for (const auto& item : cases) {
        const auto result = download_artwork(artwork_client, folder_.path(), {item.filename, item.url}, true);
        ASSERT_FALSE(result) << item.url;
        EXPECT_EQ(result.error(), item.message) << item.filename << " " << item.url;
    }
    EXPECT_EQ(server_->requests().size(), before);
}

// All ten addresses name one host, so a single connection can serve them; a client prepared anew
// for each image would raise the count above one.
TEST_F(ArtworkDownloadTest, ABatchFetchesItsTenImagesOverOneConnection) {
    const std::vector<std::string> names = {"poster.jpg",    "poster.png",   "banner.jpg",     "banner.png",
                                            "square.jpg",    "square.png",   "background.jpg", "background.png",
                                            "clearlogo.jpg", "clearlogo.png"};
    MetadataPlan plan;
    for (const std::string& name : names) {
        // The type has to agree with the extension, or the image would be refused and land in
        // `failed`.
        const std::string type = name.ends_with(".png") ? "image/png" : "image/jpeg";
        plan.artwork.push_back({name, url("/art?size=2048&type=" + type, "static.tvmaze.com")});
    }
    const std::size_t before = server_->connections();
    // The settings are handed on because the batch prepares its own client, which must know the
    // test authority to accept the server's certificate.
    const MetadataOutcome outcome =
        write_batch_metadata(ShowFolder::at(folder_.path()), plan, {}, MetadataRunOptions{false, {}, settings_});
    EXPECT_EQ(outcome.written, 10U);
    EXPECT_TRUE(outcome.failed.empty());
    EXPECT_EQ(server_->connections() - before, 1U);
    for (const std::string& name : names) EXPECT_EQ(testing::read_file(folder_.at(name)), artwork_test_body(2048));
}

}  // namespace
}  // namespace cinderwick
