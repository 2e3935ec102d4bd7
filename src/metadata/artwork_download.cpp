#include "metadata/artwork_download.h"

#include <sys/stat.h>

#include "metadata/artwork_rules.h"
#include "metadata/artwork_url.h"
#include "support/byte_path.h"

namespace cinderwick {

std::expected<MetadataWrite, std::string> download_artwork(ArtworkClient& client, const std::string& show_folder,
                                                           const RemoteArtwork& artwork, bool overwrite) {
    if (!is_approved_artwork_name(artwork.filename)) {
        return std::unexpected(std::string("The artwork filename is not an approved Lantrel asset name."));
    }
    const auto url = parse_artwork_url(client.curl(), artwork.url);
    if (!url) return std::unexpected(std::string("The artwork URL is invalid."));
    if (auto approved = check_artwork_url(*url); !approved) return std::unexpected(approved.error());

    const std::string destination = join_path(show_folder, artwork.filename);
    struct stat existing{};
    if (!overwrite && ::stat(destination.c_str(), &existing) == 0) return MetadataWrite::skipped;

    const auto image = client.fetch_image(*url, expected_artwork_type(artwork.filename));
    if (!image) return std::unexpected(image.error());
    return write_metadata_file(destination, *image, overwrite);
}

}  // namespace cinderwick
