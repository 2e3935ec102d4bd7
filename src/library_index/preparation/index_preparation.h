// Building and refreshing the File Index for the media library roots.
//
// A preparation walks every folder below the roots, reuses each stored
// listing whose stamp proves it unchanged, and keeps the status file
// current. It runs in one of two modes:
//  - bounded (a budget is given): one step of walking that ends after the
//    budget, storing its state in the preparation file; the next bounded
//    call with the same roots resumes it;
//  - unbounded: the whole walk in one call; it never stores or resumes a
//    preparation.
// The call takes the File Index lock itself (never waiting) and holds it
// until it returns. It blocks on the file system, and writes one summary
// line to standard error when it finishes. A walk from the roots over a
// stored index first checks the stored folders all at once
// (stored_refresh.h) and walks only when that cannot settle it. Folders are
// checked and read on a few worker threads (see
// PreparationSettings::folder_readers), all of them joined before the call
// returns; the result is the same as reading one folder after another.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library_index/preparation/walked_index.h"
#include "library_index/store/index_records.h"
#include "library_index/walk/folder_listing.h"
#include "library_index/walk/index_clock.h"

namespace cinderwick {

// The budget of one bounded step ("list_roots" with "prepare_index").
inline constexpr std::chrono::nanoseconds kPreparationStepBudget = std::chrono::seconds(2);

// Receives the counts each time the status file is written: at the start,
// about once a second while walking, and at the end.
using IndexProgressSink = std::function<void(const IndexProgress& counts)>;

struct PreparationSettings {
    // Bounded mode when set. Every bounded call visits at least one folder.
    std::optional<std::chrono::nanoseconds> budget;
    // Refresh only: fail unless a finished index for exactly these roots
    // exists and no preparation is paused.
    bool require_prepared_index = false;
    IndexProgressSink progress;    // may be empty
    IndexClock* clock = nullptr;   // the system's clocks when null
    BetweenStamps between_stamps;  // for tests; see read_folder_listing
    // Workers that read folders ahead of the walk (parallel_folder_reader.h)
    // and that take the stored folders' stamps (stamp_check.h); 0 does both
    // on the calling thread. Unset: as many as the roots' file systems
    // reward, each kind sized on its own.
    std::optional<std::size_t> folder_readers;
    // A walk from the roots that resumes nothing first checks the stored
    // folders all at once, with workers to spare while the stored index is
    // still being read (early_stamp_check.h), and walks only when that
    // cannot settle it (stored_refresh.h); false always walks, as tests do
    // to compare.
    bool refresh_from_stored = true;
    // The caller needs no index, only the step done ("list_roots"): the
    // stored index is then held lean (load_lean_stored_index), and no index
    // is returned.
    bool index_unwanted = false;
    // The caller only searches the index for file names: the stored index
    // is held lean all the same, and the returned index reads the names of
    // the folders it kept from the index file (WalkedIndex::files_named).
    bool lean_index = false;
};

struct IndexPreparation {
    bool finished = false;             // false when a bounded step paused or stopped
    std::optional<WalkedIndex> index;  // the finished index, unless unwanted
    IndexProgress counts;              // the counts when the call returned
    // When the index is unwanted: what the step is done with but has not
    // freed (the stored index it refreshed, its open file). Dropping it
    // frees them; a process about to answer keeps it until its response
    // is out (support/held_until_exit.h).
    std::shared_ptr<const void> leftovers;
};

// The same with the finished index materialised.
struct PreparedIndex {
    std::optional<LibraryIndex> index;
    IndexProgress counts;
};

inline constexpr std::string_view kIndexNotPrepared =
    "Prepare the local File Index on Local Rename before renaming. No files were renamed; Browser Rename was not "
    "used.";

// An unbounded preparation stopped because the process was asked to end.
inline constexpr std::string_view kRefreshInterrupted =
    "The File Index refresh was interrupted. No files were renamed.";

// Prepares the index at `index_path` for `roots` (canonical folder paths,
// kept in the given order). A finished walk saves the index (unless nothing
// changed), writes a ready status and removes the preparation file; a
// bounded step that runs out of time stores the preparation file and a
// status that is not ready, and returns no index. Only folders read from
// disk are held as strings: reused listings stay in the loaded bytes and are
// copied from there when the index file must be written.
// Failures: the lock failure and kIndexNotPrepared (no file touched); a
// failure of the first status write (nothing else written); and any failure
// of the walk or of a later write, after which the preparation file is
// removed, the status records the message and the index file is as before.
// A termination request (interruption.h) ends a walk that resumes a
// preparation or has no stored index as the budget ends a bounded step (an
// unbounded call fails with kRefreshInterrupted); a refresh of the stored
// index keeps nothing, puts the status back as it found it and returns
// unfinished (unbounded: kRefreshInterrupted). A library root whose drive
// was disconnected while the walk ran (mount_points.h) fails the step with
// "Could not check media folder <root>: No such device (os error 19). ..."
// before anything is saved. Temporary files
// that a killed writer left are removed once the lock is held.
[[nodiscard]] std::expected<IndexPreparation, std::string> prepare_index(const std::string& index_path,
                                                                         const std::vector<std::string>& roots,
                                                                         const PreparationSettings& settings);

// prepare_index, with the finished index read into a LibraryIndex record
// (every name a string: for callers that need the whole record); the stored
// index is loaded whole whatever `settings` say.
[[nodiscard]] std::expected<PreparedIndex, std::string> prepare_file_index(const std::string& index_path,
                                                                           const std::vector<std::string>& roots,
                                                                           const PreparationSettings& settings);

// The elapsed time of a summary line: a decimal number with the unit "s",
// "ms", "µs" or "ns", for example "1.234s" or "15.2ms".
std::string elapsed_text(std::chrono::nanoseconds elapsed);

}  // namespace cinderwick
