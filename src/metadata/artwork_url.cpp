#include "metadata/artwork_url.h"

#include <algorithm>
#include <memory>

#include "metadata/artwork_rules.h"
#include "metadata/curl_library.h"

namespace cinderwick {

namespace {

// Spaces and non-ASCII bytes are percent-encoded rather than refused, as a
// browser would before sending the URL; schemes libcurl cannot fetch still
// parse, so that they are refused by the allowlist and not as malformed.
constexpr unsigned int kParseFlags = CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME;

struct UrlHandleDeleter {
    const CurlApi* api;
    void operator()(CURLU* handle) const { api->url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// One part of the parsed URL; nothing when the URL has no such part.
std::optional<std::string> url_part(const CurlApi& api, CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (api.url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    api.free(value);
    return text;
}

// Reads the parsed URL back, lower-casing the host in the URL itself so
// that what is requested is what was checked.
std::optional<ArtworkUrl> describe(const CurlApi& api, CURLU* handle) {
    ArtworkUrl url;
    const auto scheme = url_part(api, handle, CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    url.scheme = lowercase_ascii(*scheme);
    if (const auto host = url_part(api, handle, CURLUPART_HOST)) {
        url.host = lowercase_ascii(*host);
        if (api.url_set(handle, CURLUPART_HOST, url.host->c_str(), 0) != CURLUE_OK) return std::nullopt;
    }
    const auto text = url_part(api, handle, CURLUPART_URL);
    if (!text) return std::nullopt;
    url.text = *text;
    return url;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<ArtworkUrl> parse_artwork_url(const CurlLibrary& curl, std::string_view text) {
    const CurlApi& api = curl.api();
    if (has_nul(text)) return std::nullopt;
    UrlHandle handle(api.url(), UrlHandleDeleter{&api});
    if (!handle) return std::nullopt;
    if (api.url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags) != CURLUE_OK) {
        return std::nullopt;
    }
    return describe(api, handle.get());
}

std::optional<ArtworkUrl> resolve_artwork_redirect(const CurlLibrary& curl, const ArtworkUrl& base,
                                                   std::string_view location) {
    const CurlApi& api = curl.api();
    if (has_nul(location)) return std::nullopt;
    UrlHandle handle(api.url(), UrlHandleDeleter{&api});
    if (!handle) return std::nullopt;
    // Setting a URL on a handle that holds one resolves it relative to it.
    if (api.url_set(handle.get(), CURLUPART_URL, base.text.c_str(), kParseFlags) != CURLUE_OK ||
        api.url_set(handle.get(), CURLUPART_URL, std::string(location).c_str(), kParseFlags) != CURLUE_OK) {
        return std::nullopt;
    }
    return describe(api, handle.get());
}

std::expected<void, std::string> check_artwork_url(const ArtworkUrl& url) {
    const bool approved = url.scheme == "https" && url.host &&
                          std::ranges::find(kApprovedArtworkHosts, *url.host) != kApprovedArtworkHosts.end();
    if (!approved) return std::unexpected(std::string("The artwork host is not approved."));
    return {};
}

}  // namespace cinderwick
