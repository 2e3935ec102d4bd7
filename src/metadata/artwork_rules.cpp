#include "metadata/artwork_rules.h"

#include <algorithm>
#include <array>

namespace cinderwick {

namespace {

constexpr std::array<std::string_view, 10> kApprovedNames = {
    "poster.jpg", "poster.png",     "banner.jpg",     "banner.png",    "square.jpg",
    "square.png", "background.jpg", "background.png", "clearlogo.jpg", "clearlogo.png",
};

bool is_header_text(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

}  // namespace

std::string lowercase_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

bool is_approved_artwork_name(std::string_view filename) {
    return std::ranges::find(kApprovedNames, lowercase_ascii(filename)) != kApprovedNames.end();
}

std::string_view expected_artwork_type(std::string_view filename) {
    return lowercase_ascii(filename).ends_with(".png") ? "image/png" : "image/jpeg";
}

std::string_view media_type_of(const std::optional<std::string>& content_type) {
    if (!content_type || !is_header_text(*content_type)) return {};
    const std::string_view value = *content_type;
    return value.substr(0, value.find(';'));
}

std::expected<void, std::string> check_artwork_type(const std::optional<std::string>& content_type,
                                                    std::string_view expected) {
    const std::string_view media_type = media_type_of(content_type);
    if (media_type == expected) return {};
    std::string message = "The provider returned ";
    message.append(media_type);
    message.append(" instead of ");
    message.append(expected);
    message.append(".");
    return std::unexpected(std::move(message));
}

}  // namespace cinderwick
