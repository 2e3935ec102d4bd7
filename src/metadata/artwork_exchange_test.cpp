#include "metadata/artwork_exchange.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "metadata/curl_library.h"

namespace cinderwick {
namespace {

using Next = ArtworkExchange::Next;

class ArtworkExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = CurlLibrary::load();
        ASSERT_TRUE(loaded) << loaded.error();
        curl_.emplace(std::move(*loaded));
        auto url = parse_artwork_url(*curl_, "https://image.tmdb.org/a.jpg");
        ASSERT_TRUE(url);
        url_ = *url;
    }

    // Feeds header lines as libcurl delivers them (the final empty line
    // included); returns whether the transfer may go on.
    bool feed(ArtworkExchange& exchange, std::initializer_list<std::string_view> lines) {
        for (const std::string_view line : lines) {
            if (!exchange.take_header_line(std::string(line) + "\r\n")) return false;
        }
        return true;
    }

    std::optional<CurlLibrary> curl_;
    ArtworkUrl url_;
};

TEST_F(ArtworkExchangeTest, ReadsTheBodyOfAnAcceptableResponse) {
    ArtworkExchange exchange(*curl_, url_, 1, "image/jpeg");
    ASSERT_TRUE(feed(exchange,
                     {"HTTP/1.1 100 Continue", "", "HTTP/2 200", "content-type: image/jpeg", "content-length: 4", ""}));
    EXPECT_EQ(exchange.next(), Next::read_body);
    EXPECT_TRUE(exchange.take_body("ab"));
    EXPECT_TRUE(exchange.take_body("cd"));
    EXPECT_EQ(exchange.body(), "abcd");
}

TEST_F(ArtworkExchangeTest, RefusesAtTheEndOfTheHeadersBeforeAnyBody) {
    const struct {
        std::vector<std::string_view> lines;
        std::string failure;
    } cases[] = {
        {{"HTTP/1.1 404 Not Found", "Content-Type: image/jpeg", ""},
         "Artwork download failed: the server answered with HTTP status 404"},
        {{"HTTP/1.1 200 OK", "Content-Type: image/jpeg", "Content-Length: 26214401", ""},
         "The artwork exceeds the 25 MB limit."},
        {{"HTTP/1.1 200 OK", "Content-Type:  text/html  ", ""},
         "The provider returned text/html instead of image/jpeg."},
        {{"HTTP/1.1 200 OK", "Content-Type: image/png", "Content-Type: image/jpeg", ""},
         "The provider returned image/png instead of image/jpeg."},
        {{"HTTP/1.1 302 Found", "Location: https://example.com/a.jpg", "Content-Type: text/html", ""},
         "The provider returned text/html instead of image/jpeg."},
    };
    for (const auto& c : cases) {
        ArtworkExchange exchange(*curl_, url_, 1, "image/jpeg");
        bool going_on = true;
        for (const std::string_view line : c.lines) going_on = going_on && feed(exchange, {line});
        EXPECT_FALSE(going_on) << c.failure;
        EXPECT_EQ(exchange.next(), Next::refused);
        EXPECT_EQ(exchange.failure(), c.failure);
        EXPECT_FALSE(exchange.take_body("x"));
    }
}

TEST_F(ArtworkExchangeTest, FollowsApprovedRedirectsUntilFiveUrlsWereVisited) {
    for (const std::size_t visited : {1U, 4U}) {
        ArtworkExchange exchange(*curl_, url_, visited, "image/jpeg");
        ASSERT_TRUE(feed(exchange, {"HTTP/1.1 308 Permanent Redirect", "Location: //static.tvmaze.com/b.jpg", ""}));
        EXPECT_EQ(exchange.next(), Next::follow);
        ASSERT_TRUE(exchange.redirect_target());
        EXPECT_EQ(exchange.redirect_target()->text, "https://static.tvmaze.com/b.jpg");
        EXPECT_TRUE(exchange.take_body("a redirect body is dropped"));
        EXPECT_TRUE(exchange.body().empty());
    }
    ArtworkExchange fifth(*curl_, url_, 5, "image/jpeg");
    EXPECT_FALSE(feed(fifth, {"HTTP/1.1 302 Found", "Location: https://static.tvmaze.com/b.jpg", ""}));
    EXPECT_EQ(fifth.failure(), "Artwork download failed: too many artwork redirects");
}

TEST_F(ArtworkExchangeTest, StopsReadingOneByteOverTheLimit) {
    ArtworkExchange exchange(*curl_, url_, 1, "image/jpeg");
    ASSERT_TRUE(feed(exchange, {"HTTP/1.1 200 OK", "Content-Type: image/jpeg", ""}));
    const std::string piece(1'048'576, 'x');
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(exchange.take_body(piece));
    EXPECT_EQ(exchange.body().size(), 26'214'400U);
    EXPECT_FALSE(exchange.take_body("y"));
    EXPECT_EQ(exchange.failure(), "The artwork exceeds the 25 MB limit.");
}

}  // namespace
}  // namespace cinderwick
