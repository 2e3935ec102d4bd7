/*
 * Checks escaped_field against a table of fields and their expected escaped forms, one named test
 * per row.
 */
#include "host/folder_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace cinderwick {
namespace {

struct Escape {
    const char* name;
    std::string field;
    std::string escaped;
};

// Found by GoogleTest through the parameter's namespace; failures then show the row's name instead
// of the raw field, which may hold control bytes.
void PrintTo(const Escape& escape, std::ostream* out) { *out << escape.name; }

class EscapedField : public ::testing::TestWithParam<Escape> {};

TEST_P(EscapedField, FitsInOneTabSeparatedColumn) { EXPECT_EQ(escaped_field(GetParam().field), GetParam().escaped); }

// The OtherControls field is built with its length, 6, because a plain literal would end at the
// zero byte after the first letter.
INSTANTIATE_TEST_SUITE_P(
    Fields, EscapedField,
    ::testing::Values(Escape{"Plain", "/media/Shows/Doctor Who (2005)", "/media/Shows/Doctor Who (2005)"},
                      Escape{"Empty", "", ""}, Escape{"Tab", "a\tb", "a\\tb"}, Escape{"LineFeed", "a\nb", "a\\nb"},
                      Escape{"Backslash", "a\\tb", "a\\\\tb"},
                      Escape{"OtherControls", std::string("a\0b\x1b\r\x7f", 6), "a\\x00b\\x1b\\x0d\\x7f"},
                      Escape{"Utf8AndInvalidBytesStay", "Caf\xc3\xa9 \xff", "Caf\xc3\xa9 \xff"}),
    [](const ::testing::TestParamInfo<Escape>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace cinderwick
