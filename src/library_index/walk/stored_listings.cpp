#include "library_index/walk/stored_listings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "library_index/walk/folder_listing.h"
#include "support/byte_path.h"
#include "support/platform.h"

namespace cinderwick {

bool stamps_prove_unchanged(const Stamp& stored, const Stamp& current) {
    return stored.modified && current.modified && stored == current;
}

namespace {

// At most this many devices are asked about; folders on any further one
// are read again.
constexpr std::size_t kDevicesAsked = 16;

// The devices of `folders` whose file systems do not keep folder times
// that follow every change, each judged by its first folder that is still
// on it.
std::vector<std::uint64_t> devices_with_untrusted_times(const std::vector<StoredFolder>& folders) {
    std::vector<std::uint64_t> seen;
    std::vector<std::uint64_t> untrusted;
    for (const StoredFolder& folder : folders) {
        const std::uint64_t device = folder.stamp.device;
        if (std::ranges::find(seen, device) != seen.end()) continue;
        seen.push_back(device);
        if (seen.size() > kDevicesAsked) {
            untrusted.push_back(device);
            continue;
        }
        const std::string path(folder.path);
        const FolderHandle handle(open_folder_handle(AT_FDCWD, path.c_str()));
        struct stat info{};
        const bool follows = handle.fd() >= 0 && ::fstat(handle.fd(), &info) == 0 &&
                             static_cast<std::uint64_t>(info.st_dev) == device &&
                             folder_times_follow_changes(handle.fd());
        if (!follows) untrusted.push_back(device);
    }
    return untrusted;
}

}  // namespace

// A record's subtree ends at the first later record whose path does not
// continue its path with a separator. Paths spelled in other ways may end a
// subtree early; their records are then found by the search instead.
StoredListings::StoredListings(std::shared_ptr<const StoredIndex> index) : index_(std::move(index)) {
    const std::vector<StoredFolder>& folders = index_->table.folders;
    subtree_end_.assign(folders.size(), static_cast<std::uint32_t>(folders.size()));
    std::vector<std::uint32_t> open;
    for (std::uint32_t i = 0; i < folders.size(); ++i) {
        const std::string_view path = folders[i].path;
        while (!open.empty()) {
            const std::string_view above = folders[open.back()].path;
            if (path.size() > above.size() && path.starts_with(above) &&
                (above.ends_with('/') || path[above.size()] == '/')) {
                break;
            }
            subtree_end_[open.back()] = i;
            open.pop_back();
        }
        open.push_back(i);
    }
    untrusted_devices_ = devices_with_untrusted_times(folders);
}

bool StoredListings::times_follow_changes(std::uint64_t device) const {
    return std::ranges::find(untrusted_devices_, device) == untrusted_devices_.end();
}

const StoredFolder* StoredListings::locate(std::string_view path, const StoredFolder* parent) const {
    if (parent != nullptr) {
        const std::vector<StoredFolder>& folders = index_->table.folders;
        const auto at = static_cast<std::size_t>(parent - folders.data());
        for (std::size_t child = at + 1; child < subtree_end_[at]; child = subtree_end_[child]) {
            if (folders[child].path == path) return &folders[child];
        }
    }
    return index_->find(path);
}

const StoredFolder* StoredListings::reusable(const std::string& path, const Stamp& current,
                                             const StoredFolder* parent) const {
    const StoredFolder* folder = locate(path, parent);
    if (folder == nullptr || !folder->single_component_names || !stamps_prove_unchanged(folder->stamp, current) ||
        !times_follow_changes(current.device)) {
        return nullptr;
    }
    return folder;
}

}  // namespace cinderwick
