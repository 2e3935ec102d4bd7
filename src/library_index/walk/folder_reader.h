// Where a walk of the File Index learns what it needs about each folder:
// its stamp, and its listing unless the stored one still holds. Folders are
// read on the request thread one after another (FolderReaderInPlace), or
// ahead of the walk by a pool of workers (parallel_folder_reader.h); both
// answer alike for the same folders.
#pragma once

#include <expected>
#include <string>

#include "library_index/store/index_records.h"
#include "library_index/store/packed_listing.h"
#include "library_index/walk/folder_listing.h"
#include "library_index/walk/stored_listings.h"

namespace cinderwick {

// What the walk learns about one folder.
struct FolderVisit {
    Stamp stamp;                           // as folder_stamp takes it
    const StoredFolder* reused = nullptr;  // the stored record whose listing still holds
    PackedListing listing;                 // read from disk when nothing is reused
};

class FolderReader {
public:
    virtual ~FolderReader() = default;
    // The folder at `path`, its stored listing judged by the stored index
    // given at construction (none: every listing is read). `parent` is the
    // stored record of the folder's parent when that was reused (a hint
    // for the search). Failures: those of folder_stamp and
    // read_folder_listing.
    [[nodiscard]] virtual std::expected<FolderVisit, std::string> visit(const std::string& path,
                                                                        const StoredFolder* parent) = 0;
    // The walk drops `path` without visiting it (it was visited before).
    virtual void skip(const std::string& path) = 0;
};

// One visit made on the calling thread at `place`: the stamp, the reuse
// decision and, when needed, the listing (with the folder's descriptor
// handed over in `kept`, when given, as read_folder_listing does).
[[nodiscard]] std::expected<FolderVisit, std::string> visit_folder(const FolderPlace& place,
                                                                   const StoredListings* stored,
                                                                   const StoredFolder* parent,
                                                                   const BetweenStamps& between_stamps,
                                                                   OwnedFd* kept = nullptr);

// Visits each folder when asked, by its path, on the calling thread.
class FolderReaderInPlace final : public FolderReader {
public:
    FolderReaderInPlace(const StoredListings* stored, BetweenStamps between_stamps)
        : stored_(stored), between_stamps_(std::move(between_stamps)) {}

    std::expected<FolderVisit, std::string> visit(const std::string& path, const StoredFolder* parent) override;
    void skip(const std::string& /*path*/) override {}

private:
    const StoredListings* stored_;
    BetweenStamps between_stamps_;
};

}  // namespace cinderwick
