/*
 * Derives the one folder that a batch's shared metadata belongs in from the planned source paths.
 * The library roots are resolved first, then each source's folder is reduced to a show folder, and
 * each of these must equal the first one found. That first one may not be a root, and after the
 * loop it must lie inside one. Failures come back as the reason in the returned ShowFolder.
 */
#include "planning/show_folder.h"

#include <algorithm>
#include <optional>

#include "approved_folders/root_resolution.h"
#include "support/byte_path.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

// The Unicode White_Space characters, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// `text` (valid UTF-8) without white space at either end.
std::string_view trim_white_space(std::string_view text) {
    // One pass tries the characters in a fixed order, so a mixed run can need several. For " \t7"
    // the first pass has already tried the tab when it removes the space, and the second pass
    // removes the tab.
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::string_view space : kWhiteSpace) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

bool is_season_or_specials(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (name == "specials") return true;
    if (name.size() <= 5 || !name.starts_with("season")) return false;
    // The prefix is six bytes, so "season" alone leaves an empty view. It needs its own test,
    // since all_of is true for an empty range.
    const std::string_view number = trim_white_space(std::string_view(name).substr(6));
    return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folder holding `source`, when it has one.
std::optional<std::string> containing_folder(const std::string& source) {
    std::string parent = parent_path(source);
    if (parent.empty()) return std::nullopt;
    return parent;
}

}  // namespace

std::string show_folder_of(std::string_view folder) {
    const std::string_view name = final_component(folder);
    // The UTF-8 check must come before the season test, whose trimming expects valid text. Only
    // one level is stepped over: /tv/Show/Season 1/Extras stays as it is.
    if (name.empty() || !is_valid_utf8(name) || !is_season_or_specials(std::string(name))) return std::string(folder);
    std::string parent = parent_path(folder);
    return parent.empty() ? std::string(folder) : parent;
}

ShowFolder resolve_show_folder(const std::vector<std::string>& library_roots, const std::vector<PlannedRename>& plan) {
    std::vector<std::string> roots;
    for (const std::string& root : library_roots) {
        // Sources in the plan are canonical paths, so the roots must be resolved too before the
        // two can be compared.
        auto resolved = canonical_path(root);
        if (!resolved) return ShowFolder::unavailable("The media library is unavailable.");
        roots.push_back(std::move(*resolved));
    }

    std::optional<std::string> candidate;
    for (const PlannedRename& entry : plan) {
        const auto folder = containing_folder(entry.source);
        if (!folder) continue;
        std::string show = show_folder_of(*folder);
        if (!candidate) {
            // Testing the first show folder is enough, because later ones must equal it. A video
            // lying directly in a root, or in a season folder directly below it, ends here.
            const bool is_root = std::any_of(roots.begin(), roots.end(),
                                             [&](const std::string& root) { return paths_equal(show, root); });
            if (is_root) return ShowFolder::unavailable(std::string(kNoSingleShowFolder));
            candidate = std::move(show);
        } else if (!paths_equal(show, *candidate)) {
            return ShowFolder::unavailable(std::string(kNoSingleShowFolder));
        }
    }
    if (!candidate) return ShowFolder::unavailable("No show folder was resolved.");
    const bool inside = std::any_of(roots.begin(), roots.end(),
                                    [&](const std::string& root) { return path_starts_with(*candidate, root); });
    if (!inside) return ShowFolder::unavailable(std::string(kNoSingleShowFolder));
    return ShowFolder::at(std::move(*candidate));
}

}  // namespace cinderwick
