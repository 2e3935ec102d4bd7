/*
 * Decides whether a library root is a mount point by comparing its device number with that of its
 * parent folder. remember_mount_points stores the roots where the two differ as a JSON array; a
 * later MountPoints reads that array and looks for a listed root that now shares its parent's
 * device and is empty. The stored index is consulted only when the array can't be read. A root
 * that can't be examined counts as not disconnected, so doubt never marks a drive as missing.
 */
#include "library_index/store/mount_points.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "json/json_reader.h"
#include "library_index/store/stored_index.h"
#include "support/byte_path.h"

namespace cinderwick {
namespace {

// The devices of `folder` and of its parent folder, links followed.
struct Devices {
    dev_t folder;
    dev_t parent;
};

// Gives nothing when the root is missing, is not a folder, or either stat fails. Callers treat
// that as neither mounted nor disconnected.
std::optional<Devices> devices_of(const std::string& folder) {
    struct stat own{};
    struct stat above{};
    if (::stat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return std::nullopt;
    if (::stat(join_path(folder, "..").c_str(), &above) != 0) return std::nullopt;
    return Devices{own.st_dev, above.st_dev};
}

// Stops at the first entry other than "." and "..", so a full library costs no complete listing. A
// folder that can't be opened is reported as not empty.
bool holds_nothing(const std::string& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

// The remembered roots, or nothing when no file (or a damaged one) says.
std::optional<std::vector<std::string>> remembered(const std::string& index_path) {
    const auto text = read_record_file(mount_points_file_path(index_path));
    if (!text) return std::nullopt;
    std::vector<std::string> roots;
    JsonReader reader(*text, false);
    auto read = reader.read_array("a sequence", [&]() -> JsonResult<void> {
        auto root = reader.read_string();
        if (!root) return std::unexpected(root.error());
        roots.push_back(std::move(*root));
        return {};
    });
    // One element that is not a string, or text after the array, discards the whole list rather
    // than keeping the part already read.
    if (!read || !reader.end()) return std::nullopt;
    return roots;
}

}  // namespace

void remember_mount_points(const std::string& index_path, const std::vector<std::string>& roots) {
    std::vector<std::string> mounted;
    for (const std::string& root : roots) {
        const auto devices = devices_of(root);
        if (devices && devices->folder != devices->parent) mounted.push_back(root);
    }
    const auto known = remembered(index_path);
    // An empty list is still written when no file could be read. It then says "no root is a mount
    // point", which lets judge answer without loading the index.
    if (known && path_lists_equal(*known, mounted)) return;
    (void)replace_index_file(mount_points_file_path(index_path), [&](JsonWriter& writer) {
        writer.begin_array();
        for (const std::string& root : mounted) writer.string(root);
        writer.end_array();
    });
}

bool remembers_mount_points(const std::string& index_path) {
    struct stat info{};
    return ::stat(mount_points_file_path(index_path).c_str(), &info) == 0;
}

MountPoints::MountPoints(std::string index_path) : index_path_(std::move(index_path)) {}
MountPoints::~MountPoints() = default;

bool MountPoints::is_disconnected_drive(const std::string& root) {
    const auto asked = std::ranges::find(answered_, root, &std::pair<std::string, bool>::first);
    if (asked != answered_.end()) return asked->second;
    const bool disconnected = judge(root);
    answered_.emplace_back(root, disconnected);
    return disconnected;
}

bool MountPoints::judge(const std::string& root) {
    const auto is_root = [&](const std::string& mount_point) { return paths_equal(mount_point, root); };
    // read_ is kept apart from remembered_ because an empty optional is also a valid result of
    // reading; without it a missing file would be tried again for each root.
    if (!read_) {
        remembered_ = remembered(index_path_);
        read_ = true;
    }
    // The small file first, then the folder as it is now.
    if (remembered_ && std::ranges::none_of(*remembered_, is_root)) return false;
    const auto devices = devices_of(root);
    if (!devices || devices->folder != devices->parent || !holds_nothing(root)) return false;
    // The list names this root, since the check above has already returned for the others.
    if (remembered_) return true;
    // An index stored before its roots were remembered: the root was a
    // mount point when its stored stamp lies on another device than its
    // parent folder now.
    if (!stored_loaded_) {
        // The lean load comes first to save memory; the full load takes over for an index the lean
        // one refuses. The flag is set even when both fail, so a bad index isn't loaded again for
        // the next root.
        stored_ = load_lean_stored_index(index_path_);
        if (!stored_) stored_ = load_stored_index(index_path_);
        stored_loaded_ = true;
    }
    const StoredFolder* folder = stored_ ? stored_->find(root) : nullptr;
    // With a stored device of 5 and a parent on 2, the root was mounted; with 2 and 2 it was an
    // ordinary folder that is now empty.
    return folder != nullptr && folder->stamp.device != static_cast<std::uint64_t>(devices->parent);
}

}  // namespace cinderwick
