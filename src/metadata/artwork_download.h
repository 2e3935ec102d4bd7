// Downloading one artwork item into the show folder.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "metadata/artwork_client.h"
#include "metadata/artwork_url.h"
#include "metadata/metadata_writer.h"
#include "protocol/request.h"

namespace cinderwick {

// Checks the item and, when it passes, fetches it with `client` and places
// it as `show_folder`/`artwork.filename` (the name unchanged) with
// write_metadata_file. In order, without any request for the first four:
//   - a name other than the ten approved ones (any letter case):
//     "The artwork filename is not an approved Lantrel asset name."
//   - a URL that is not absolute: "The artwork URL is invalid."
//   - a scheme other than https or a host not approved:
//     "The artwork host is not approved."
//   - something at the destination (links followed) and no overwrite: skipped
//   - then the failures of ArtworkClient::fetch_image and write_metadata_file.
// Nothing partial is ever left at the destination. Blocks on the network
// and the file system.
[[nodiscard]] std::expected<MetadataWrite, std::string> download_artwork(ArtworkClient& client,
                                                                         const std::string& show_folder,
                                                                         const RemoteArtwork& artwork, bool overwrite);

// The checks download_artwork makes before any request: the URL to fetch,
// or the first of its first three failures.
[[nodiscard]] std::expected<ArtworkUrl, std::string> checked_artwork_url(const CurlLibrary& curl,
                                                                         const RemoteArtwork& artwork);

// The checks and the fetch of download_artwork without placing the image:
// its bytes, nothing when it is skipped, or the failure. `destination` is a
// name in the open `folder` (AT_FDCWD: a path).
using ArtworkFetch = std::expected<std::optional<std::string>, std::string>;
[[nodiscard]] ArtworkFetch fetch_artwork_at(ArtworkClient& client, int folder, const std::string& destination,
                                            const RemoteArtwork& artwork, bool overwrite);

// The length of the longest failure of download_artwork() and of preparing
// its client.
std::size_t longest_artwork_failure();

}  // namespace cinderwick
