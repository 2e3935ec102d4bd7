/*
 * Reads JSON by moving one index forward over a text held in memory, without building a tree:
 * callers ask for the value they expect next and get it, or a JsonError with a worded message and,
 * if positions are on, a line and column. Typed reads and skips start with begin_value(), which
 * takes the colon owed after a key, and then choose a scanner by the next byte. has_next_key() and
 * has_next_element() leave the closing bracket for end_object() and end_array(). Strict string
 * scans also check UTF-8 and surrogates. A failure does not move the index back.
 */
#include "support/json_reader.h"

#include <charconv>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/utf8.h"

namespace cinderwick {

// --- Fault texts -----------------------------------------------------------

std::string JsonError::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Shortest round-trip digits, laid out the way the reference reader prints
// floats: plain decimal for magnitudes from 1e-5 up to 1e16, otherwise
// "1e30" / "1.234e33", and always with a fraction or an exponent.
std::string format_float(double value) {
    // Negative zero compares equal to zero, so the sign bit has to tell them apart.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    // The scientific form splits into digits and exponent: 1234.5 becomes "1.2345e+03", so digits
    // "12345" and exponent 3. The value must be finite, because "inf" has no 'e' to split at;
    // parse_number() refuses infinities, so its results qualify.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string result;
    if (text.front() == '-') {
        result += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // std::from_chars() does not accept a leading plus, so it is stepped over, while a minus is
    // left in as part of the number.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // position of the decimal point
    // Zeros missing between the last digit and the point; negative when digits stand after the
    // point. For 1234.5, kk is 4 and length is 5, so k is -1.
    const int k = kk - length;
    // A whole number: 1e15 has the digit "1" and kk 16, so 15 zeros and ".0" follow. 1e16 has kk
    // 17 and takes the exponent form instead.
    if (k >= 0 && kk <= 16) {
        result += digits;
        result.append(static_cast<std::size_t>(k), '0');
        result += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: "12345" with kk 4 gives 1234.5.
        result += digits.substr(0, static_cast<std::size_t>(kk));
        result += '.';
        result += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // The number is below 1: 0.00001234 has the digits "1234" and kk -4, so four zeros follow
        // "0.".
        result += "0.";
        result.append(static_cast<std::size_t>(-kk), '0');
        result += digits;
    } else {
        // One digit goes before the point, and kk - 1 is the original exponent again. A single
        // digit gets no point, as in "1e30".
        result += digits[0];
        if (length > 1) {
            result += '.';
            result += digits.substr(1);
        }
        result += 'e';
        result += std::to_string(kk - 1);
    }
    return result;
}

// Writes `code_point` as UTF-8 to `out`; returns the number of bytes.
std::size_t encode_utf8(std::uint32_t code_point, char* out) {
    // Each continuation byte carries six bits and the first byte the rest: 0xE9 becomes 0xC3 0xA9.
    // Surrogates are not refused here; scan_escape() does that in strict mode, and the lenient
    // mode is used without an output.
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
    // The largest code point that scan_escape() can build from a surrogate pair is 0x10FFFF, so
    // four bytes are enough room in "out".
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

// Returns -1 for a character that is not a hex digit. Callers must test for that before doing
// arithmetic with the result, as decode_hex_escape() does before it calls hex4().
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A plain range test that does not depend on the locale and, unlike std::isdigit(), is defined for
// negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Both integer kinds are worded alike, so 5 and -5 each read as "integer", while a floating value
// keeps a fraction or exponent that shows why it was not taken as an integer.
std::string describe_number(const JsonNumber& number) {
    switch (number.kind) {
        case JsonNumber::Kind::unsigned_integer:
            return "integer `" + std::to_string(number.unsigned_value) + "`";
        case JsonNumber::Kind::negative_integer:
            return "integer `" + std::to_string(number.negative_value) + "`";
        case JsonNumber::Kind::floating:
            return "floating point `" + format_float(number.float_value) + "`";
    }
    return {};
}

std::string describe_string(std::string_view text) {
    // Debug quoting: quotes, backslashes and control characters escaped.
    std::string result = "string \"";
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        std::uint32_t code_point = c;
        std::size_t length = 1;
        if (c >= 0xC0 && c < 0xE0 && at + 1 < text.size()) {
            code_point = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu);
            length = 2;
        }
        switch (code_point) {
            case 0: result += "\\0"; break;
            case '\t': result += "\\t"; break;
            case '\r': result += "\\r"; break;
            case '\n': result += "\\n"; break;
            case '"': result += "\\\""; break;
            case '\\': result += "\\\\"; break;
            default:
                if (code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point < 0xA0)) {
                    result += "\\u{";
                    bool leading = true;
                    // Prints at most two hex digits without a leading zero: 0x1F gives "1f" and
                    // 0x07 gives "7". The last digit is printed even when it is zero.
                    for (int shift = 4; shift >= 0; shift -= 4) {
                        const unsigned digit = (code_point >> shift) & 0xF;
                        if (leading && digit == 0 && shift > 0) continue;
                        leading = false;
                        result += hex[digit];
                    }
                    result += '}';
                } else {
                    result.append(text.substr(at, length));
                }
        }
        at += length;
    }
    result += '"';
    return result;
}

// The position is left unset so that fix_position() can add it once the reader knows where it
// stands.
JsonError invalid_type(std::string_view found, std::string_view expected) {
    return JsonError{"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

// For a value of a fitting kind that is out of range. With a maximum of 255, read_unsigned()
// reports 300 this way, but 1.5 as an invalid type.
JsonError invalid_value(std::string_view found, std::string_view expected) {
    return JsonError{"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

JsonError missing_field(std::string_view name) {
    return JsonError{"missing field `" + std::string(name) + "`"};
}

JsonError duplicate_field(std::string_view name) {
    return JsonError{"duplicate field `" + std::string(name) + "`"};
}

// --- Positions ---------------------------------------------------------------

JsonReader::JsonReader(std::string_view input, bool positions) : input_(input), positions_(positions) {}

// The caller vouches that the input is valid UTF-8: scan_string() then leaves out its own check.
// Errors from this reader carry no line or column.
JsonReader JsonReader::over_validated(std::string_view input) {
    JsonReader reader(input, /*positions=*/false);
    reader.validated_ = true;
    return reader;
}

// The views refer to string literals, so they remain valid for the whole run of the program.
std::string_view JsonReader::syntax_text(Syntax code) {
    switch (code) {
        case Syntax::eof_while_parsing_list: return "EOF while parsing a list";
        case Syntax::eof_while_parsing_object: return "EOF while parsing an object";
        case Syntax::eof_while_parsing_string: return "EOF while parsing a string";
        case Syntax::eof_while_parsing_value: return "EOF while parsing a value";
        case Syntax::expected_colon: return "expected `:`";
        case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
        case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
        case Syntax::expected_some_ident: return "expected ident";
        case Syntax::expected_some_value: return "expected value";
        case Syntax::invalid_escape: return "invalid escape";
        case Syntax::invalid_number: return "invalid number";
        case Syntax::number_out_of_range: return "number out of range";
        case Syntax::invalid_unicode_code_point: return "invalid unicode code point";
        case Syntax::control_character_while_parsing_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::key_must_be_a_string: return "key must be a string";
        case Syntax::lone_leading_surrogate_in_hex_escape: return "lone leading surrogate in hex escape";
        case Syntax::trailing_comma: return "trailing comma";
        case Syntax::trailing_characters: return "trailing characters";
        case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
        case Syntax::recursion_limit_exceeded: return "recursion limit exceeded";
    }
    return {};
}

JsonError JsonReader::error_at(Syntax code, std::size_t consumed) const {
    JsonError result{std::string(syntax_text(code))};
    if (!positions_) return result;
    // Line and column of the last of the first `consumed` bytes; a line
    // feed itself starts the next line at column 0.
    result.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed && i < input_.size(); ++i) {
        if (input_[i] == '\n') {
            ++result.line;
            line_start = i + 1;
        }
    }
    // Columns count bytes, not characters, so a two-byte letter advances the column by 2.
    result.column = std::min(consumed, input_.size()) - line_start;
    return result;
}

// Blames the byte at index_, which was looked at but not consumed, hence the extra one. At the end
// of input it stays on the last byte.
JsonError JsonReader::peek_error(Syntax code) const {
    return error_at(code, std::min(input_.size(), index_ + 1));
}

// Adds the current position to an error that has none, and keeps one that was already located. The
// syntax code passed on is just a means to get line and column; its text is dropped.
JsonError JsonReader::fix_position(JsonError fault) const {
    if (fault.line != 0 || !positions_) return fault;
    const JsonError located = error_at(Syntax::trailing_characters, index_);
    fault.line = located.line;
    fault.column = located.column;
    return fault;
}

// --- Low-level scanning ----------------------------------------------------

std::optional<char> JsonReader::parse_whitespace() {
    while (!at_end()) {
        const char c = peek_byte();
        // JSON allows these four characters as whitespace; std::isspace() would also let vertical
        // tabs and form feeds through. The byte returned is not consumed.
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++index_;
    }
    return std::nullopt;
}

// The caller has already consumed the first letter, so "null" arrives as "ull". What follows the
// word is not examined: in "nullx" the x is left for the next read to refuse.
JsonResult<void> JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_value));
        const char next = input_[index_++];
        if (next != expected) return std::unexpected(error(Syntax::expected_some_ident));
    }
    return {};
}

JsonResult<void> JsonReader::parse_object_colon() {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_object));
    if (*peek != ':') return std::unexpected(peek_error(Syntax::expected_colon));
    ++index_;
    return {};
}

// The colon after an object key is taken here, by the value that follows it. The flag is cleared
// first, so a second call for the same value does not ask for another colon. An empty result means
// that the input has ended, and the caller decides which error that is.
JsonResult<std::optional<char>> JsonReader::begin_value() {
    if (colon_pending_) {
        colon_pending_ = false;
        if (auto colon = parse_object_colon(); !colon) return std::unexpected(colon.error());
    }
    return parse_whitespace();
}

// On true, index_ is at the opening quote of the key; on false, the '}' is still unread. The
// caller starts "first" as true for each object and passes the same variable every time, because a
// comma is required before every key but the first.
JsonResult<bool> JsonReader::has_next_key(bool& first) {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_object));
    // Tested before the comma, which accepts both an empty object and the end after a finished
    // entry.
    if (*peek == '}') return false;
    if (first) {
        first = false;
        if (*peek == '"') return true;
        return std::unexpected(peek_error(Syntax::key_must_be_a_string));
    }
    if (*peek != ',') return std::unexpected(peek_error(Syntax::expected_object_comma_or_end));
    ++index_;
    const auto next = parse_whitespace();
    if (!next) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (*next == '"') return true;
    // A comma has just been consumed, so {"a":1,} ends up here.
    if (*next == '}') return std::unexpected(peek_error(Syntax::trailing_comma));
    return std::unexpected(peek_error(Syntax::key_must_be_a_string));
}

// Works like has_next_key(), with "first" kept by the caller for one array. The start of the
// element is not checked: for [,1] the first call returns true, and the read of the element then
// refuses the comma with "expected value".
JsonResult<bool> JsonReader::has_next_element(bool& first) {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_list));
    if (*peek == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*peek != ',') return std::unexpected(peek_error(Syntax::expected_list_comma_or_end));
    ++index_;
    const auto next = parse_whitespace();
    if (!next) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (*next == ']') return std::unexpected(peek_error(Syntax::trailing_comma));
    return true;
}

// When has_next_key() has returned false, the '}' is next and this succeeds. The other errors
// arise when reading stops with entries left or on malformed text.
JsonResult<void> JsonReader::end_object() {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_object));
    if (*peek == '}') {
        ++index_;
        return {};
    }
    if (*peek == ',') return std::unexpected(peek_error(Syntax::trailing_comma));
    return std::unexpected(peek_error(Syntax::trailing_characters));
}

JsonResult<void> JsonReader::end_array() {
    const auto peek = parse_whitespace();
    if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_list));
    if (*peek == ']') {
        ++index_;
        return {};
    }
    // Looks past the comma to tell two faults apart: ",]" is a trailing comma, while ",1]" means
    // that elements are left over.
    if (*peek == ',') {
        ++index_;
        const auto next = parse_whitespace();
        if (next && *next == ']') return std::unexpected(peek_error(Syntax::trailing_comma));
    }
    return std::unexpected(peek_error(Syntax::trailing_characters));
}

// The count drops before it is tested, so with 3 left, two more levels can be opened and the third
// fails.
JsonResult<void> JsonReader::enter_nested() {
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(Syntax::recursion_limit_exceeded));
    return {};
}

// --- Strings -----------------------------------------------------------------

namespace {

// Multiplying a byte by kOnes copies it into all eight bytes of a word: 0x22 becomes
// 0x2222222222222222.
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
        // Answers from the kept mask while "at" lies in the word loaded last. word_start_ begins
        // as npos, so the first call does not pass this test.
        if (at >= word_start_ && at - word_start_ < 8) {
            // Clears the mask for bytes before "at": three bytes into the word, the shift is 24
            // bits. The test above keeps the shift below 64, where it would be undefined.
            const std::uint64_t remaining = word_mask_ & (~std::uint64_t{0} << (8 * (at - word_start_)));
            if (remaining != 0) return word_start_ + static_cast<std::size_t>(std::countr_zero(remaining) >> 3);
            at = word_start_ + 8;
        }
        // "at" must not be beyond the end of the text, or this unsigned subtraction would wrap
        // around.
        while (text_.size() - at >= 8) {
            std::uint64_t word;
            // Copying with memcpy() allows a load from any address, aligned or not.
            std::memcpy(&word, text_.data() + at, 8);
            // Puts the first byte of the text into the lowest bits, which lets countr_zero() find
            // the earliest special byte on either byte order.
            if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
            // Gathers whole words, including bytes behind the closing quote. saw_non_ascii() can
            // therefore say yes for a string that is pure ASCII, which costs one needless check,
            // but it does not miss a byte of the string.
            seen_high_ |= word;
            word_start_ = at;
            word_mask_ = special_bytes(word);
            // The lowest mark gives the byte: a special byte at offset 2 sets bit 23, and 23 >> 3
            // is 2.
            if (word_mask_ != 0) return at + static_cast<std::size_t>(std::countr_zero(word_mask_) >> 3);
            at += 8;
        }
        // Fewer than eight bytes are left, and loading a word would read past the end. These bytes
        // are not kept in the mask.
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
        // Adding 0x7F to the low seven bits of a byte sets its high bit unless they are all zero,
        // and cannot carry into the next byte. Or-ing in the byte itself catches 0x80. After the
        // complement, 0x00 gives 0x80 and 0x01 gives 0, so a zero byte does not mark its
        // neighbours.
        const auto zero_bytes = [](std::uint64_t v) { return ~(((v & low_bits) + low_bits) | v | low_bits); };
        // Each test turns its special byte into zero: the exclusive or does so for a quote or
        // backslash, and masking with 0xE0 does so for exactly the values below 0x20.
        return zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) |
               zero_bytes(word & (kOnes * 0xE0));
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

// A char may be negative, so it is converted before it serves as an index.
inline char simple_escape(char c) { return kSimpleEscapes[static_cast<unsigned char>(c)]; }

// The four digits must have been checked, as there is no failure result. "00e9" builds up as 0, 0,
// 14 and then 14 * 16 + 9 = 233.
std::uint32_t hex4(const char* digits) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value * 16 + static_cast<std::uint32_t>(hex_value(digits[i]));
    return value;
}

}  // namespace

// Starts just behind the opening quote and ends just behind the closing one; the result tells
// whether an escape was seen. Without an escape, "out" is not touched and the text is the input
// itself. With one, "out" receives the whole text piece by piece: for a\nb, "a" is copied at the
// backslash, then the line feed is added, and "b" follows at the closing quote.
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
        // The finder stops at quotes, backslashes and control characters, so what is neither of
        // the first two is the third.
        if (c != '\\') return std::unexpected(error(Syntax::control_character_while_parsing_string));
        if (out != nullptr) {
            // Old content is dropped at the first escape; later escapes have to keep what was
            // gathered before them.
            if (!escaped) out->clear();
            // index_ is already behind the backslash, so one is subtracted to leave it out of the
            // copied run.
            out->append(input_.data() + run_start, index_ - 1 - run_start);
        }
        escaped = true;
        // The common one-letter escapes take the short way.
        if (!at_end()) {
            // The letter u and invalid letters give 0 here and go on to scan_escape(), which tells
            // them apart.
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
    // Copies the text between the last escape and the closing quote, which the loop has not yet
    // copied.
    if (out != nullptr && escaped) out->append(input_.data() + run_start, index_ - 1 - run_start);
    return escaped;
}

// Starts just behind the backslash and returns the code point the escape stands for. In strict
// mode a surrogate pair is read as a whole and returned as one code point.
JsonResult<std::uint32_t> JsonReader::scan_escape(bool strict) {
    if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_string));
    const char c = input_[index_++];
    if (const char simple = simple_escape(c); simple != 0) return static_cast<std::uint32_t>(simple);
    if (c != 'u') return std::unexpected(error(Syntax::invalid_escape));
    auto first = decode_hex_escape();
    if (!first) return std::unexpected(first.error());
    const std::uint32_t unit = *first;
    if (!strict) return unit;  // skipped strings may hold any code unit
    // A unit in this range is valid just as the second half of a pair, and those are consumed
    // further down together with the first half.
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

// Starts behind the "u". With fewer than four bytes left, the index goes to the end of the input
// and the error is an unfinished string, whatever those bytes are.
JsonResult<std::uint16_t> JsonReader::decode_hex_escape() {
    if (input_.size() - index_ < 4) {
        index_ = input_.size();
        return std::unexpected(error(Syntax::eof_while_parsing_string));
    }
    bool valid = true;
    // All four digits are tested before hex4() runs, since a -1 from hex_value() would turn into a
    // huge unsigned number there.
    for (std::size_t i = 0; i < 4; ++i) valid = valid && hex_value(input_[index_ + i]) >= 0;
    const std::uint32_t value = valid ? hex4(input_.data() + index_) : 0;
    index_ += 4;
    if (!valid) return std::unexpected(error(Syntax::invalid_escape));
    return static_cast<std::uint16_t>(value);
}

// The view returned refers to "scratch" if there was an escape, otherwise to the input. It must be
// used or copied before "scratch" changes, and the input must outlive it.
JsonResult<std::string_view> JsonReader::parse_string(std::string& scratch) {
    const std::size_t start = index_;
    auto escaped = scan_string(/*strict=*/true, &scratch);
    if (!escaped) return std::unexpected(escaped.error());
    if (*escaped) return std::string_view(scratch);
    // index_ is behind the closing quote, so one is subtracted: for abc" starting at 5, index_ is
    // 9 and the length is 3.
    return input_.substr(start, index_ - 1 - start);
}

// Checks neither UTF-8 nor surrogate pairs; control characters, unknown escapes and a missing
// closing quote still fail.
JsonResult<void> JsonReader::skip_string() {
    auto escaped = scan_string(/*strict=*/false, nullptr);
    if (!escaped) return std::unexpected(escaped.error());
    return {};
}

// --- Numbers -----------------------------------------------------------------

JsonResult<JsonNumber> JsonReader::parse_number(bool positive, std::size_t start) {
    // "start" is where the number begins, including its minus, while index_ is already behind the
    // minus.
    if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_value));
    const char lead = input_[index_++];
    if (lead == '0') {
        // A zero cannot be followed by another digit: 0 and 0.5 pass, 01 does not.
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(Syntax::invalid_number));
    } else if (lead >= '1' && lead <= '9') {
        while (is_digit(peek_or_null())) ++index_;
    } else {
        return std::unexpected(error(Syntax::invalid_number));
    }
    const std::size_t integer_end = index_;
    bool floating = false;
    if (peek_or_null() == '.') {
        floating = true;
        ++index_;
        if (!is_digit(peek_or_null())) {
            return std::unexpected(peek_error(at_end() ? Syntax::eof_while_parsing_value : Syntax::invalid_number));
        }
        while (is_digit(peek_or_null())) ++index_;
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
        floating = true;
        ++index_;
        if (peek_or_null() == '+' || peek_or_null() == '-') ++index_;
        if (at_end()) return std::unexpected(error(Syntax::eof_while_parsing_value));
        // A sign alone is not an exponent: "1e+" needs at least one digit after it.
        if (!is_digit(input_[index_++])) return std::unexpected(error(Syntax::invalid_number));
        while (is_digit(peek_or_null())) ++index_;
    }

    // The digits are parsed without the minus, because the magnitude is unsigned.
    const std::size_t digits_start = positive ? start : start + 1;
    if (!floating) {
        std::uint64_t magnitude = 0;
        const auto parsed = std::from_chars(input_.data() + digits_start, input_.data() + integer_end, magnitude);
        // Fails when the digits exceed 64 bits: 18446744073709551616 falls through to strtod()
        // below and becomes a floating value instead of an error.
        if (parsed.ec == std::errc{}) {
            if (positive) return JsonNumber{JsonNumber::Kind::unsigned_integer, magnitude};
            // Like the reference reader: -0 and magnitudes beyond i64 are floats.
            if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                JsonNumber number{JsonNumber::Kind::negative_integer};
                // Negating while still unsigned avoids signed overflow for the lowest value: 0 -
                // 2^63 wraps to 2^63, which converts to -2^63.
                number.negative_value = static_cast<std::int64_t>(0 - magnitude);
                return number;
            }
            JsonNumber number{JsonNumber::Kind::floating};
            // For -0 this keeps the sign, as an integer could not.
            number.float_value = -static_cast<double>(magnitude);
            return number;
        }
    }
    // strtod() needs a terminated string, and a view of the input does not end with a null
    // character.
    const std::string text(input_.substr(start, index_ - start));
    JsonNumber number{JsonNumber::Kind::floating};
    number.float_value = std::strtod(text.c_str(), nullptr);
    // 1e999 overflows to infinity and is refused, while 1e-999 becomes zero or nearly so and is
    // accepted.
    if (std::isinf(number.float_value)) return std::unexpected(error(Syntax::number_out_of_range));
    return number;
}

// Checks the form without computing a value, so 1e999 passes here although parse_number() refuses
// it. A minus must already be consumed; the first digit must not be.
JsonResult<void> JsonReader::skip_number() {
    // At the end of input the null character stands in for the digit and leads to "invalid
    // number", where parse_number() reports the end of input.
    const char lead = at_end() ? '\0' : input_[index_++];
    if (lead == '0') {
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(Syntax::invalid_number));
    } else if (lead >= '1' && lead <= '9') {
        while (is_digit(peek_or_null())) ++index_;
    } else {
        return std::unexpected(error(Syntax::invalid_number));
    }
    if (peek_or_null() == '.') {
        ++index_;
        if (!is_digit(peek_or_null())) return std::unexpected(peek_error(Syntax::invalid_number));
        while (is_digit(peek_or_null())) ++index_;
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
        ++index_;
        if (peek_or_null() == '+' || peek_or_null() == '-') ++index_;
        const char next = at_end() ? '\0' : input_[index_++];
        if (!is_digit(next)) return std::unexpected(error(Syntax::invalid_number));
        while (is_digit(peek_or_null())) ++index_;
    }
    return {};
}

// --- Typed reads ---------------------------------------------------------------

JsonError JsonReader::peek_invalid_type(std::string_view expected) {
    // The unwanted value is consumed so that the message can describe it, except for arrays and
    // objects, which are named by their bracket alone. If the value is itself malformed, its
    // syntax error is returned instead: "nul" where a string is expected is not reported as a
    // wrong type.
    const char peek = peek_or_null();
    JsonError fault;
    switch (peek) {
        case 'n':
            ++index_;
            if (auto ident = parse_ident("ull"); !ident) return ident.error();
            fault = invalid_type("null", expected);
            break;
        case 't':
            ++index_;
            if (auto ident = parse_ident("rue"); !ident) return ident.error();
            fault = invalid_type("boolean `true`", expected);
            break;
        case 'f':
            ++index_;
            if (auto ident = parse_ident("alse"); !ident) return ident.error();
            fault = invalid_type("boolean `false`", expected);
            break;
        case '"': {
            ++index_;
            auto text = parse_string(scratch_);
            if (!text) return text.error();
            fault = invalid_type(describe_string(*text), expected);
            break;
        }
        case '[': fault = invalid_type("sequence", expected); break;
        case '{': fault = invalid_type("map", expected); break;
        default:
            if (peek == '-' || is_digit(peek)) {
                const std::size_t start = index_;
                if (peek == '-') ++index_;
                auto number = parse_number(peek != '-', start);
                if (!number) return number.error();
                fault = invalid_type(describe_number(*number), expected);
                break;
            }
            // This byte cannot start a value at all, so it is a syntax error and "expected" plays
            // no part.
            return peek_error(Syntax::expected_some_value);
    }
    return fix_position(std::move(fault));
}

// The result also serves as the scratch buffer, so text with escapes is decoded right where it is
// returned from.
JsonResult<std::string> JsonReader::read_string(std::string_view expected) {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (**peek != '"') return std::unexpected(peek_invalid_type(expected));
    ++index_;
    std::string result;
    auto text = parse_string(result);
    if (!text) return std::unexpected(text.error());
    // Differing pointers mean that the text is a view of the input and still has to be copied.
    if (text->data() != result.data()) result.assign(*text);
    return result;
}

JsonResult<bool> JsonReader::read_bool(std::string_view expected) {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    if (**peek == 't' || **peek == 'f') {
        const bool value = **peek == 't';
        ++index_;
        if (auto ident = parse_ident(value ? "rue" : "alse"); !ident) return std::unexpected(ident.error());
        return value;
    }
    return std::unexpected(peek_invalid_type(expected));
}

// Tells a wrong value from a wrong type. With a maximum of 255, both 300 and -1 are invalid
// values, while 1.0 is an invalid type although it is whole; -0 is too, since parse_number() makes
// it floating.
JsonResult<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max, std::string_view expected) {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    const char c = **peek;
    if (c != '-' && !is_digit(c)) return std::unexpected(peek_invalid_type(expected));
    const std::size_t start = index_;
    if (c == '-') ++index_;
    auto number = parse_number(c != '-', start);
    if (!number) return std::unexpected(number.error());
    switch (number->kind) {
        case JsonNumber::Kind::unsigned_integer:
            if (number->unsigned_value <= max) return number->unsigned_value;
            return std::unexpected(fix_position(invalid_value(describe_number(*number), expected)));
        case JsonNumber::Kind::negative_integer:
            return std::unexpected(fix_position(invalid_value(describe_number(*number), expected)));
        case JsonNumber::Kind::floating:
            break;
    }
    return std::unexpected(fix_position(invalid_type(describe_number(*number), expected)));
}

// On false the value is still unread and its colon already taken, so a typed read can follow
// directly. The end of input also gives false and is left for that read to report.
JsonResult<bool> JsonReader::read_null_if_present() {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek || **peek != 'n') return false;
    ++index_;
    if (auto ident = parse_ident("ull"); !ident) return std::unexpected(ident.error());
    return true;
}

// --- Whole values --------------------------------------------------------------

JsonResult<void> JsonReader::skip_value() {
    // Strict skipping applies the same checks as real reading: UTF-8, surrogate pairs and number
    // range, which the loop below leaves out.
    if (strict_skipping_) return validate_value();
    // Iterative, so hostile nesting cannot exhaust the stack; `open` holds
    // the brackets of the containers entered so far.
    auto first = begin_value();
    if (!first) return std::unexpected(first.error());
    std::string open;
    for (;;) {
        const auto peek = parse_whitespace();
        if (!peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
        // Tells an opening bracket from a finished value. For [1,{}] the stack grows to "[", then
        // "[{", and shrinks to empty at the last bracket, which ends the skip.
        bool entered = false;
        switch (*peek) {
            case 'n': ++index_; if (auto r = parse_ident("ull"); !r) return r; break;
            case 't': ++index_; if (auto r = parse_ident("rue"); !r) return r; break;
            case 'f': ++index_; if (auto r = parse_ident("alse"); !r) return r; break;
            case '-': ++index_; if (auto r = skip_number(); !r) return r; break;
            case '"': ++index_; if (auto r = skip_string(); !r) return r; break;
            case '[': case '{':
                open += *peek;
                ++index_;
                entered = true;
                break;
            default:
                if (is_digit(*peek)) {
                    if (auto r = skip_number(); !r) return r;
                    break;
                }
                return std::unexpected(peek_error(Syntax::expected_some_value));
        }
        // After a value (or an opening bracket): close finished containers
        // and find where the next value starts.
        bool accept_comma = !entered;
        // A single value outside any container is complete. From here on "open" is not empty,
        // which the calls to back() below rely on.
        if (!entered && open.empty()) return {};
        for (;;) {
            const auto next = parse_whitespace();
            if (!next) {
                return std::unexpected(peek_error(open.back() == '[' ? Syntax::eof_while_parsing_list
                                                                     : Syntax::eof_while_parsing_object));
            }
            // A comma counts just after a finished value. In [1,] it is taken here, and the next
            // round then refuses the ']' with "expected value".
            if (*next == ',' && accept_comma) {
                ++index_;
                break;
            }
            // A bracket closes just the innermost container, so [1} is refused.
            const bool closes = (*next == ']' && open.back() == '[') || (*next == '}' && open.back() == '{');
            if (!closes) {
                if (accept_comma) {
                    return std::unexpected(peek_error(open.back() == '[' ? Syntax::expected_list_comma_or_end
                                                                         : Syntax::expected_object_comma_or_end));
                }
                // A container was just opened and is not empty: its first element or key comes
                // next.
                break;
            }
            ++index_;
            open.pop_back();
            if (open.empty()) return {};
            // The container that was closed is itself a finished value of the one around it.
            accept_comma = true;
        }
        // Takes the key and colon here, so the top of the loop deals with values alone, in objects
        // as in arrays.
        if (open.back() == '{') {
            const auto quote = parse_whitespace();
            if (!quote) return std::unexpected(peek_error(Syntax::eof_while_parsing_object));
            if (*quote != '"') return std::unexpected(peek_error(Syntax::key_must_be_a_string));
            ++index_;
            if (auto key = skip_string(); !key) return key;
            if (auto colon = parse_object_colon(); !colon) return colon;
        }
    }
}

// Parses a value as strictly as the typed reads do and drops the result. It calls itself for the
// contents of arrays and objects, so unlike the loop in skip_value() it uses stack for each level.
JsonResult<void> JsonReader::validate_value() {
    auto peek = begin_value();
    if (!peek) return std::unexpected(peek.error());
    if (!*peek) return std::unexpected(peek_error(Syntax::eof_while_parsing_value));
    switch (**peek) {
        case 'n': ++index_; return parse_ident("ull");
        case 't': ++index_; return parse_ident("rue");
        case 'f': ++index_; return parse_ident("alse");
        case '"': {
            ++index_;
            auto text = scan_string(/*strict=*/true, nullptr);
            if (!text) return std::unexpected(text.error());
            return {};
        }
        case '[':
            // The bracket was looked at but not consumed, which leaves it for read_array() to
            // take.
            return read_array("", [&] { return validate_value(); });
        case '{':
            return read_object("", [&](std::string_view) { return validate_value(); },
                               [] { return JsonResult<void>{}; });
        default:
            if (**peek == '-' || is_digit(**peek)) {
                const std::size_t start = index_;
                if (**peek == '-') ++index_;
                auto number = parse_number(**peek != '-', start);
                if (!number) return std::unexpected(number.error());
                return {};
            }
            return std::unexpected(peek_error(Syntax::expected_some_value));
    }
}

// Call this after the last value: whitespace may follow, but in "1 2" the 2 is an error.
JsonResult<void> JsonReader::end() {
    if (parse_whitespace()) return std::unexpected(peek_error(Syntax::trailing_characters));
    return {};
}

}  // namespace cinderwick
