/*
 * Publishes metadata files in groups, so that one flush covers many of them. add() stages a file
 * and returns a ticket; a full group, or finish(), flushes the contents, informs the ledger and
 * only then renames the files into place. Folders that received a file are remembered and synced
 * once each in finish(), which returns the results with the ticket as index.
 */
#include "metadata/metadata_publication.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/os_error.h"
#include "support/platform.h"
#include "support/standard_error.h"

namespace cinderwick {

MetadataPublication::Ticket MetadataPublication::add(int folder, const std::string& name, std::string_view bytes,
                                                     bool overwrite, const std::string& path) {
    auto staged = stage_metadata_file_at(folder, name, bytes, overwrite);
    if (!staged) return settled(std::unexpected(std::move(staged.error())));
    if (!*staged) return settled(MetadataWrite::skipped);
    const Ticket ticket = results_.size();
    // The empty slot fixes the ticket now, so results keep the order of the calls although this
    // one is filled in later.
    results_.emplace_back();
    staged_.push_back(Staged{ticket, std::move(**staged), path.empty() ? name : path});
    // Each staged file holds an open descriptor, so the group size limits how many are open at
    // once.
    if (staged_.size() >= kFilesStagedAtOnce) publish_staged();
    return ticket;
}

// Takes a result reached elsewhere; a written file still needs its folder synced by finish().
MetadataPublication::Ticket MetadataPublication::settled(Result result, int folder, const std::string& name) {
    if (result && *result == MetadataWrite::written) remember_folder(folder, name);
    return settled(std::move(result));
}

MetadataPublication::Ticket MetadataPublication::settled(Result result) {
    results_.emplace_back(std::move(result));
    return results_.size() - 1;
}

void MetadataPublication::publish_staged() {
    if (staged_.empty()) return;
    std::vector<int> descriptors;
    descriptors.reserve(staged_.size());
    for (const Staged& staged : staged_) descriptors.push_back(staged.file.temporary.descriptor());
    const int flushed = flush_contents_ahead_of_later_changes(descriptors);
    // Saved at once, because later calls may change errno.
    const int error = errno;
    // The ledger hears only of contents that were flushed, and before the first rename, so that an
    // undo can know of every file that takes its name.
    if (flushed == 0 && ledger_ != nullptr) {
        std::vector<MetadataPlacement> placements;
        placements.reserve(staged_.size());
        for (const Staged& staged : staged_) {
            placements.push_back({staged.file.folder, staged.file.name, staged.path, staged.file.temporary.descriptor(),
                                  staged.file.overwrite});
        }
        ledger_->before_publishing(placements);
    }
    for (Staged& staged : staged_) {
        if (flushed != 0) {
            // Contents that may not have reached storage are never published;
            // the temporary file removes itself.
            results_[staged.ticket] = Result(std::unexpected("Could not write metadata: " + os_error_text(error)));
            continue;
        }
        results_[staged.ticket] = publish_staged_metadata_file(staged.file);
        if (*results_[staged.ticket] && **results_[staged.ticket] == MetadataWrite::written) {
            remember_folder(staged.file.folder, staged.file.name);
        }
    }
    staged_.clear();
}

// With AT_FDCWD the name is a path, so its parent is kept instead of a descriptor. A descriptor is
// stored as a bare number and must stay open until finish().
void MetadataPublication::remember_folder(int folder, const std::string& name) {
    if (folder != AT_FDCWD) {
        if (std::ranges::find(open_folders_, folder) == open_folders_.end()) open_folders_.push_back(folder);
        return;
    }
    std::string path = parent_path(name);
    if (std::ranges::find(folder_paths_, path) == folder_paths_.end()) folder_paths_.push_back(std::move(path));
}

std::vector<MetadataPublication::Result> MetadataPublication::finish() {
    // Must come first: it fills the remaining empty slots, which are dereferenced below, and
    // completes the folder lists.
    publish_staged();
    const auto report = [](int error) {
        write_standard_error_line("Cinderwick could not sync a folder of new metadata: " + os_error_text(error));
    };
    for (const int folder : open_folders_) {
        // A failed sync is only reported; the files are already in place and their results stand.
        if (auto synced = flush_to_storage_of(folder); !synced) report(synced.error());
    }
    for (const std::string& folder : folder_paths_) {
        if (auto synced = flush_folder_to_storage(folder); !synced) report(synced.error());
    }
    open_folders_.clear();
    folder_paths_.clear();
    std::vector<Result> results;
    results.reserve(results_.size());
    for (std::optional<Result>& result : results_) results.push_back(std::move(*result));
    // Tickets start again from 0 after this, so earlier ones are valid only for the returned list.
    results_.clear();
    return results;
}

}  // namespace cinderwick
