// Fault texts of the JSON reader and the descriptions of offending values.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/json_reader.h"

namespace cinderwick {

// --- Fault texts -----------------------------------------------------------

std::string JsonError::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Shortest round-trip digits, laid out the way the fault texts print
// floats: plain decimal for magnitudes from 1e-5 up to 1e16, otherwise
// "1e30" / "1.234e33", and always with a fraction or an exponent.
std::string format_float(double value) {
    // Both zeros compare equal to 0, so the sign bit tells them apart. From here on the value must
    // be finite: the text of an infinity or a NaN has no exponent to find.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same value,
    // such as 1.234e+33.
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
    // from_chars accepts a minus sign but no plus, so a plus is stepped over: e+33 is read from
    // "33", e-04 from "-04".
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // position of the decimal point
    // The number of zeros needed between the last digit and the decimal point, negative when
    // digits fall behind the point. 1500 has the digits 15 and the exponent 3, so kk is 4, k is 2
    // and the result 1500.0.
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        result += digits;
        result.append(static_cast<std::size_t>(k), '0');
        result += ".0";
    } else if (kk > 0 && kk <= 16) {
        // 12.5 has the digits 125 and kk 2, so two digits go before the point and one after it.
        result += digits.substr(0, static_cast<std::size_t>(kk));
        result += '.';
        result += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        result += "0.";
        // 0.00012 has the digits 12 and kk -3, which puts three zeros after the point. 1e-5, with
        // kk -4, is the last power of ten written this way.
        result.append(static_cast<std::size_t>(-kk), '0');
        result += digits;
    } else {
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

}  // namespace

// The kind decides both the wording and which member is read, so 5 and 5.0 stay distinct: integer
// `5` and floating point `5.0`.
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
        // The text is valid UTF-8 (the reader checked it): decode one
        // character, so that only real control characters are escaped.
        const auto c = static_cast<unsigned char>(text[at]);
        // The first byte tells the length of the character; the limit to the remaining bytes keeps
        // the loop below inside the text.
        const std::size_t length = std::min<std::size_t>(c < 0x80   ? 1
                                                         : c < 0xE0 ? 2
                                                         : c < 0xF0 ? 3
                                                                    : 4,
                                                         text.size() - at);
        // Keeps the payload bits of the first byte, with the mask 0x1F, 0x0F or 0x07 for two,
        // three or four bytes. C2 85 gives (2 << 6) | 5 = 0x85, a control character; C3 A9 gives
        // 0xE9, which is copied as it is.
        std::uint32_t code_point = length == 1 ? c : c & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) {
            code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
        }
        switch (code_point) {
            case 0:
                result += "\\0";
                break;
            case '\t':
                result += "\\t";
                break;
            case '\r':
                result += "\\r";
                break;
            case '\n':
                result += "\\n";
                break;
            case '"':
                result += "\\\"";
                break;
            case '\\':
                result += "\\\\";
                break;
            default:
                if (code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point < 0xA0)) {
                    result += "\\u{";
                    bool leading = true;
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

// The fault carries no position yet. The reader adds it with fix_position, which fills in only
// faults whose line is still 0.
JsonError invalid_type(std::string_view found, std::string_view expected) {
    return JsonError{"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

JsonError invalid_value(std::string_view found, std::string_view expected) {
    return JsonError{"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

JsonError missing_field(std::string_view name) { return JsonError{"missing field `" + std::string(name) + "`"}; }

JsonError duplicate_field(std::string_view name) { return JsonError{"duplicate field `" + std::string(name) + "`"}; }

}  // namespace cinderwick
