/*
 * Checks, repairs, decodes and builds UTF-8 text. The rules for a single sequence are in
 * sequence_length: is_valid_utf8 stops at its first refusal, while lossy_utf8 uses the prefix
 * length it reports to replace the bad bytes and go on. decode_utf8 goes by lead bytes without
 * checking them, so its input must have been validated; append_utf8 does the reverse for one code
 * point.
 */
#include "support/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cinderwick {
namespace {

// Length of the valid UTF-8 sequence starting at `at`, or 0 when the bytes
// there do not start one. `invalid_prefix` receives how many bytes form the
// maximal invalid subpart (at least 1), so that U+FFFD replaces exactly that.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& invalid_prefix) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    invalid_prefix = 1;
    if (lead < 0x80) return 1;

    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only begin overlong forms of ASCII, and leads above F4 would pass U+10FFFF.
    // Both are refused, as are continuation bytes with no lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte settles what the lead leaves open: below A0 after E0, or below 90 after
        // F0, the form is overlong; above 9F after ED it is a surrogate; above 8F after F4 it
        // passes U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return 0;
        const std::uint8_t next = byte(at + i);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return 0;
        // For E2 82 "a" this is 2 when "a" is refused, so one replacement covers both bytes and
        // "a" is read afresh.
        invalid_prefix = i + 1;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Fast path over ASCII runs, eight bytes at a time.
        if (bytes.size() - at >= 8) {
            std::uint64_t word;
            // memcpy allows any alignment. The mask tests the top bit of all eight bytes, so byte
            // order does not matter.
            std::memcpy(&word, bytes.data() + at, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t invalid_prefix = 0;
        const std::size_t length = sequence_length(bytes, at, invalid_prefix);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string result;
    result.reserve(bytes.size() + 8);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t invalid_prefix = 0;
        const std::size_t length = sequence_length(bytes, at, invalid_prefix);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            at += invalid_prefix;
        } else {
            result.append(bytes.substr(at, length));
            at += length;
        }
    }
    return result;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> codes;
    codes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Strips the length marker from the lead. For E2 86 92 the mask is 0x7F >> 3 = 0x0F, which
        // leaves 0x02; the loop then makes 0x86 and finally 0x2192.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        }
        codes.push_back(code);
        i += length;
    }
    return codes;
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // U+00E9 becomes C3 A9: the upper bits, 3, go into the lead and the lower six, 0x29, into
        // the continuation byte.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace cinderwick
