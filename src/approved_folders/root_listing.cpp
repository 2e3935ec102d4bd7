/*
 * Turns stored grants into the entries a browser shows, and takes grants out of the store. Listing
 * and removal both go through root_entries, which measures each folder's availability and gives
 * the library entries one shared index summary, with a single MountPoints object serving the whole
 * call. Removal builds its new listing inside the update step of the store, so a listing too large
 * to send can still stop the save.
 */
#include "approved_folders/root_listing.h"

#include <sys/stat.h>

#include <algorithm>

#include "approved_folders/grant_targets.h"
#include "approved_folders/root_resolution.h"
#include "library_index/store/index_files.h"
#include "library_index/store/mount_points.h"
#include "support/byte_path.h"

namespace cinderwick {
namespace {

bool is_regular_file(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The summary every library root shows: the saved status when it was
// recorded for exactly these roots (and a ready one still has its index
// file), otherwise not ready with nothing counted.
IndexSummary index_summary(const std::string& approved_file, const std::vector<RootGrant>& grants,
                           MountPoints& mounts) {
    // Only looks: a listing must not bind a grant to the folder its path happens to lead to now,
    // which is left to a real use.
    auto roots = library_roots_of(approved_file, grants, FirstUse::look_only, mounts);
    // One library that does not resolve fails the whole set. The empty list then differs from a
    // status recorded for actual roots, so the summary falls back to not ready.
    if (!roots) roots = std::vector<std::string>{};
    const std::string index_path = index_file_path(approved_file);
    auto status = load_saved_status(index_path);
    if (!status || !path_lists_equal(status->roots, *roots)) return {};
    if (status->ready && !is_regular_file(index_path)) return {};
    return IndexSummary{status->files, status->folders, status->ready, std::move(status->error)};
}

}  // namespace

RootEntry root_entry(const RootGrant& grant, MountPoints& mounts) {
    // Mount points are asked only about a library folder that exists, since a mount folder can
    // remain on disk after its drive is gone.
    const bool available =
        is_existing_folder(grant.path) && !(grant.library && mounts.is_disconnected_drive(grant.path));
    return RootEntry{grant.id, grant.label, available, grant.library, std::nullopt};
}

std::vector<RootEntry> root_entries(const std::string& approved_file, const std::vector<RootGrant>& grants) {
    const bool any_library = std::any_of(grants.begin(), grants.end(), [](const RootGrant& g) { return g.library; });
    MountPoints mounts(index_file_path(approved_file));
    const IndexSummary summary = any_library ? index_summary(approved_file, grants, mounts) : IndexSummary{};

    std::vector<RootEntry> entries;
    entries.reserve(grants.size());
    for (const RootGrant& grant : grants) {
        RootEntry entry = root_entry(grant, mounts);
        if (grant.library) entry.index = summary;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<std::vector<RootEntry>, std::string> list_root_entries(const std::string& approved_file) {
    auto grants = load_grants(approved_file);
    if (!grants) return std::unexpected(std::move(grants.error()));
    return root_entries(approved_file, *grants);
}

std::expected<std::vector<RootEntry>, std::string> remove_root(const std::string& approved_file, std::string_view id) {
    std::vector<RootEntry> remaining;
    auto saved = update_grants(approved_file, [&](std::vector<RootGrant>& grants) -> std::expected<void, std::string> {
        // Takes out duplicates of the identifier as well; an unchanged end means that nothing
        // matched.
        const auto removed =
            std::remove_if(grants.begin(), grants.end(), [&](const RootGrant& g) { return g.id == id; });
        if (removed == grants.end()) return std::unexpected("That media folder is not saved.");
        grants.erase(removed, grants.end());
        // The answer is the listing; one the browser would drop must not
        // follow a removal that happened.
        remaining = root_entries(approved_file, grants);
        if (encode_response(Response::success(remaining)).size() > kLargestBrowserMessage) {
            return std::unexpected(std::string(kResponseTooLargeForBrowser));
        }
        return {};
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    // Must follow the save: a grant that is still stored needs its remembered folder, or its next
    // use would bind it anew to wherever the path leads.
    forget_target(approved_file, id);
    return remaining;
}

}  // namespace cinderwick
