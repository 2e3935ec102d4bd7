/*
 * Keeps one small file per grant with the canonical folder it led to. The first-use path adds a
 * record only where none exists, while remember_target overwrites it. No lock is taken: exclusive
 * publishing decides between simultaneous first uses.
 */
#include "approved_folders/grant_targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include "approved_folders/root_resolution.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/temporary_file.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

constexpr std::string_view kTargetsFolder = "approved-folder-targets";

// Two digits per byte keep different identifiers apart and let no slash through: "id-2" becomes
// "69642d32".
std::string target_file(const std::string& approved_file, std::string_view id) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string name;
    name.reserve(id.size() * 2);
    for (const char c : id) {
        // A plain char may be signed; byte C3 would then be negative and index outside kHex. As
        // unsigned it gives 12 and 3, "c3".
        const auto byte = static_cast<unsigned char>(c);
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0F];
    }
    return join_path(join_path(parent_path(approved_file), kTargetsFolder), name);
}

// Writes `canonical` to `target` under a temporary name and renames it
// there: replacing what is there, or only when nothing is. False when
// nothing was written.
bool write_target(const std::string& target, const std::string& canonical, bool replace) {
    (void)::mkdir(parent_path(target).c_str(), 0700);
    // The mkdir result is ignored because the folder usually exists; if it is really absent,
    // creating the file below fails.
    const auto uuid = random_uuid();
    if (!uuid) return false;
    // The dot is no hexadecimal digit, so a temporary name cannot equal another grant's file name.
    auto file = TemporaryFile::create(target + "." + *uuid + ".tmp", TemporaryFile::Creation::exclusive);
    if (!file || !file->write(canonical)) return false;
    return replace ? file->publish(target).has_value() : file->publish_exclusive(target).has_value();
}

}  // namespace

std::optional<std::string> remembered_target(const std::string& approved_file, std::string_view id) {
    auto content = read_whole_file(target_file(approved_file, id));
    // An empty file counts as no record.
    if (!content || content->empty()) return std::nullopt;
    return std::move(*content);
}

std::optional<std::string> remember_first_target(const std::string& approved_file, std::string_view id,
                                                 const std::string& canonical) {
    if (auto remembered = remembered_target(approved_file, id)) return remembered;
    if (write_target(target_file(approved_file, id), canonical, false)) return canonical;
    // Reached when another request published between the read and the write, so its folder is
    // returned, or when writing failed.
    return remembered_target(approved_file, id);
}

void remember_target(const std::string& approved_file, std::string_view id, const std::string& canonical) {
    (void)write_target(target_file(approved_file, id), canonical, true);
}

void remember_saved_targets(const std::string& approved_file, const std::vector<RootGrant>& grants) {
    for (const RootGrant& grant : grants) {
        const auto canonical = canonical_path(grant.path);
        // If /media/tv links to /disk/tv, the two paths differ and the grant is skipped.
        if (canonical && paths_equal(*canonical, grant.path))
            (void)remember_first_target(approved_file, grant.id, *canonical);
    }
}

// A missing file is fine. If a later save still lists this id, it may be remembered again.
void forget_target(const std::string& approved_file, std::string_view id) {
    (void)::unlink(target_file(approved_file, id).c_str());
}

}  // namespace cinderwick
