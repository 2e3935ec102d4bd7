/*
 * Makes and recognises UUID text. random_uuid() draws 16 random bytes, overwrites the fixed bits
 * and prints them; is_uuid_text() checks only the shape, so it also accepts other versions.
 */
#include "support/uuid.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "support/os_error.h"

namespace cinderwick {

std::expected<std::string, std::string> random_uuid() {
    std::array<std::uint8_t, 16> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0) {
        return std::unexpected(last_os_error_text());
    }
    // The low four bits stay random: 0xff becomes 0x4f here, and 0xbf in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go before these bytes, giving groups of 4, 2, 2, 2 and 6 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

bool is_uuid_text(std::string_view text) {
    constexpr std::string_view kForm = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != kForm.size()) return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (kForm[at] == '-' ? c != '-' : !hex) return false;
    }
    return true;
}

}  // namespace cinderwick
