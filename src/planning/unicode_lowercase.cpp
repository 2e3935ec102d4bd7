/*
 * Lower-cases text by Unicode rules, one code point at a time. Pure ASCII takes a short path
 * without decoding; other text is decoded as a whole and each code point is looked up by binary
 * search. Decoding everything first is needed for the capital sigma, whose lower case depends on
 * the letters around it.
 */
#include "planning/unicode_lowercase.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "planning/unicode_lowercase_table.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

using unicode_tables::CodeRange;
using unicode_tables::LowercaseMapping;

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

bool in_ranges(std::span<const CodeRange> ranges, char32_t code) {
    // Needs ranges sorted and without overlap, so that only the last range starting at or before
    // `code` can hold it. With 10-20 and 30-40, code 25 is tested against 10-20 and fails.
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), code,
                                        [](char32_t value, const CodeRange& range) { return value < range.first; });
    return after != ranges.begin() && code <= std::prev(after)->last;
}

bool is_cased(char32_t code) {
    return in_ranges({unicode_tables::kCasedRanges, unicode_tables::kCasedRangeCount}, code);
}

bool is_case_ignorable(char32_t code) {
    return in_ranges({unicode_tables::kCaseIgnorableRanges, unicode_tables::kCaseIgnorableRangeCount}, code);
}

// The table must be sorted by code. A null result means the character is its own lower case.
const LowercaseMapping* find_mapping(char32_t code) {
    const std::span<const LowercaseMapping> table(unicode_tables::kLowercaseMappings,
                                                  unicode_tables::kLowercaseMappingCount);
    const auto found =
        std::lower_bound(table.begin(), table.end(), code,
                         [](const LowercaseMapping& entry, char32_t value) { return entry.code < value; });
    return found != table.end() && found->code == code ? &*found : nullptr;
}

// Final_Sigma: a cased letter before (case-ignorable ones skipped) and none
// after (likewise skipped).
bool ends_a_word(const std::vector<char32_t>& codes, std::size_t at) {
    // The sigma ending "ΟΔΟΣ" becomes the final form, while one standing alone or starting a word
    // does not.
    std::size_t before = at;
    while (before > 0 && is_case_ignorable(codes[before - 1])) --before;
    if (before == 0 || !is_cased(codes[before - 1])) return false;
    std::size_t after = at + 1;
    while (after < codes.size() && is_case_ignorable(codes[after])) ++after;
    return after == codes.size() || !is_cased(codes[after]);
}

}  // namespace

std::string lowercase_full(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // as ASCII.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    out.reserve(text.size());
    if (ascii) {
        for (const char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    }
    const std::vector<char32_t> codes = decode_utf8(text);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const char32_t code = codes[i];
        // Tested before the table, which knows nothing of the neighbouring letters.
        if (code == kCapitalSigma) {
            append_utf8(out, ends_a_word(codes, i) ? kFinalSigma : kSmallSigma);
        } else if (const LowercaseMapping* mapping = find_mapping(code)) {
            for (std::uint8_t k = 0; k < mapping->length; ++k) append_utf8(out, mapping->lower[k]);
        } else {
            append_utf8(out, code);
        }
    }
    return out;
}

}  // namespace cinderwick
