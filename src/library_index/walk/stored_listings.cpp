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

}  // namespace

// Each device is judged by its first stored folder (a root, in path
// order). A drive or share mounted again often gets another device number:
// when that folder's stamp is the stored one but for the device, the
// stored device stands for the new one.
std::vector<StoredListings::Device> StoredListings::judge_devices(const std::vector<StoredFolder>& folders) {
    std::vector<Device> devices;
    for (const StoredFolder& folder : folders) {
        const std::uint64_t stored = folder.stamp.device;
        if (std::ranges::find(devices, stored, &Device::stored) != devices.end()) continue;
        Device device{stored, stored, false};
        const std::string path(folder.path);
        const OwnedFd handle(devices.size() < kDevicesAsked ? open_folder_handle(AT_FDCWD, path.c_str()) : -1);
        const std::optional<Stamp> now = handle.get() >= 0 ? folder_stamp_at(AT_FDCWD, path.c_str()) : std::nullopt;
        if (now) {
            Stamp moved = folder.stamp;
            moved.device = now->device;
            if (now->device == stored || (stamps_prove_unchanged(moved, *now) && now->device != 0)) {
                device.now = now->device;
                device.follows = folder_times_follow_changes(handle.get());
            }
        }
        devices.push_back(device);
    }
    return devices;
}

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
    devices_ = judge_devices(folders);
}

bool StoredListings::proves_unchanged(const Stamp& stored, const Stamp& current) const {
    const auto device = std::ranges::find(devices_, stored.device, &Device::stored);
    if (device == devices_.end() || !device->follows || current.device != device->now) return false;
    Stamp moved = stored;
    moved.device = device->now;
    return stamps_prove_unchanged(moved, current);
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
    if (folder == nullptr || !folder->single_component_names || !proves_unchanged(folder->stamp, current)) {
        return nullptr;
    }
    return folder;
}

}  // namespace cinderwick
