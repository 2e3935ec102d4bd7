/*
 * Turns stored grants into canonical folder paths and refuses those that no longer lead to the
 * folder once approved. The public functions load the grants and set up the mount points, then
 * come down to resolve_in, which decides about one identifier. A grant without a remembered folder
 * is bound by its first real use, while look-only callers leave it unbound. Library roots are then
 * sorted and reduced to the outermost ones.
 */
#include "approved_folders/root_resolution.h"

#include <sys/stat.h>

#include <algorithm>

#include "approved_folders/grant_targets.h"
#include "library_index/store/index_files.h"
#include "library_index/store/mount_points.h"
#include "support/byte_path.h"
#include "support/platform.h"

namespace cinderwick {
namespace {

constexpr std::size_t kLongestIdentifier = 64;

// resolve_root on an already loaded list; `mounts` tells disconnected
// drives.
std::expected<std::string, std::string> resolve_in(const std::string& approved_file,
                                                   const std::vector<RootGrant>& grants, std::string_view id,
                                                   FirstUse first_use, MountPoints& mounts) {
    if (id.size() > kLongestIdentifier) return std::unexpected("The approved folder identifier is invalid.");
    const auto grant =
        std::find_if(grants.begin(), grants.end(), [&](const RootGrant& candidate) { return candidate.id == id; });
    constexpr std::string_view kNotApproved = "That folder is not approved. Choose the show folder again.";
    if (grant == grants.end()) return std::unexpected(std::string(kNotApproved));
    auto canonical = canonical_path(grant->path);
    if (!canonical) return std::unexpected("The approved folder is no longer available.");
    // The user approved the folder the path led to then, not whatever a
    // symbolic link put there since; a link that still leads there is an
    // alias of it.
    // A damaged record never lets the grant bind again.
    RememberedTarget remembered = remembered_target(approved_file, grant->id);
    // There are three states here: an error (the record cannot be relied on), an empty value
    // (nothing remembered yet) and a path. Only the empty state may bind, and only for a real use;
    // the result of binding replaces `remembered` and goes through the same checks below.
    if (remembered && !*remembered && first_use == FirstUse::remember) {
        remembered = remember_first_target(approved_file, grant->id, *canonical);
    }
    if (!remembered) return std::unexpected(std::string(kNotApproved));
    // A look-only call without a record takes the current folder as approved, so the comparison
    // below passes without writing anything. For a real use the value stays as it is, even when it
    // is still empty after the attempt to bind.
    const std::optional<std::string> approved =
        *remembered || first_use == FirstUse::remember ? *remembered : std::optional<std::string>(*canonical);
    // With no remembered folder to compare, the stored path itself must be canonical. A grant for
    // "/media/show" that resolves to "/disk/show" through a link is refused in that case, while
    // one that resolves to "/media/show" passes.
    const bool still_there = approved ? paths_equal(*canonical, *approved) : paths_equal(*canonical, grant->path);
    if (!still_there) return std::unexpected(std::string(kNotApproved));
    if (!is_existing_folder(*canonical)) return std::unexpected("The approved path is no longer a folder.");
    if (grant->library && mounts.is_disconnected_drive(*canonical)) {
        return std::unexpected("The approved folder is no longer available.");
    }
    return std::move(*canonical);
}

}  // namespace

std::expected<std::string, int> canonical_path(const std::string& path) { return real_path(path.c_str()); }

bool is_existing_folder(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::expected<std::string, std::string> resolve_root(const std::string& approved_file, std::string_view id) {
    // Tested here as well as in resolve_in, so that an overlong identifier gets this answer even
    // when the list cannot be loaded.
    if (id.size() > kLongestIdentifier) return std::unexpected("The approved folder identifier is invalid.");
    auto grants = load_grants(approved_file);
    if (!grants) return std::unexpected(std::move(grants.error()));
    MountPoints mounts(index_file_path(approved_file));
    return resolve_in(approved_file, *grants, id, FirstUse::remember, mounts);
}

std::vector<std::string> approved_folder_paths(const std::string& approved_file) {
    std::vector<std::string> folders;
    const auto grants = load_grants(approved_file);
    if (!grants) return folders;
    MountPoints mounts(index_file_path(approved_file));
    for (const RootGrant& grant : *grants) {
        // Grants that fail are skipped without a message. Lookup is by identifier, so two grants
        // sharing one give the first grant's path twice; the result is not sorted or made unique.
        auto resolved = resolve_in(approved_file, *grants, grant.id, FirstUse::look_only, mounts);
        if (resolved) folders.push_back(std::move(*resolved));
    }
    return folders;
}

std::expected<std::vector<std::string>, std::string> library_roots_of(const std::string& approved_file,
                                                                      const std::vector<RootGrant>& grants,
                                                                      FirstUse first_use, MountPoints& mounts) {
    std::vector<std::string> roots;
    bool any_library = false;
    for (const RootGrant& grant : grants) {
        if (!grant.library) continue;
        any_library = true;
        // Resolved by identifier, as a batch would: the first grant with the
        // same identifier decides.
        auto resolved = resolve_in(approved_file, grants, grant.id, first_use, mounts);
        // One missing library ends the whole call, so a caller never gets a partial set. With
        // FirstUse::remember, libraries earlier in the list may already have been bound by then.
        if (!resolved) {
            return std::unexpected("Media library " + grant.label +
                                   " is unavailable. Connect its drive and try again. Browser Rename was not used.");
        }
        roots.push_back(std::move(*resolved));
    }
    if (!any_library) {
        return std::unexpected("Choose your media library once on the Local Rename setup page before renaming.");
    }

    // Both steps below compare neighbours only and depend on this order. Plain byte order would
    // give "/m/a", "/m/a b", "/m/a/c", because a space sorts before a slash, and "/m/a/c" would be
    // compared with "/m/a b" and kept. By components "/m/a/c" comes right after "/m/a" and is
    // dropped.
    std::sort(roots.begin(), roots.end(), PathOrder{});
    roots.erase(std::unique(roots.begin(), roots.end(),
                            [](const std::string& a, const std::string& b) { return paths_equal(a, b); }),
                roots.end());
    // In component-wise order a folder's descendants directly follow it, so
    // comparing with the last kept root finds every nested one.
    std::vector<std::string> outermost;
    for (std::string& root : roots) {
        if (outermost.empty() || !path_starts_with(root, outermost.back())) outermost.push_back(std::move(root));
    }
    return outermost;
}

std::expected<std::vector<std::string>, std::string> media_library_roots(const std::string& approved_file) {
    auto grants = load_grants(approved_file);
    if (!grants) return std::unexpected(std::move(grants.error()));
    MountPoints mounts(index_file_path(approved_file));
    return library_roots_of(approved_file, *grants, FirstUse::remember, mounts);
}

}  // namespace cinderwick
