#include "metadata/artwork_url.h"

#include <gtest/gtest.h>

#include <vector>

#include "metadata/curl_library.h"

namespace cinderwick {
namespace {

class ArtworkUrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = CurlLibrary::load();
        ASSERT_TRUE(loaded) << loaded.error();
        curl_.emplace(std::move(*loaded));
    }

    std::optional<CurlLibrary> curl_;
};

TEST_F(ArtworkUrlTest, AcceptsOnlyHttpsToTheFourHosts) {
    const struct {
        const char* url;
        bool approved;
    } cases[] = {
        {"https://image.tmdb.org/t/p/original/a.jpg", true},
        {"https://images.thetvdb.com/banners/a.jpg", true},
        {"https://artworks.thetvdb.com/banners/a.jpg", true},
        {"https://static.tvmaze.com/uploads/a.jpg", true},
        {"HTTPS://IMAGE.TMDB.ORG/a.jpg", true},
        {"https://image.tmdb.org:8443/a.jpg", true},
        {"https://user:secret@static.tvmaze.com/a.jpg?x=1#y", true},
        {"http://image.tmdb.org/a.jpg", false},
        {"ftp://image.tmdb.org/a.jpg", false},
        {"https://notimage.tmdb.org/a.jpg", false},
        {"https://cdn.image.tmdb.org/a.jpg", false},
        {"https://image.tmdb.org.example.com/a.jpg", false},
        {"https://image.tmdb.org@example.com/a.jpg", false},
        {"https://image.tmdb.org./a.jpg", false},
        {"https://tmdb.org/a.jpg", false},
    };
    for (const auto& c : cases) {
        const auto url = parse_artwork_url(*curl_, c.url);
        ASSERT_TRUE(url) << c.url;
        const auto checked = check_artwork_url(*url);
        EXPECT_EQ(checked.has_value(), c.approved) << c.url;
        if (!checked) {
            EXPECT_EQ(checked.error(), "The artwork host is not approved.");
        }
    }
}

TEST_F(ArtworkUrlTest, RequestsTheLowerCasedHostItChecked) {
    const auto url = parse_artwork_url(*curl_, "https://Image.TMDB.org/T/P/A.jpg");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "image.tmdb.org");
    EXPECT_EQ(url->text, "https://image.tmdb.org/T/P/A.jpg");
}

TEST_F(ArtworkUrlTest, RefusesWhatIsNotAnAbsoluteUrl) {
    for (const std::string& text : std::vector<std::string>{"", "poster.jpg", "/t/p/a.jpg", "https://", "not a url",
                                                            std::string("https://image.tmdb.org/a\0b", 26)}) {
        EXPECT_FALSE(parse_artwork_url(*curl_, text)) << text;
    }
}

TEST_F(ArtworkUrlTest, ResolvesRedirectsAgainstTheAnsweringUrl) {
    const auto base = parse_artwork_url(*curl_, "https://image.tmdb.org/t/p/a.jpg");
    ASSERT_TRUE(base);
    const struct {
        const char* location;
        const char* target;
    } cases[] = {
        {"/other.jpg", "https://image.tmdb.org/other.jpg"},
        {"b.jpg", "https://image.tmdb.org/t/p/b.jpg"},
        {"//static.tvmaze.com/c.jpg", "https://static.tvmaze.com/c.jpg"},
        {"https://Images.TheTVDB.com/d.jpg", "https://images.thetvdb.com/d.jpg"},
    };
    for (const auto& c : cases) {
        const auto target = resolve_artwork_redirect(*curl_, *base, c.location);
        ASSERT_TRUE(target) << c.location;
        EXPECT_EQ(target->text, c.target);
    }
}

}  // namespace
}  // namespace cinderwick
