/*
 * Takes a library batch from request to renamed files and then brings the File Index up to date.
 * Each stage runs only if the one before it succeeded, and an early failure's text goes straight
 * back to the caller. The located plan feeds the later stages: the show folder and the set of
 * source folders are worked out from it before it is moved into the engine.
 */
#include "batches/library_batch.h"

#include <set>

#include "batches/batch_refusals.h"
#include "library_index/preparation/listing_invalidation.h"
#include "library_index/store/index_files.h"
#include "planning/library_lookup.h"
#include "planning/show_folder.h"
#include "support/byte_path.h"
#include "support/standard_error.h"

namespace cinderwick {

std::expected<ExecuteOutcome, std::string> run_library_batch(
    const std::expected<std::vector<std::string>, std::string>& library_roots, const std::string& approved_file,
    const ExecuteRequest& request, bool stream, const BatchEnvironment& environment) {
    if (!library_roots) return std::unexpected(library_roots.error());
    const std::string index_path = index_file_path(approved_file);
    // Comes before the lookup, so a batch over the limits ends without searching the index.
    if (auto limits = check_batch_limits(request); !limits) return std::unexpected(limits.error());

    const std::function<void(const Progress&)> no_progress;
    auto located = locate_library_sources(*library_roots, index_path, request.operations,
                                          stream ? environment.progress_sink : no_progress);
    if (!located) return std::unexpected(located.error());

    const ShowFolder show_folder = resolve_show_folder(*library_roots, located->plan);
    // Filled before the plan is moved from below. As a set it holds a folder once, however many
    // episodes came from it.
    std::set<std::string, PathOrder> changed_folders;
    for (const PlannedRename& entry : located->plan) changed_folders.insert(parent_path(entry.source));

    auto outcome = run_planned_batch(std::move(located->plan), std::move(located->failures), request, show_folder,
                                     stream, environment);

    // A batch that ran (renamed something, or stopped after the dialog or a
    // check) may have changed these folders; one refused outright did not.
    if (!outcome || !outcome->succeeded.empty()) {
        // An error outcome is only a text and does not say which files moved, so the folders of
        // all planned sources are dropped.
        const std::vector<std::string> folders(changed_folders.begin(), changed_folders.end());
        if (auto invalidated = invalidate_folder_listings(index_path, folders); !invalidated) {
            write_standard_error_line("Cinderwick could not invalidate changed folder listings: " +
                                      invalidated.error());
        }
    }
    return outcome;
}

}  // namespace cinderwick
