#include "planning/library_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

#include "approved_folders/root_resolution.h"
#include "library_index/preparation/index_preparation.h"
#include "library_index/walk/parallel_folder_reader.h"
#include "planning/batch_destinations.h"
#include "planning/name_rules.h"
#include "planning/operation_preparation.h"
#include "support/byte_path.h"
#include "support/ordered_work.h"
#include "support/os_error.h"
#include "support/platform.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

constexpr std::string_view kDuplicateTarget = "More than one operation targets the same file or destination.";

// True when the components of `relative` end the components of `path`.
bool ends_with_components(std::string_view path, const std::vector<std::string>& relative) {
    const PathComponents whole = path_components(path);
    // Without this test the backward comparison below would run past the first component of a
    // shorter path.
    if (relative.size() > whole.names.size()) return false;
    // Compared from the last component backwards: "Season 1/a.mkv" ends "/tv/Show/Season 1/a.mkv"
    // but not "/tv/Show/Old Season 1/a.mkv", which a plain text suffix test could confuse.
    return std::equal(relative.rbegin(), relative.rend(), whole.names.rbegin(),
                      [](const std::string& a, std::string_view b) { return a == b; });
}

// `path` relative to `root` ("Show/Season 1/a.mkv"), or nothing when the
// root is not a component-wise prefix of it.
std::optional<std::string> relative_to(std::string_view path, std::string_view root) {
    if (!path_starts_with(path, root)) return std::nullopt;
    const PathComponents whole = path_components(path);
    const std::size_t skip = path_components(root).names.size();
    // A path equal to the root has no name left below it. Otherwise, for "/tv/Show/a.mkv" and root
    // "/tv", one of three components is skipped and "Show/a.mkv" remains.
    if (skip >= whole.names.size()) return std::nullopt;
    std::string relative;
    for (std::size_t i = skip; i < whole.names.size(); ++i) {
        if (!relative.empty()) relative += '/';
        relative += whole.names[i];
    }
    return relative;
}

// `number` counts from 1, so the last operation of a batch of three is reported as 3 of 3.
Progress event(std::string_view phase, const RenameOperation& operation, std::size_t number, std::size_t total) {
    Progress progress;
    progress.phase = phase;
    progress.target_id = operation.id;
    progress.filename = operation.original_name;
    progress.current = number;
    progress.total = total;
    return progress;
}

// Every indexed file whose name is wanted, in index order; nothing when the
// file of a lean index changed since the refresh read it.
std::optional<std::vector<IndexedFile>> files_wanted(const WalkedIndex& index, const WantedNames& wanted) {
    // Names of other lengths are passed over without hashing them.
    std::vector<bool> wanted_length;
    for (const std::string& name : wanted) {
        if (name.size() >= wanted_length.size()) wanted_length.resize(name.size() + 1);
        wanted_length[name.size()] = true;
    }
    const auto is_wanted = [&](std::string_view name) {
        return name.size() < wanted_length.size() && wanted_length[name.size()] && wanted.contains(name);
    };
    // Looking through every name is work for the processors alone: on all
    // of them, whatever the file system.
    return index.files_named(is_wanted, available_cores());
}

// The folders that hold `files`, each once, in the order first met.
std::vector<std::string> folders_of(const std::vector<IndexedFile>& files) {
    std::vector<std::string> folders;
    std::unordered_set<std::string_view> seen;
    for (const IndexedFile& file : files) {
        if (seen.insert(std::string_view(file.path).substr(0, file.name_start)).second) {
            folders.push_back(parent_path(file.path));
        }
    }
    return folders;
}

struct Candidates {
    FolderSearchIndex map;
    HeldCandidates held;
};

// The candidate map of `files`, the indexed files with wanted names in
// index order: each regular file with its size from lstat (inside its held
// folder, else by path), checked on up to `workers` threads.
std::expected<Candidates, std::string> candidate_map(std::vector<IndexedFile> files, const HeldFolders& folders,
                                                     std::size_t workers) {
    struct Checked {
        struct stat info{};
        const HeldFolder* folder = nullptr;
    };
    Candidates candidates;
    std::optional<std::string> failure;
    compute_in_order(
        files.size(), workers,
        [&](std::size_t i) -> std::expected<Checked, int> {
            const IndexedFile& file = files[i];
            Checked checked;
            checked.folder = folders.find(parent_path(file.path));
            const int done = checked.folder != nullptr
                                 ? ::fstatat(checked.folder->handle.get(), std::string(file.name()).c_str(),
                                             &checked.info, AT_SYMLINK_NOFOLLOW)
                                 : ::lstat(file.path.c_str(), &checked.info);
            if (done != 0) return std::unexpected(errno);
            return checked;
        },
        [&](std::size_t i, std::expected<Checked, int> checked) {
            if (failure) return;
            std::string& path = files[i].path;
            if (!checked) {
                failure = "Could not verify " + lossy_utf8(path) + ": " + os_error_text(checked.error()) +
                          ". No files were renamed.";
                return;
            }
            if (!S_ISREG(checked->info.st_mode)) return;  // replaced since the refresh
            const std::string name(files[i].name());
            if (checked->folder != nullptr) candidates.held[path] = {checked->info, checked->folder};
            candidates.map[name].push_back({static_cast<std::uint64_t>(checked->info.st_size), std::move(path)});
        });
    if (failure) return std::unexpected(std::move(*failure));
    return candidates;
}

}  // namespace

std::expected<LocatedSource, std::string> locate_source(const std::vector<std::string>& canonical_roots,
                                                        const RenameOperation& operation,
                                                        const FolderSearchIndex& candidates,
                                                        const HeldCandidates& held) {
    auto relative = split_relative_source(operation.source_path);
    if (!relative) return std::unexpected(relative.error());
    if (relative->empty() || relative->back() != operation.original_name) {
        return std::unexpected("The dropped filename does not match its relative path.");
    }

    std::vector<std::string> matches;
    if (const auto found = candidates.find(operation.original_name); found != candidates.end()) {
        for (const SearchMatch& match : found->second) {
            if (match.size != operation.size) continue;
            // A path of several components names the folders the file was
            // dropped from.
            if (relative->size() > 1 && !ends_with_components(match.path, *relative)) continue;
            matches.push_back(match.path);
        }
    }
    std::sort(matches.begin(), matches.end());
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
    if (matches.empty()) {
        return std::unexpected(operation.original_name +
                               " was not found in your saved media libraries with the expected file size. No files "
                               "were renamed; Browser Rename was not used.");
    }
    if (matches.size() > 1) {
        return std::unexpected("More than one copy of " + operation.original_name +
                               " matches in your saved media libraries. Drop its show folder to distinguish the "
                               "copies. No files were renamed; Browser Rename was not used.");
    }

    const std::string& path = matches.front();
    const auto root = std::find_if(canonical_roots.begin(), canonical_roots.end(),
                                   [&](const std::string& candidate) { return path_starts_with(path, candidate); });
    if (root == canonical_roots.end()) return std::unexpected("File is outside the saved media libraries.");
    if (const auto checked = held.find(path); checked != held.end()) {
        return LocatedSource{*root, ResolvedSource{path, checked->second.status}, checked->second.folder};
    }
    auto resolved = resolve_source_in_root(*root, path);
    if (!resolved) return std::unexpected(resolved.error());
    if (static_cast<std::uint64_t>(resolved->info.st_size) != operation.size) {
        return std::unexpected("The source file changed while locating it; no files were renamed.");
    }
    return LocatedSource{*root, std::move(*resolved), nullptr};
}

std::expected<LibraryPlan, std::string> locate_library_sources(const std::vector<std::string>& roots,
                                                               const std::string& index_path,
                                                               const std::vector<RenameOperation>& operations,
                                                               const std::function<void(const Progress&)>& progress) {
    if (roots.empty()) return std::unexpected("No saved media library is available. Open Local Rename setup.");
    std::vector<std::string> canonical_roots;
    for (const std::string& root : roots) {
        // A library whose path now leads elsewhere (a symbolic link put in
        // its place) is not the folder the user approved.
        auto resolved = canonical_path(root);
        if (!resolved || !paths_equal(*resolved, root)) {
            return std::unexpected("A saved media library is unavailable; no files were renamed.");
        }
        canonical_roots.push_back(std::move(*resolved));
    }
    const WantedNames wanted = wanted_names(operations);

    PreparationSettings settings;
    settings.require_prepared_index = true;
    if (progress) {
        settings.progress = [&](const IndexProgress& counts) {
            Progress searching;
            searching.phase = "searching";
            searching.filename = "Checked " + std::to_string(counts.folders) + " folders; refreshed " +
                                 std::to_string(counts.refreshed) + " changed folder listings";
            searching.current = counts.folders;
            searching.total = 0;
            progress(searching);
        };
    }
    // The refresh holds the stored index lean and the search reads its names
    // from the index file. Should that file be written into in between
    // (nothing of ours does: it is only ever replaced whole), the refresh
    // runs again over the whole index.
    std::optional<std::vector<IndexedFile>> files;
    for (const bool lean : {true, false}) {
        settings.lean_index = lean;
        auto refreshed = prepare_index(index_path, canonical_roots, settings);
        if (!refreshed) return std::unexpected(refreshed.error());
        if (!refreshed->index) return std::unexpected(std::string(kIndexNotPrepared));
        files = files_wanted(*refreshed->index, wanted);
        if (files) break;
    }
    if (!files) return std::unexpected(std::string(kIndexNotPrepared));

    // Every file's checks are a few metadata calls, round trips on a share:
    // they run on workers (on a share one per file), their results taken
    // in order. They look each file up inside its folder, held open for the
    // batch.
    const std::size_t workers = chain_workers_for(canonical_roots, operations.size());
    const HeldFolders folders(canonical_roots, folders_of(*files), workers);
    auto candidates = candidate_map(std::move(*files), folders, workers);
    if (!candidates) return std::unexpected(candidates.error());
    std::optional<FolderSearchIndex> search_index(std::move(candidates->map));

    // Checks one operation; reads the search index, changes nothing.
    const auto check = [&](std::size_t i) -> std::expected<PlannedRename, OperationFailure> {
        const RenameOperation& operation = operations[i];
        auto located = locate_source(canonical_roots, operation, *search_index, candidates->held);
        if (!located) return std::unexpected(OperationFailure{operation.id, std::move(located.error())});
        auto relative = relative_to(located->resolved.path, located->root);
        if (!relative) return std::unexpected(OperationFailure{operation.id, "Invalid library path."});
        RenameOperation changed = operation;
        changed.source_path = lossy_utf8(*relative);
        return prepare_operation(located->root, changed, wanted, search_index, &located->resolved, located->folder);
    };

    // Sources are canonical paths, so equal text means equal components.
    std::unordered_set<std::string> planned_sources;
    std::unordered_set<std::string> planned_keys;
    std::vector<OperationOutcome> outcomes;
    outcomes.reserve(operations.size());
    compute_in_order(operations.size(), workers, check, [&](std::size_t i, auto planned) {
        const RenameOperation& operation = operations[i];
        if (progress) progress(event("checking", operation, i + 1, operations.size()));
        // The source is remembered once its own check passes, the
        // destination only when both do.
        if (planned && (!planned_sources.insert(planned->source).second ||
                        !planned_keys.insert(destination_key(planned->destination)).second)) {
            planned = std::unexpected(OperationFailure{operation.id, std::string(kDuplicateTarget)});
        }
        if (planned && progress) progress(event("found", operation, i + 1, operations.size()));
        outcomes.push_back(std::move(planned));
    });
    settle_taken_destinations(outcomes);
    LibraryPlan result;
    split_outcomes(std::move(outcomes), result.plan, result.failures);
    return result;
}

}  // namespace cinderwick
