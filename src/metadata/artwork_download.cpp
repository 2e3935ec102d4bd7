#include "metadata/artwork_download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "metadata/artwork_rules.h"
#include "support/byte_path.h"

namespace cinderwick {

namespace {

ArtworkFetch fetch_into(ArtworkClient& client, int folder, const std::string& destination, const RemoteArtwork& artwork,
                        bool overwrite) {
    const auto url = checked_artwork_url(client.curl(), artwork);
    if (!url) return std::unexpected(url.error());

    struct stat existing{};
    if (!overwrite && ::fstatat(folder, destination.c_str(), &existing, 0) == 0) return std::nullopt;

    auto image = client.fetch_image(*url, expected_artwork_type(artwork.filename));
    if (!image) return std::unexpected(image.error());
    return std::move(*image);
}

// The download into `destination`, a name in `folder` (AT_FDCWD: a path).
std::expected<MetadataWrite, std::string> download_into(ArtworkClient& client, int folder,
                                                        const std::string& destination, const RemoteArtwork& artwork,
                                                        bool overwrite) {
    const auto image = fetch_into(client, folder, destination, artwork, overwrite);
    if (!image) return std::unexpected(image.error());
    if (!*image) return MetadataWrite::skipped;
    return write_metadata_file_at(folder, destination, **image, overwrite);
}

}  // namespace

ArtworkFetch fetch_artwork_at(ArtworkClient& client, int folder, const std::string& destination,
                              const RemoteArtwork& artwork, bool overwrite) {
    return fetch_into(client, folder, destination, artwork, overwrite);
}

std::expected<ArtworkUrl, std::string> checked_artwork_url(const CurlLibrary& curl, const RemoteArtwork& artwork) {
    // The order of the checks picks the message when several things are wrong: name, then URL
    // syntax, then scheme and host.
    if (!is_approved_artwork_name(artwork.filename)) {
        return std::unexpected(std::string("The artwork filename is not an approved Lantrel asset name."));
    }
    auto url = parse_artwork_url(curl, artwork.url);
    if (!url) return std::unexpected(std::string("The artwork URL is invalid."));
    if (auto approved = check_artwork_url(*url); !approved) return std::unexpected(approved.error());
    return std::move(*url);
}

std::expected<MetadataWrite, std::string> download_artwork(ArtworkClient& client, const std::string& show_folder,
                                                           const RemoteArtwork& artwork, bool overwrite) {
    return download_into(client, AT_FDCWD, join_path(show_folder, artwork.filename), artwork, overwrite);
}

std::size_t longest_artwork_failure() {
    // A provider's media type (at most 255 characters, each escaped to at
    // most two bytes), or libcurl's description of a transfer (its error
    // buffer holds 255 bytes) or of why it could not be loaded, stays within
    // 1,024 bytes; the write's own failures may be longer.
    constexpr std::size_t kLongestTransferFailure = 1024;
    return std::max(kLongestTransferFailure, longest_metadata_write_failure());
}

}  // namespace cinderwick
