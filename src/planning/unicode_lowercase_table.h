// Tables of the Unicode lower-case mapping, generated at build time from the
// Unicode Character Database (generate_lowercase_table.py). Constant data:
// nothing runs at start-up. Use lowercase_full (unicode_lowercase.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cinderwick::unicode_tables {

// One code point whose lower-case form differs from itself; sorted by code.
struct LowercaseMapping {
    char32_t code;
    std::uint8_t length;  // 1 to 3 code points in `lower`
    char32_t lower[3];
};

// An inclusive range of code points; the ranges of a table are sorted and
// do not touch.
struct CodeRange {
    char32_t first;
    char32_t last;
};

extern const LowercaseMapping kLowercaseMappings[];
extern const std::size_t kLowercaseMappingCount;
extern const CodeRange kCasedRanges[];
extern const std::size_t kCasedRangeCount;
extern const CodeRange kCaseIgnorableRanges[];
extern const std::size_t kCaseIgnorableRangeCount;

}  // namespace cinderwick::unicode_tables
