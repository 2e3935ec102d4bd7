/*
 * Stamps a folder, then either points to its stored record or reads its listing from disk.
 */
#include "library_index/walk/folder_reader.h"

#include <fcntl.h>

namespace cinderwick {

std::expected<FolderVisit, std::string> visit_folder(const FolderPlace& place, const StoredListings* stored,
                                                     const StoredFolder* parent, const BetweenStamps& between_stamps,
                                                     OwnedFd* kept) {
    auto stamp = folder_stamp(place);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    FolderVisit visit;
    visit.stamp = *stamp;
    if (stored != nullptr) visit.reused = stored->reusable(place.path, *stamp, parent);
    // Returning here leaves `kept` untouched, since a reused folder is never opened.
    if (visit.reused != nullptr) return visit;
    // A retry can give the listing a newer stamp than visit.stamp, so the listing's own stamp is
    // the one that matches its names.
    auto listing = read_folder_listing(place, between_stamps, *stamp, kept);
    if (!listing) return std::unexpected(std::move(listing.error()));
    visit.listing = std::move(*listing);
    return visit;
}

std::expected<FolderVisit, std::string> FolderReaderInPlace::visit(const std::string& path,
                                                                   const StoredFolder* parent) {
    return visit_folder(FolderPlace{AT_FDCWD, path.c_str(), path}, stored_, parent, between_stamps_);
}

}  // namespace cinderwick
