/*
 * Turns one operation of a batch into a planned rename, or into a failure carrying its id. The
 * checks that need only the request's text run first, so a bad name or extension is refused before
 * the disk is touched. The source is then taken from the caller, found through its relative path,
 * or looked up in a search index that the batch's operations share and the first one needing it
 * builds. From the canonical source follow the destination beside it and the identities of the
 * folders on the way, read by path or taken from a held folder.
 */
#include "planning/operation_preparation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "planning/name_rules.h"
#include "planning/unicode_lowercase.h"
#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 sequences stay intact and the locale
// plays no part.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many bytes of `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Both names need an extension: "a.MKV" to "b.mkv" passes, "a.mkv" to "b.mp4" does not, and ".mkv"
// counts as having none.
bool keeps_extension(std::string_view original_name, std::string_view new_name) {
    const auto original = file_extension(original_name);
    const auto renamed = file_extension(new_name);
    return original && renamed && is_valid_utf8(*original) && is_valid_utf8(*renamed) &&
           equal_ignoring_ascii_case(*original, *renamed);
}

// The candidate of the direct lookup when it is the operation's file: a
// regular file (links followed) named exactly "original_name" whose size
// fits.
bool is_direct_match(const std::string& candidate, const RenameOperation& operation) {
    struct stat info{};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const std::string_view name = final_component(candidate);
    // A size of 0 in the operation means no size to check, so a file of any length fits.
    return is_valid_utf8(name) && name == operation.original_name &&
           (operation.size == 0 || operation.size == static_cast<std::uint64_t>(info.st_size));
}

// The canonical source of `operation`, found directly or by the search.
std::expected<ResolvedSource, std::string> locate_source(const std::string& folder, const RenameOperation& operation,
                                                         const WantedNames& wanted,
                                                         std::optional<FolderSearchIndex>& search_index) {
    auto components = split_relative_source(operation.source_path);
    if (!components) return std::unexpected(std::move(components.error()));
    // A relative path may begin with the folder's own name, which `folder` already ends in. With
    // "/tv/Show" and "show/Season 1/a.mkv" the first component goes, and the candidate becomes
    // "/tv/Show/Season 1/a.mkv" instead of repeating the name.
    if (!components->empty() && equal_ignoring_ascii_case(components->front(), final_component(folder))) {
        components->erase(components->begin());
    }
    std::string candidate = folder;
    for (const std::string& name : *components) candidate = join_path(candidate, name);
    // The match says nothing about where links lead; resolve_source_in_root decides that. Its
    // refusal is final and does not fall back to the search.
    if (is_direct_match(candidate, operation)) return resolve_source_in_root(folder, candidate);

    // The index is filled in place, so a failed walk must clear it, or a partly filled one would
    // pass for complete.
    if (!search_index) {
        search_index.emplace();
        if (auto searched = search_folder(folder, wanted, *search_index); !searched) {
            search_index.reset();  // the next operation walks again
            return std::unexpected(std::move(searched.error()));
        }
    }
    // The pointers refer into the index, which stays unchanged until this function returns. Only a
    // single match is accepted: with two files of one name, sizes 700 and 900, an operation size
    // of 900 picks the second, while size 0 keeps both and is refused.
    std::vector<const SearchMatch*> matches;
    if (const auto found = search_index->find(operation.original_name); found != search_index->end()) {
        for (const SearchMatch& match : found->second) {
            if (operation.size == 0 || match.size == operation.size) matches.push_back(&match);
        }
    }
    if (matches.empty()) return std::unexpected(operation.original_name + " was not found in the approved folder.");
    if (matches.size() > 1) {
        return std::unexpected("More than one file named " + operation.original_name +
                               " matched; use a folder drop to retain its relative path.");
    }
    return resolve_source_in_root(folder, matches.front()->path);
}

// The folders below `root` down to `folder` (canonical, inside `root`),
// outermost first.
std::expected<std::vector<FileIdentity>, int> folder_chain(const std::string& root, const std::string& folder) {
    std::vector<FileIdentity> chain;
    std::string reached = root;
    // Cutting by length relies on `folder` beginning with the text of `root`. Root "/tv" and
    // folder "/tv/Show/Season 1" leave "Show" and "Season 1", hence two identities; a folder equal
    // to the root gives an empty chain.
    const PathComponents below = path_components(std::string_view(folder).substr(root.size()));
    for (const std::string_view name : below.names) {
        reached = join_path(reached, name);
        struct stat info{};
        if (::stat(reached.c_str(), &info) != 0) return std::unexpected(errno);
        chain.push_back(identity_of(info));
    }
    return chain;
}

// What a planned rename records of the folders it is in.
struct FolderIdentities {
    FileIdentity root;                // the approved folder
    std::vector<FileIdentity> chain;  // the folders below it down to the source's, outermost first
};

// The FolderIdentities of `source_folder` inside `folder`, by path.
std::expected<FolderIdentities, std::string> folder_identities(const std::string& folder,
                                                               const std::string& source_folder) {
    struct stat root{};
    if (::stat(folder.c_str(), &root) != 0) {
        return std::unexpected("Could not access the approved folder: " + last_os_error_text());
    }
    auto chain = folder_chain(folder, source_folder);
    if (!chain) return std::unexpected("Could not verify source file: " + os_error_text(chain.error()));
    return FolderIdentities{identity_of(root), std::move(*chain)};
}

std::expected<PlannedRename, std::string> plan(const std::string& folder, const RenameOperation& operation,
                                               const WantedNames& wanted,
                                               std::optional<FolderSearchIndex>& search_index,
                                               const ResolvedSource* located, const HeldFolder* located_folder) {
    if (operation.id.empty() || operation.id.size() > kLongestOperationId) {
        return std::unexpected("The operation identifier is invalid.");
    }
    if (auto valid = validate_file_name(operation.original_name); !valid) {
        return std::unexpected("Invalid source filename: " + valid.error());
    }
    if (auto valid = validate_file_name(operation.new_name); !valid) {
        return std::unexpected("Invalid destination filename: " + valid.error());
    }
    if (!keeps_extension(operation.original_name, operation.new_name)) {
        return std::unexpected("Changing the video extension is not allowed.");
    }
    if (operation.episode_nfo && operation.episode_nfo->size() > kLargestEpisodeNfo) {
        return std::unexpected("The episode NFO is too large.");
    }

    // `located` is copied because the path is moved out of `source` at the end and the caller's
    // record must stay whole.
    auto source = located != nullptr ? std::expected<ResolvedSource, std::string>(*located)
                                     : locate_source(folder, operation, wanted, search_index);
    if (!source) return std::unexpected(std::move(source.error()));
    // The path is canonical, so for a symbolic link the destination lies beside the target, not
    // beside the link.
    const std::string source_folder = parent_path(source->path);
    if (source_folder.empty()) return std::unexpected("The source folder is invalid.");
    std::string destination = join_path(source_folder, operation.new_name);

    // Whether the file there moves away in this batch is settled once every
    // operation's source is known (settle_taken_destinations).
    struct stat info{};
    // Flags of 0 make fstatat follow links, as stat does in the other branch.
    const int found = located_folder != nullptr
                          ? ::fstatat(located_folder->handle.get(), operation.new_name.c_str(), &info, 0)
                          : ::stat(destination.c_str(), &info);
    // On a file system that ignores letter case, renaming "Show.mkv" to "show.mkv" finds the
    // source itself at the destination; names_same_file keeps that from counting as taken.
    const bool taken = found == 0 && !names_same_file(source->path, destination);
    if (!path_starts_with(destination, folder)) return std::unexpected("The destination escapes the approved folder.");
    auto identities = located_folder != nullptr ? FolderIdentities{located_folder->root, located_folder->chain}
                                                : folder_identities(folder, source_folder);
    if (!identities) return std::unexpected(std::move(identities.error()));
    // The values are positional and must follow the field order of PlannedRename. Moving the path
    // leaves `source->info` intact for the size and identity read after it; fields past `taken`
    // keep their defaults.
    return PlannedRename{operation.id,
                         std::move(source->path),
                         std::move(destination),
                         operation.episode_nfo,
                         static_cast<std::uint64_t>(source->info.st_size),
                         folder,
                         identities->root,
                         identity_of(source->info),
                         std::move(identities->chain),
                         taken};
}

}  // namespace

std::expected<PlannedRename, OperationFailure> prepare_operation(
    const std::string& canonical_folder, const RenameOperation& operation, const WantedNames& wanted,
    std::optional<FolderSearchIndex>& search_index, const ResolvedSource* located, const HeldFolder* located_folder) {
    auto planned = plan(canonical_folder, operation, wanted, search_index, located, located_folder);
    if (!planned) return std::unexpected(OperationFailure{operation.id, std::move(planned.error())});
    return std::move(*planned);
}

std::optional<std::string_view> file_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A trailing dot gives an extension that is present but empty. The result is a view into
    // `name` and must not outlive it.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// The text is made valid first because lowercase_full requires it. "/tv/A.mkv" and "/tv/a.mkv"
// share a key, and names differing only in invalid bytes can too.
std::string destination_key(std::string_view destination) { return lowercase_full(lossy_utf8(destination)); }

}  // namespace cinderwick
