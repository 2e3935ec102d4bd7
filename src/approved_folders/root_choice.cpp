#include "approved_folders/root_choice.h"

#include <algorithm>

#include "approved_folders/grant_store.h"
#include "approved_folders/grant_targets.h"
#include "approved_folders/root_listing.h"
#include "approved_folders/root_resolution.h"
#include "library_index/store/index_files.h"
#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

// The grant that already stands for `canonical`: first one stored with an
// equal path, failing that the first whose stored path resolves to it.
RootGrant* find_grant(std::vector<RootGrant>& grants, const std::string& canonical) {
    for (RootGrant& grant : grants) {
        if (paths_equal(grant.path, canonical)) return &grant;
    }
    // This pass asks the file system about each stored path, so it runs only when no path matches
    // as text. A grant whose path does not resolve is passed over.
    for (RootGrant& grant : grants) {
        auto resolved = canonical_path(grant.path);
        if (resolved && paths_equal(*resolved, canonical)) return &grant;
    }
    return nullptr;
}

std::string label_for(const std::string& canonical) {
    const std::string_view name = final_component(canonical);
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "Approved folder";
    return std::string(name);
}

}  // namespace

std::expected<std::optional<RootEntry>, std::string> choose_root_folder(const std::string& approved_file, bool library,
                                                                        const FolderPicker& pick) {
    const auto chosen = pick(library ? kLibraryPickerTitle : kShowPickerTitle);
    if (!chosen) return std::optional<RootEntry>{};

    auto canonical = canonical_path(*chosen);
    if (!canonical) return std::unexpected("Could not open the selected folder: " + os_error_text(canonical.error()));
    if (!is_existing_folder(*canonical)) return std::unexpected("The selected path is not a folder.");

    RootEntry entry;
    auto saved = update_grants(approved_file, [&](std::vector<RootGrant>& grants) -> std::expected<void, std::string> {
        RootGrant* grant = find_grant(grants, *canonical);
        if (grant != nullptr) {
            grant->library = grant->library || library;
            grant->path = *canonical;
        } else {
            auto id = random_uuid();
            if (!id) return std::unexpected("Could not approve the selected folder: " + id.error());
            grants.push_back(RootGrant{std::move(*id), label_for(*canonical), *canonical, library});
            grant = &grants.back();
        }
        remember_target(approved_file, grant->id, *canonical);
        MountPoints mounts(index_file_path(approved_file));
        entry = root_entry(*grant, mounts);
        return {};
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return std::optional<RootEntry>(std::move(entry));
}

}  // namespace cinderwick
