#include "library_index/preparation/index_preparation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "library_index/preparation/stored_refresh.h"
#include "library_index/store/index_files.h"
#include "library_index/store/mount_points.h"
#include "library_index/walk/early_stamp_check.h"
#include "library_index/walk/index_walk.h"
#include "library_index/walk/parallel_folder_reader.h"
#include "support/byte_path.h"
#include "support/interruption.h"
#include "support/os_error.h"
#include "support/platform.h"
#include "support/standard_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

using Instant = std::chrono::steady_clock::time_point;
constexpr std::chrono::seconds kStatusInterval{1};

// Folder times on a share come from the server's clock, which may run
// minutes ahead of or behind this one: a folder that just changed there may
// look minutes old here. When any root lies on a share, every stamp is
// trusted only once it is this much older than the settle rule asks (a few
// recently changed folders are read once more).
constexpr std::uint64_t kShareClockSkewSeconds = 600;

// The clock of a preparation below roots on a share: its calendar time
// set back by kShareClockSkewSeconds, so that settled_stamp leaves room
// for the server's clock either way.
class ShareClock final : public IndexClock {
public:
    explicit ShareClock(IndexClock& local) : local_(local) {}
    std::chrono::steady_clock::time_point now() override { return local_.now(); }
    StampTime wall_time() override {
        StampTime time = local_.wall_time();
        time.seconds = time.seconds > kShareClockSkewSeconds ? time.seconds - kShareClockSkewSeconds : 0;
        return time;
    }

private:
    IndexClock& local_;
};

bool any_root_on_a_share(const std::vector<std::string>& roots) {
    return std::ranges::any_of(roots, [](const std::string& root) {
        const OwnedFd folder(open_folder_handle(AT_FDCWD, root.c_str()));
        return folder.get() >= 0 && on_remote_file_system(folder.get());
    });
}

// A root whose drive went while the step ran is an empty mount point now:
// what the walk found there must not replace the stored records.
std::expected<void, std::string> check_drives_connected(const std::string& index_path,
                                                        const std::vector<std::string>& roots) {
    MountPoints mounts(index_path);
    for (const std::string& root : roots) {
        if (mounts.is_disconnected_drive(root)) {
            return std::unexpected("Could not check media folder " + lossy_utf8(root) + ": " + os_error_text(ENODEV) +
                                   ". No files were renamed.");
        }
    }
    return {};
}

// A refresh needs a finished index for exactly these roots and no paused
// preparation, so that a batch never waits for a first walk of a library.
bool may_refresh(const std::string& index_path, const StoredIndex* previous, const std::vector<std::string>& roots) {
    struct stat info{};
    return previous != nullptr && path_lists_equal(previous->table.roots, roots) &&
           ::stat(preparation_file_path(index_path).c_str(), &info) != 0;
}

// The stored preparation when a bounded call may resume one.
std::optional<IndexWalk> resumed_walk(const std::string& index_path, const std::vector<std::string>& roots,
                                      bool bounded) {
    if (!bounded) return std::nullopt;
    auto stored = load_preparation(index_path, roots);
    if (!stored) return std::nullopt;
    WalkedFolders folders;
    for (const auto& [path, listing] : stored->index.folders) {
        folders.emplace_hint(folders.end(), path, WalkedFolder{PackedListing(listing), nullptr});
    }
    return IndexWalk{std::move(folders), std::move(stored->pending), stored->counts, {}};
}

// One call's walk, from the first status write to its end.
class PreparationStep {
public:
    // `resumed`: a stored preparation, or nothing for a walk from the roots.
    PreparationStep(const std::string& index_path, const std::vector<std::string>& roots,
                    const PreparationSettings& settings, std::size_t readers, std::size_t stamp_workers,
                    IndexClock& clock, std::optional<IndexWalk> resumed)
        : index_path_(index_path),
          roots_(roots),
          settings_(settings),
          readers_(readers),
          stamp_workers_(stamp_workers),
          clock_(clock),
          from_roots_(!resumed),
          walk_(resumed ? std::move(*resumed) : IndexWalk{{}, roots, {}, {}}) {}

    // `early`: the stamp check started while the stored index was loaded,
    // if any.
    std::expected<IndexPreparation, std::string> run(std::shared_ptr<const StoredIndex> previous_index,
                                                     EarlyStampCheck* early) {
        step_start_ = clock_.now();
        last_status_ = step_start_;
        refreshes_stored_ = previous_index != nullptr && from_roots_;
        if (refreshes_stored_) status_before_ = load_saved_status(index_path_);
        if (auto written = write_status(); !written) return std::unexpected(std::move(written.error()));
        report();
        if (auto checked = check_roots(); !checked) return fail(std::move(checked.error()));

        std::optional<StoredListings> previous;
        if (previous_index) previous.emplace(std::move(previous_index));
        if (previous && from_roots_ && settings_.refresh_from_stored) {
            const auto keep_going = [&] { return within_budget(clock_.now()); };
            auto checked = early != nullptr && early->checks(previous->index())
                               ? early->finish(keep_going)
                               : check_stored_tree(previous->index(), roots_, stamp_workers_, keep_going);
            std::optional<StoredRefresh> refreshed;
            if (checked) {
                refreshed =
                    refresh_from_stored(*previous, std::move(*checked), settings_.between_stamps, clock_, keep_going);
            }
            if (refreshed) {
                walk_.counts = refreshed->counts;
                return finish(previous, std::move(refreshed->folders), std::move(refreshed->kept));
            }
        }
        if (refreshes_stored_ && interruption_requested()) return stop();
        // A paused walk stores the listings it reused, which a lean index
        // does not hold.
        if (previous && previous->index().source) {
            previous.reset();
            if (auto whole = load_stored_index(index_path_)) previous.emplace(std::move(whole));
        }
        const StoredListings* stored = previous ? &*previous : nullptr;
        std::unique_ptr<FolderReader> reader = folder_reader(stored);
        while (!walk_.pending.empty()) {
            auto visited = visit_next_folder(walk_, stored, *reader, clock_);
            if (!visited) return fail(std::move(visited.error()));
            if (!*visited) continue;
            const Instant now = clock_.now();
            if (now - last_status_ >= kStatusInterval) {
                report();
                if (auto written = write_status(); !written) return fail(std::move(written.error()));
                last_status_ = now;
            }
            if (!walk_.pending.empty() && !within_budget(now)) {
                reader.reset();
                if (refreshes_stored_ && interruption_requested()) return stop();
                if (!settings_.budget) return fail(std::string(kRefreshInterrupted));
                return pause(previous);
            }
        }
        reader.reset();
        return finish(previous, std::move(walk_.folders));
    }

private:
    std::expected<void, std::string> write_status(bool ready = false,
                                                  const std::optional<std::string>& error = std::nullopt) {
        return write_saved_status(index_path_, roots_, ready, walk_.counts.files, walk_.counts.folders, error);
    }

    // False too once the process was asked to end (interruption.h): a
    // bounded step then pauses as if its time were up, an unbounded one
    // stops with kRefreshInterrupted.
    bool within_budget(Instant now) const {
        return !interruption_requested() && (!settings_.budget || now - step_start_ < *settings_.budget);
    }

    // Reads ahead on workers unless told not to; the reader holds `stored`
    // until it is destroyed.
    std::unique_ptr<FolderReader> folder_reader(const StoredListings* stored) const {
        if (readers_ == 0) return std::make_unique<FolderReaderInPlace>(stored, settings_.between_stamps);
        return std::make_unique<ParallelFolderReader>(stored, settings_.between_stamps, walk_.pending, readers_);
    }

    void report() const {
        if (settings_.progress) settings_.progress(walk_.counts);
    }

    // Every step, also a resumed one, starts by checking that each root is
    // still a folder that can be listed.
    std::expected<void, std::string> check_roots() const {
        for (const std::string& root : roots_) {
            if (auto stamp = folder_stamp(root); !stamp) return std::unexpected(std::move(stamp.error()));
            if (auto opened = check_folder_opens(root); !opened) return opened;
        }
        return {};
    }

    // A paused step stores its folders as a Preparation record, with every
    // reused listing read into strings.
    std::expected<IndexPreparation, std::string> pause(const std::optional<StoredListings>& previous) {
        const IndexProgress counts = walk_.counts;
        const Preparation preparation{
            LibraryIndex{LibraryIndex::kVersion, roots_,
                         materialise_walked_folders(walk_.folders, previous ? &previous->index() : nullptr)},
            std::move(walk_.pending), counts};
        if (auto connected = check_drives_connected(index_path_, roots_); !connected) {
            return fail(std::move(connected.error()));
        }
        if (auto saved = save_preparation(index_path_, preparation); !saved) return fail(std::move(saved.error()));
        if (auto written = write_status(); !written) return fail(std::move(written.error()));
        return IndexPreparation{false, std::nullopt, counts, nullptr};
    }

    // `folders` and the stored records `kept` marks are the finished index.
    std::expected<IndexPreparation, std::string> finish(std::optional<StoredListings>& previous, WalkedFolders folders,
                                                        std::vector<bool> kept = {}) {
        WalkedIndex index(roots_, std::move(folders), previous ? previous->shared() : nullptr, std::move(kept));
        // Nothing read from disk and the same folders for the same roots: the
        // stored file already says all of this.
        const bool unchanged = previous && walk_.counts.refreshed == 0 && path_lists_equal(previous->roots(), roots_) &&
                               previous->folder_count() == index.folder_count();
        // A changed index is about as long as the one it replaces.
        const std::uint64_t expected_length = previous ? previous->index().file_length() : 0;
        previous.reset();
        if (!unchanged) {
            if (auto connected = check_drives_connected(index_path_, roots_); !connected) {
                return fail(std::move(connected.error()));
            }
            auto saved =
                replace_index_file(index_path_, [&](JsonWriter& writer) { index.write(writer); }, expected_length);
            if (!saved) return fail(std::move(saved.error()));
        }
        if (auto written = write_status(true); !written) return fail(std::move(written.error()));
        remove_preparation(index_path_);
        // An unchanged index holds the roots' stamps as they were.
        if (!unchanged || !remembers_mount_points(index_path_)) remember_mount_points(index_path_, roots_);
        report();
        const IndexProgress& counts = walk_.counts;
        write_standard_error_line("Cinderwick file index: " + std::to_string(counts.files) + " files, " +
                                  std::to_string(counts.folders) + " folders checked, " +
                                  std::to_string(counts.refreshed) + " folder listings refreshed in " +
                                  elapsed_text(clock_.now() - step_start_));
        if (settings_.index_unwanted) {
            return IndexPreparation{true, std::nullopt, counts, std::make_shared<const WalkedIndex>(std::move(index))};
        }
        return IndexPreparation{true, std::move(index), counts, nullptr};
    }

    // Asked to end while refreshing the stored index: the step keeps
    // nothing (the index file is as it was, and a refresh costs little to
    // run again), and the status is put back as it was before the step, so
    // that nothing waits for a paused step.
    std::expected<IndexPreparation, std::string> stop() {
        if (status_before_ && path_lists_equal(status_before_->roots, roots_)) {
            (void)write_saved_status(index_path_, roots_, status_before_->ready, status_before_->files,
                                     status_before_->folders, status_before_->error);
        }
        if (!settings_.budget) return std::unexpected(std::string(kRefreshInterrupted));
        return IndexPreparation{false, std::nullopt, walk_.counts, nullptr};
    }

    // The end of a failed preparation: no preparation file to resume, and
    // the message in the status; the index file stays as it was.
    std::expected<IndexPreparation, std::string> fail(std::string message) {
        remove_preparation(index_path_);
        (void)write_status(false, message);
        return std::unexpected(std::move(message));
    }

    const std::string& index_path_;
    const std::vector<std::string>& roots_;
    const PreparationSettings& settings_;
    std::size_t readers_;        // reading folders ahead; 0: in place
    std::size_t stamp_workers_;  // taking the stored folders' stamps; 0: in place
    IndexClock& clock_;
    bool from_roots_;
    bool refreshes_stored_ = false;             // a walk from the roots over a stored index
    std::optional<SavedStatus> status_before_;  // the status such a refresh found
    IndexWalk walk_;
    Instant step_start_{};
    Instant last_status_{};
};

}  // namespace

std::expected<IndexPreparation, std::string> prepare_index(const std::string& index_path,
                                                           const std::vector<std::string>& roots,
                                                           const PreparationSettings& settings) {
    SystemIndexClock system_clock;
    IndexClock& local_clock = settings.clock != nullptr ? *settings.clock : system_clock;
    ShareClock share_clock(local_clock);
    IndexClock& clock = any_root_on_a_share(roots) ? share_clock : local_clock;

    auto lock = lock_file_index(index_path);
    if (!lock) return std::unexpected(std::move(lock.error()));
    remove_abandoned_temporary_files(index_path);
    const std::size_t readers = settings.folder_readers ? *settings.folder_readers : folder_readers_for(roots);
    const std::size_t stamp_workers = settings.folder_readers ? *settings.folder_readers : stamp_workers_for(roots);
    auto resumed = resumed_walk(index_path, roots, settings.budget.has_value());
    // A walk from the roots starts with the stored folders: with workers to
    // spare, their stamps are taken while the index is read (held lean, it
    // is read in pieces).
    std::optional<EarlyStampCheck> early;
    if (!resumed && settings.refresh_from_stored && stamp_workers > 1) early.emplace(roots, stamp_workers);
    EarlyStampCheck* const early_check = early ? &*early : nullptr;
    std::shared_ptr<const StoredIndex> previous;
    if (settings.index_unwanted || settings.lean_index) previous = load_lean_stored_index(index_path, early_check);
    if (!previous) previous = load_stored_index(index_path, early_check);
    if (settings.require_prepared_index && !may_refresh(index_path, previous.get(), roots)) {
        return std::unexpected(std::string(kIndexNotPrepared));
    }
    PreparationStep step(index_path, roots, settings, readers, stamp_workers, clock, std::move(resumed));
    return step.run(std::move(previous), early_check);
}

std::expected<PreparedIndex, std::string> prepare_file_index(const std::string& index_path,
                                                             const std::vector<std::string>& roots,
                                                             const PreparationSettings& settings) {
    PreparationSettings whole = settings;
    whole.index_unwanted = false;
    whole.lean_index = false;
    auto prepared = prepare_index(index_path, roots, whole);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    std::optional<LibraryIndex> index;
    if (prepared->index) index = prepared->index->materialise();
    return PreparedIndex{std::move(index), prepared->counts};
}

std::string elapsed_text(std::chrono::nanoseconds elapsed) {
    const double nanoseconds = static_cast<double>(elapsed.count());
    const char* unit = "ns";
    double value = nanoseconds;
    if (nanoseconds >= 1e9) {
        unit = "s";
        value = nanoseconds / 1e9;
    } else if (nanoseconds >= 1e6) {
        unit = "ms";
        value = nanoseconds / 1e6;
    } else if (nanoseconds >= 1e3) {
        unit = "\xC2\xB5s";
        value = nanoseconds / 1e3;
    }
    char buffer[64];
    (void)std::snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string text = buffer;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + unit;
}

}  // namespace cinderwick
