#include "engine/rename_actions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "planning/name_rules.h"
#include "library_index/root_resolution.h"
#include "support/byte_path.h"
#include "support/exclusive_rename.h"
#include "support/os_error.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

constexpr std::string_view kChanged =
    "A source or destination changed after verification. No files were renamed; review the batch again.";

std::unexpected<std::string> changed() { return std::unexpected(std::string(kChanged)); }

std::unexpected<std::string> recheck_failed(const PlannedRename& rename, int error) {
    return std::unexpected("Could not recheck " + lossy_utf8(final_component(rename.source)) + ": " +
                           os_error_text(error) + ". No files were renamed.");
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

ActionResult recheck_source_location(const PlannedRename& rename) {
    const auto canonical = canonical_path(rename.source);
    if (!canonical) return recheck_failed(rename, canonical.error());
    if (!paths_equal(*canonical, rename.source)) return changed();
    return {};
}

ActionResult recheck_source_size(const PlannedRename& rename) {
    struct stat info{};
    if (::stat(rename.source.c_str(), &info) != 0) return recheck_failed(rename, errno);
    if (static_cast<std::uint64_t>(info.st_size) != rename.size_at_planning) return changed();
    return {};
}

ActionResult recheck_destination(const PlannedRename& rename) {
    struct stat info{};
    if (::stat(rename.destination.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return recheck_failed(rename, errno);
    }
    if (!resolves_to_same_path(rename.source, rename.destination)) return changed();
    return {};
}

bool changes_letter_case_only(std::string_view source, std::string_view destination) {
    const std::string_view from = final_component(source);
    const std::string_view to = final_component(destination);
    return from.size() == to.size() && from != to && is_valid_utf8(from) && is_valid_utf8(to) &&
           std::equal(from.begin(), from.end(), to.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::expected<std::optional<std::string>, std::string> letter_case_hop(const std::string& source,
                                                                       const std::string& destination) {
    // A file system that ignores letter case would see the target as the
    // source itself, so such a name changes in two moves.
    if (!changes_letter_case_only(source, destination)) return std::nullopt;
    const auto uuid = random_uuid();
    if (!uuid) return std::unexpected("Could not prepare a case-only rename: " + uuid.error());
    const std::string folder = parent_path(source);
    return join_path(folder.empty() ? "." : folder, ".cinderwick-" + *uuid + ".tmp");
}

ActionResult rename_file(const std::string& source, const std::string& destination,
                         const std::optional<std::string>& hop) {
    if (!hop) {
        if (auto moved = rename_exclusive(source, destination); !moved) {
            return std::unexpected(os_error_text(moved.error()));
        }
        return {};
    }
    if (auto moved = rename_exclusive(source, *hop); !moved) {
        return std::unexpected("Could not prepare a case-only rename: " + os_error_text(moved.error()));
    }
    if (auto moved = rename_exclusive(*hop, destination); !moved) {
        (void)rename_exclusive(*hop, source);
        return std::unexpected("Could not finish a case-only rename: " + os_error_text(moved.error()));
    }
    return {};
}

ActionResult move_back(const std::string& destination, const std::string& source) {
    if (auto moved = rename_exclusive(destination, source); !moved) return std::unexpected(os_error_text(moved.error()));
    return {};
}

}  // namespace cinderwick
