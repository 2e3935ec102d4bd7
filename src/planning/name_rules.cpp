/*
 * Decides which file names and source paths a rename may use, first on the text alone and then
 * against the file system. New names are checked byte by byte, and relative sources are split into
 * components that cannot climb out of their folder. Resolving a source then follows symbolic links
 * and confirms that the real file lies inside the folder. Expected failures come back as messages
 * rather than exceptions.
 */
#include "planning/name_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "approved_folders/root_resolution.h"
#include "planning/another_spelling.h"
#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

constexpr std::string_view kReservedCharacters = "<>:\"/\\|?*";

// U+0000-U+001F, U+007F, and U+0080-U+009F, which UTF-8 writes as C2 80-9F.
bool has_reserved_or_control_character(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Unsigned on purpose: where char is signed, bytes from 0x80 up would be negative, pass
        // the test below 0x20 and get every non-ASCII name refused.
        const auto byte = static_cast<std::uint8_t>(name[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (kReservedCharacters.find(name[i]) != std::string_view::npos) return true;
        // C2 85 (U+0085) is refused while C2 A0 (U+00A0) passes; a C2 as the last byte has no
        // successor to read and is let through here.
        if (byte == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<std::uint8_t>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

// The length limit counts bytes, not characters, and whether the name is valid UTF-8 is not tested
// here.
std::expected<void, std::string> validate_file_name(std::string_view name) {
    if (name.empty() || name.size() > kLongestFileName || name == "." || name == "..") {
        return std::unexpected("The filename length is invalid.");
    }
    // back() needs a non-empty name, which the check above ensures.
    if (name.back() == ' ' || name.back() == '.') return std::unexpected("Filenames cannot end in a dot or space.");
    if (has_reserved_or_control_character(name)) {
        return std::unexpected("The filename contains an operating-system-reserved character.");
    }
    return {};
}

std::expected<std::vector<std::string>, std::string> split_relative_source(std::string_view source_path) {
    if (source_path.empty() || source_path.size() > kLongestRelativeSource) {
        return std::unexpected("The relative source path is invalid.");
    }
    std::string slashed(source_path);
    // Must come before the split, so that "Show\Season 1\a.mkv" yields three names and "..\a.mkv"
    // is caught as parent traversal.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');

    const PathComponents parts = path_components(slashed);
    constexpr std::string_view kTraversal = "Absolute paths and parent traversal are not allowed.";
    if (parts.absolute) return std::unexpected(std::string(kTraversal));
    std::vector<std::string> names;
    names.reserve(parts.names.size());
    for (const std::string_view name : parts.names) {
        if (name == "." || name == "..") return std::unexpected(std::string(kTraversal));
        if (!is_valid_utf8(name)) return std::unexpected("The source path is not valid UTF-8.");
        names.emplace_back(name);
    }
    if (names.empty()) return std::unexpected("The relative source path is empty.");
    return names;
}

// Both paths are made canonical before the prefix test, so it compares real locations: a link
// inside the folder that leads out is refused, and one that leads to a file inside yields the path
// of that file, not of the link.
std::expected<ResolvedSource, std::string> resolve_source_in_root(const std::string& folder,
                                                                  const std::string& candidate) {
    const auto canonical_folder = canonical_path(folder);
    if (!canonical_folder) {
        return std::unexpected("Could not access the approved folder: " + os_error_text(canonical_folder.error()));
    }
    auto canonical_candidate = canonical_path(candidate);
    if (!canonical_candidate) {
        return std::unexpected("Could not access " + lossy_utf8(candidate) + ": " +
                               os_error_text(canonical_candidate.error()));
    }
    if (!path_starts_with(*canonical_candidate, *canonical_folder)) {
        return std::unexpected("The source resolves outside the approved folder.");
    }
    struct stat info{};
    // The path was just resolved, so lstat normally sees the file itself; if a link has taken its
    // place since, lstat reports the link and the regular-file test refuses it.
    if (::lstat(canonical_candidate->c_str(), &info) != 0) {
        return std::unexpected("Could not inspect the source: " + last_os_error_text());
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected("Only regular files inside the approved folder can be renamed.");
    return ResolvedSource{std::move(*canonical_candidate), info};
}

// Because stat follows links, a link and its target count as the same file, as do two hard links.
// If either path cannot be read the answer is false, which therefore does not prove the files
// differ.
bool names_same_file(const std::string& first, const std::string& second) {
    struct stat first_info{};
    struct stat second_info{};
    if (::stat(first.c_str(), &first_info) != 0 || ::stat(second.c_str(), &second_info) != 0) return false;
    // Inode numbers are unique only within one file system, hence the device comparison; the
    // spelling check runs only when these numbers differ.
    return (first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino) ||
           is_another_spelling(first, second);
}

}  // namespace cinderwick
