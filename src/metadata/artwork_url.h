// Artwork URLs: parsing with libcurl's URL parser and the host allowlist.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace cinderwick {

class CurlLibrary;

// The only hosts artwork is fetched from, compared byte for byte with the
// parsed, lower-cased host; subdomains are not accepted. A built-in setting.
inline constexpr std::array<std::string_view, 4> kApprovedArtworkHosts = {
    "image.tmdb.org",
    "images.thetvdb.com",
    "artworks.thetvdb.com",
    "static.tvmaze.com",
};

// An absolute URL as the parser normalised it.
struct ArtworkUrl {
    std::string text;                 // the normalised URL, with the host lower-cased; what is requested
    std::string scheme;               // lower-case
    std::optional<std::string> host;  // lower-case; absent for URLs without one
};

// Parses an absolute URL; nothing when it is not one.
std::optional<ArtworkUrl> parse_artwork_url(const CurlLibrary& curl, std::string_view text);

// Resolves a redirect's Location value (absolute or relative) against the
// URL that answered with it; nothing when the result is not a valid URL.
std::optional<ArtworkUrl> resolve_artwork_redirect(const CurlLibrary& curl, const ArtworkUrl& base,
                                                   std::string_view location);

// Accepts the URL when its scheme is "https" and its host is one of the
// approved hosts; port, user information, path, query and fragment are not
// examined. Refusal: "The artwork host is not approved."
[[nodiscard]] std::expected<void, std::string> check_artwork_url(const ArtworkUrl& url);

}  // namespace cinderwick
