// The string half of JsonReader: scanning, checking and decoding strings.
#include <array>
#include <bit>
#include <cstring>

#include "json/json_reader.h"
#include "support/utf8.h"

namespace cinderwick {

namespace {

// Writes `code_point` as UTF-8 to `out`; returns the number of bytes.
std::size_t encode_utf8(std::uint32_t code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Finds the bytes a string scan must stop at ('"', '\\', below 0x20), eight
// bytes at a time. The mask of the last word loaded is kept, so a string
// dense with escapes is not loaded again after every escape.
class SpecialByteFinder {
public:
    explicit SpecialByteFinder(std::string_view text) : text_(text) {}

    // Offset of the first special byte at or after `at`, or the end of text.
    std::size_t next(std::size_t at) {
        if (at >= word_start_ && at - word_start_ < 8) {
            const std::uint64_t remaining = word_mask_ & (~std::uint64_t{0} << (8 * (at - word_start_)));
            if (remaining != 0) return word_start_ + static_cast<std::size_t>(std::countr_zero(remaining) >> 3);
            at = word_start_ + 8;
        }
        while (text_.size() - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + at, 8);
            if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
            seen_high_ |= word;
            word_start_ = at;
            word_mask_ = special_bytes(word);
            if (word_mask_ != 0) return at + static_cast<std::size_t>(std::countr_zero(word_mask_) >> 3);
            at += 8;
        }
        for (; at < text_.size(); ++at) {
            const auto c = static_cast<unsigned char>(text_[at]);
            seen_high_ |= c;
            if (c == '"' || c == '\\' || c < 0x20) break;
        }
        return at;
    }

    // Whether a byte at or above 0x80 may have been looked at.
    bool saw_non_ascii() const { return (seen_high_ & kHighBits) != 0; }

private:
    // The high bit of exactly each special byte of `word`.
    static std::uint64_t special_bytes(std::uint64_t word) {
        constexpr std::uint64_t low_bits = ~kHighBits;
        const auto zero_bytes = [](std::uint64_t v) { return ~(((v & low_bits) + low_bits) | v | low_bits); };
        return zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) | zero_bytes(word & (kOnes * 0xE0));
    }

    std::string_view text_;
    std::size_t word_start_ = std::string_view::npos;
    std::uint64_t word_mask_ = 0;
    std::uint64_t seen_high_ = 0;
};

// What a one-letter escape stands for, by the letter; 0 for letters that are
// not one ("u" included).
constexpr std::array<char, 256> kSimpleEscapes = [] {
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

inline char simple_escape(char c) { return kSimpleEscapes[static_cast<unsigned char>(c)]; }

std::uint32_t hex4(const char* digits) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value * 16 + static_cast<std::uint32_t>(hex_value(digits[i]));
    return value;
}

}  // namespace

JsonResult<bool> JsonReader::scan_string(bool strict, std::string* out) {
    const std::size_t opening = index_;
    std::size_t run_start = index_;  // first byte not yet copied to `out`
    bool escaped = false;
    SpecialByteFinder finder(input_);
    for (;;) {
        index_ = finder.next(index_);
        if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_string));
        const char c = input_[index_++];
        if (c == '"') break;
        if (c != '\\') return std::unexpected(error(Syntax::control_character_while_parsing_string));
        if (out != nullptr) {
            if (!escaped) out->clear();
            out->append(input_.data() + run_start, index_ - 1 - run_start);
        }
        escaped = true;
        // The common one-letter escapes take the short way.
        if (!at_end()) {
            if (const char simple = simple_escape(input_[index_]); simple != 0) {
                ++index_;
                if (out != nullptr) out->push_back(simple);
                run_start = index_;
                continue;
            }
        }
        auto code_point = scan_escape(strict);
        if (!code_point) return std::unexpected(code_point.error());
        if (out != nullptr) {
            char encoded[4];
            out->append(encoded, encode_utf8(*code_point, encoded));
        }
        run_start = index_;
    }
    // Escapes are ASCII and decode to valid UTF-8, so checking the raw bytes
    // between the quotes decides the validity of the decoded text.
    if (strict && !validated_ && finder.saw_non_ascii() &&
        !is_valid_utf8(input_.substr(opening, index_ - 1 - opening))) {
        return std::unexpected(error(Syntax::invalid_unicode_code_point));
    }
    if (out != nullptr && escaped) out->append(input_.data() + run_start, index_ - 1 - run_start);
    return escaped;
}

JsonResult<std::uint32_t> JsonReader::scan_escape(bool strict) {
    if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_string));
    const char c = input_[index_++];
    if (const char simple = simple_escape(c); simple != 0) return static_cast<std::uint32_t>(simple);
    if (c != 'u') return std::unexpected(error(Syntax::invalid_escape));
    auto first = decode_hex_escape();
    if (!first) return std::unexpected(first.error());
    const std::uint32_t unit = *first;
    if (!strict) return unit;  // skipped strings may hold any code unit
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return std::unexpected(error(Syntax::lone_leading_surrogate_in_hex_escape));
    }
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    // A leading surrogate must be followed by "\u" and a trailing one.
    for (char expected : {'\\', 'u'}) {
        if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_string));
        const char next = input_[index_++];
        if (next != expected) return std::unexpected(error(Syntax::unexpected_end_of_hex_escape));
    }
    auto second = decode_hex_escape();
    if (!second) return std::unexpected(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) {
        return std::unexpected(error(Syntax::lone_leading_surrogate_in_hex_escape));
    }
    return (((unit - 0xD800) << 10) | (*second - 0xDC00u)) + 0x10000;
}

JsonResult<std::uint16_t> JsonReader::decode_hex_escape() {
    if (input_.size() - index_ < 4) {
        index_ = input_.size();
        return std::unexpected(error(Syntax::eof_while_parsing_string));
    }
    bool valid = true;
    for (std::size_t i = 0; i < 4; ++i) valid = valid && hex_value(input_[index_ + i]) >= 0;
    const std::uint32_t value = valid ? hex4(input_.data() + index_) : 0;
    index_ += 4;
    if (!valid) return std::unexpected(error(Syntax::invalid_escape));
    return static_cast<std::uint16_t>(value);
}

JsonResult<std::string_view> JsonReader::parse_string(std::string& scratch) {
    const std::size_t start = index_;
    auto escaped = scan_string(/*strict=*/true, &scratch);
    if (!escaped) return std::unexpected(escaped.error());
    if (*escaped) return std::string_view(scratch);
    return input_.substr(start, index_ - 1 - start);
}

JsonResult<void> JsonReader::skip_string() {
    auto escaped = scan_string(/*strict=*/false, nullptr);
    if (!escaped) return std::unexpected(escaped.error());
    return {};
}

}  // namespace cinderwick
