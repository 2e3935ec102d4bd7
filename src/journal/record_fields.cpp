/*
 * Turns paths and numbers into the fields of a line record and back. A reader first cuts the bytes
 * with complete_lines(), then each line with split_fields(), then decodes the single fields. Lines
 * and fields are views into the caller's bytes, which must outlive them; decoded paths are copies.
 */
#include "journal/record_fields.h"

#include <charconv>

namespace cinderwick {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Lower-case digits give -1, so decode_field() takes "%2F" but refuses "%2f".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void append_encoded(std::string& out, std::string_view path) {
    for (const char c : path) {
        // A plain char may be negative from 0x80 up, and the shift below would then index outside
        // kHexDigits.
        const auto byte = static_cast<unsigned char>(c);
        // Space and line feed fail this test, so an encoded path can neither split a field nor end
        // a line: "a b%" becomes "a%20b%25".
        if (byte > 0x20 && byte < 0x7F && byte != '%') {
            out += c;
        } else {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
        }
    }
}

std::optional<std::string> decode_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Both digits must lie inside the field: "%4" is refused, "%41" gives "A".
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = hex_value(field[i + 1]);
        const int low = hex_value(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::uint64_t> number_field(std::string_view field) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars takes no sign or leading space and reports overflow; the check of `end` refuses
    // trailing bytes, as in "12x".
    if (error != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
    return value;
}

std::optional<std::vector<std::string_view>> split_fields(std::string_view line, std::size_t count) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Stops one field early, as the rest of the line is the last one and may hold no space. Two
    // spaces in a row give an empty field, which callers must refuse where it matters.
    while (out.size() + 1 < count) {
        const std::size_t space = line.find(' ', start);
        if (space == std::string_view::npos) return std::nullopt;
        out.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    out.push_back(line.substr(start));
    if (out.back().find(' ') != std::string_view::npos) return std::nullopt;
    return out;
}

std::vector<std::string_view> complete_lines(std::string_view bytes, bool& fragment) {
    std::vector<std::string_view> lines;
    fragment = false;
    while (!bytes.empty()) {
        const std::size_t newline = bytes.find('\n');
        if (newline == std::string_view::npos) {
            fragment = true;
            break;
        }
        lines.push_back(bytes.substr(0, newline));
        bytes.remove_prefix(newline + 1);
    }
    return lines;
}

}  // namespace cinderwick
