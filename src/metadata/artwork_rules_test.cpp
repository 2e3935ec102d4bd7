#include "metadata/artwork_rules.h"

#include <gtest/gtest.h>

namespace cinderwick {
namespace {

TEST(ArtworkRulesTest, AcceptsTheTenNamesInAnyLetterCase) {
    for (const char* name :
         {"poster.jpg", "poster.png", "banner.jpg", "banner.png", "square.jpg", "square.png", "background.jpg",
          "background.png", "clearlogo.jpg", "clearlogo.png", "Poster.JPG", "CLEARLOGO.Png"}) {
        EXPECT_TRUE(is_approved_artwork_name(name)) << name;
    }
    for (const char* name : {"poster.jpeg", "fanart.jpg", "poster.jpg ", "../poster.jpg", "poster.gif", ""}) {
        EXPECT_FALSE(is_approved_artwork_name(name)) << name;
    }
}

TEST(ArtworkRulesTest, ExpectsTheTypeOfTheExtension) {
    EXPECT_EQ(expected_artwork_type("Poster.JPG"), "image/jpeg");
    EXPECT_EQ(expected_artwork_type("banner.PNG"), "image/png");
}

TEST(ArtworkRulesTest, ComparesTheMediaTypeExactly) {
    const struct {
        std::optional<std::string> header;
        const char* media_type;
    } cases[] = {
        {"image/jpeg", "image/jpeg"},
        {"image/jpeg; name=poster", "image/jpeg"},
        {"image/jpeg ;charset=x", "image/jpeg "},
        {"IMAGE/JPEG", "IMAGE/JPEG"},
        {"image/jpeg\t", "image/jpeg\t"},
        {"image/jpeg\x01", ""},
        {"image/jp\xc3\xa9g", ""},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type_of(c.header), c.media_type) << c.header.value_or("(absent)");

    EXPECT_TRUE(check_artwork_type("image/png; x", "image/png"));
    const auto refused = check_artwork_type(std::nullopt, "image/jpeg");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The provider returned  instead of image/jpeg.");
    EXPECT_EQ(check_artwork_type("text/html", "image/jpeg").error(),
              "The provider returned text/html instead of image/jpeg.");
}

}  // namespace
}  // namespace cinderwick
