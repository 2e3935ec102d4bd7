/*
 * Runs short texts through lowercase_full and compares the exact UTF-8 bytes, with one named case
 * for each point of the mapping under test. A second test goes through destination_key, which must
 * replace invalid bytes first and then give equal keys for paths that differ in case.
 */
#include "planning/unicode_lowercase.h"

#include <gtest/gtest.h>

#include "planning/operation_preparation.h"

namespace cinderwick {
namespace {

struct LowercaseCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores and must be
    // unique.
    const char* name;
    std::string text;
    std::string lower;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const LowercaseCase& c, std::ostream* out) { *out << c.name; }

class Lowercase : public ::testing::TestWithParam<LowercaseCase> {};

TEST_P(Lowercase, MapsLikeUnicodeDefaultCaseConversion) {
    EXPECT_EQ(lowercase_full(GetParam().text), GetParam().lower);
}

// The sigma cases depend on the neighbours: in ΟΔΟΣ.mkv the full stop is passed over and a cased m
// follows, so the sigma stays medial; a lone Σ has no cased letter before it and becomes σ.
INSTANTIATE_TEST_SUITE_P(
    Texts, Lowercase,
    ::testing::Values(LowercaseCase{"ascii", "/TV/Show/EPISODE 1.MKV", "/tv/show/episode 1.mkv"},
                      LowercaseCase{"latin", "ÀÉÎ Ñ", "àéî ñ"},
                      LowercaseCase{"dotted_capital_i_becomes_two", "İstanbul", "i\xCC\x87stanbul"},
                      LowercaseCase{"capital_sharp_s", "ẞ", "ß"}, LowercaseCase{"titlecase_digraph", "Ǆ", "ǆ"},
                      LowercaseCase{"four_byte_deseret", "𐐀x", "𐐨x"},
                      LowercaseCase{"final_sigma_at_word_end", "ΟΔΟΣ", "οδος"},
                      LowercaseCase{"final_sigma_before_space_and_accent", "ΑΣ\xCC\x81 x", "ας\xCC\x81 x"},
                      LowercaseCase{"medial_sigma_before_an_extension", "ΟΔΟΣ.mkv", "οδοσ.mkv"},
                      LowercaseCase{"sigma_alone", "Σ", "σ"},
                      LowercaseCase{"replacement_character_kept", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DestinationKey, ShowsInvalidBytesAsReplacementBeforeLowering) {
    // The literal is split after \xFF because a hex escape takes in all hex digits that follow,
    // and A is one.
    EXPECT_EQ(destination_key("/TV/\xFF"
                              "A.mkv"),
              "/tv/\xEF\xBF\xBD"
              "a.mkv");
    EXPECT_EQ(destination_key("/TV/İ.mkv"), destination_key("/tv/i\xCC\x87.MKV"));
}

}  // namespace
}  // namespace cinderwick
