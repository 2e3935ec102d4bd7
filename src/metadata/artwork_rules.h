// What an artwork item may be called and what the server must send for it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace cinderwick {

// Largest image accepted, announced or read: 25 MB.
inline constexpr std::uint64_t kLargestArtworkBytes = 26'214'400;

// `text` with A-Z turned into a-z; every other byte unchanged. Artwork names
// and URL hosts are compared in this form.
std::string lowercase_ascii(std::string_view text);

// True for the ten approved artwork names (poster, banner, square,
// background, clearlogo; each .jpg or .png), compared after lower-casing.
bool is_approved_artwork_name(std::string_view filename);

// "image/png" when the lower-cased name ends in ".png", else "image/jpeg".
std::string_view expected_artwork_type(std::string_view filename);

// The media type of a Content-Type value: the part before the first ";",
// neither trimmed nor case-folded. A value holding anything but tabs and
// visible ASCII (space to tilde) counts as absent; absent counts as empty.
std::string_view media_type_of(const std::optional<std::string>& content_type);

// Accepts the response's Content-Type when its media type is exactly
// `expected`; otherwise "The provider returned <type> instead of <expected>."
[[nodiscard]] std::expected<void, std::string> check_artwork_type(const std::optional<std::string>& content_type,
                                                                  std::string_view expected);

}  // namespace cinderwick
