/*
 * Reads folders ahead of a depth-first walk with a pool of threads, and picks pool sizes by
 * whether the roots are remote. Each path to read has an entry that goes from queued to reading to
 * read, and queued paths also have a task in a stack. Workers take the newest task, read it
 * without the lock, store the result and queue the subfolders found. The walk collects results
 * through visit or drops them through skip, and reads a folder itself when no worker has started
 * on it. One mutex guards the stack, the entries and the counters.
 */
#include "library_index/walk/parallel_folder_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include "support/byte_path.h"
#include "support/platform.h"

namespace cinderwick {
namespace {

// On a share each worker mostly waits for one round trip, so many calls
// in flight pay. On a local disk a few readers keep the walk fed (more
// only contend for the reader's lock and the file system's), while stamps,
// which share nothing, take one worker per core.
constexpr std::size_t kRemoteReaders = 16;
constexpr std::size_t kRemoteStampWorkers = 64;
constexpr std::size_t kLocalReaders = 4;
constexpr std::size_t kMostLocalStampWorkers = 32;
constexpr std::size_t kMostRemoteChains = 64;

// Whether any root lies on a share, and whether any can be opened.
struct RootsReached {
    bool any = false;
    bool remote = false;
};

// Roots that cannot be opened are passed over, and a single remote root makes the whole set count
// as remote.
RootsReached reach(const std::vector<std::string>& roots) {
    RootsReached reached;
    for (const std::string& root : roots) {
        const OwnedFd folder(open_folder_handle(AT_FDCWD, root.c_str()));
        if (folder.get() < 0) continue;
        reached.any = true;
        reached.remote = reached.remote || on_remote_file_system(folder.get());
    }
    return reached;
}

}  // namespace

std::size_t folder_readers_for(int fd) { return on_remote_file_system(fd) ? kRemoteReaders : kLocalReaders; }

std::size_t chain_workers_for(const std::vector<std::string>& roots, std::size_t chains) {
    const RootsReached reached = reach(roots);
    if (!reached.any) return 0;
    if (!reached.remote) return kLocalReaders;
    // With remote roots, 5 chains give 16 workers, 40 give 40 and 200 give 64.
    return std::clamp(chains, kRemoteReaders, kMostRemoteChains);
}

std::size_t folder_readers_for(const std::vector<std::string>& roots) {
    const RootsReached reached = reach(roots);
    if (!reached.any) return 0;
    return reached.remote ? kRemoteReaders : kLocalReaders;
}

std::size_t stamp_workers_for(const std::vector<std::string>& roots) {
    const RootsReached reached = reach(roots);
    if (!reached.any) return 0;
    // On local disks, 8 cores give 8 workers and 48 give 32.
    return reached.remote ? kRemoteStampWorkers : std::min(available_cores(), kMostLocalStampWorkers);
}

ParallelFolderReader::ParallelFolderReader(const StoredListings* stored, BetweenStamps between_stamps,
                                           const std::vector<std::string>& pending, std::size_t workers)
    : stored_(stored) {
    if (between_stamps) {
        // Workers and the walk's thread can reach the callback at once, so calls are serialized.
        // An empty callback stays empty and costs no lock.
        between_stamps_ = [this, call = std::move(between_stamps)](const std::string& path) {
            const std::scoped_lock lock(between_stamps_mutex_);
            call(path);
        };
    }
    for (const std::string& path : pending) {
        // A path listed twice is queued once. Order is kept, so the walk's next folder is on top
        // of the stack.
        if (entries_.try_emplace(path).second) queue_.push_back(Task{path, nullptr, 0, nullptr});
    }
    // Threads start only after the queue is filled, which is why filling it needs no lock. With no
    // workers at all, visit still reads each folder itself.
    while (workers_.size() < workers && start_worker()) {
    }
}

bool ParallelFolderReader::start_worker() {
    try {
        workers_.emplace_back([this] { work(); });
        return true;
    } catch (const std::system_error&) {
        return false;  // the walk reads whatever no worker takes
    }
}

ParallelFolderReader::~ParallelFolderReader() {
    {
        // Set under the lock so that a worker between testing its condition and falling asleep
        // cannot miss the wake-up. Reads under way finish before the join; queued tasks are
        // abandoned.
        const std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

// Runs without the lock, on workers and on the walk's thread, so it must touch no shared queue
// state. Subfolders go back to the caller, who queues them under the lock.
ParallelFolderReader::Outcome ParallelFolderReader::read(const Task& task) const {
    const bool relative = task.folder != nullptr;
    const FolderPlace place{relative ? task.folder->get() : AT_FDCWD,
                            task.path.c_str() + (relative ? task.name_start : 0), task.path};
    OwnedFd kept;
    Outcome outcome{visit_folder(place, stored_, task.parent, between_stamps_, &kept), {}};
    if (!outcome.visit) return outcome;

    const FolderVisit& visit = *outcome.visit;
    const auto add = [&](std::string_view name) {
        std::string path = join_path(task.path, name);
        // For "/media/Show/S1" this is 14 - 2 = 12, the offset of "S1", the name used relative to
        // the parent's descriptor.
        const std::size_t name_start = path.size() - name.size();
        outcome.subfolders.push_back(Task{std::move(path), nullptr, name_start, visit.reused});
    };
    if (visit.reused != nullptr) {
        const StoredIndex& index = stored_->index();
        visit_stored_names(index.table, index.text(), visit.reused->children, add);
    } else {
        for (const std::string_view name : visit.listing.children()) add(name);
    }
    if (outcome.subfolders.empty()) return outcome;
    // A reused folder was never opened; without a descriptor its subfolders
    // are reached by their paths.
    if (kept.get() < 0) kept = OwnedFd(open_folder_handle(place.at, place.name));
    if (kept.get() >= 0) {
        // Shared by the subfolder tasks, so the descriptor stays open until the last of them lets
        // go.
        const auto folder = std::make_shared<const OwnedFd>(std::move(kept));
        for (Task& subfolder : outcome.subfolders) subfolder.folder = folder;
    }
    return outcome;
}

// The caller holds the lock. Paths that already have an entry are not queued again.
void ParallelFolderReader::queue_subfolders(std::vector<Task>& subfolders) {
    // In listing order, so that the last subfolder, which the walk visits
    // first, is taken first.
    std::size_t queued = 0;
    for (Task& subfolder : subfolders) {
        if (entries_.try_emplace(subfolder.path).second) {
            queue_.push_back(std::move(subfolder));
            ++queued;
        }
    }
    subfolders.clear();
    // One sleeper woken for each new task, never the whole pool for one.
    for (std::size_t woken = 0; woken < std::min(queued, idle_workers_); ++woken) work_.notify_one();
}

void ParallelFolderReader::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_workers_;
        // The limit counts finished results only, so reads already under way can push the total
        // past kReadAhead.
        work_.wait(lock, [&] { return stopping_ || (!queue_.empty() && waiting_results_ < kReadAhead); });
        --idle_workers_;
        if (stopping_) return;
        Task task = std::move(queue_.back());
        queue_.pop_back();
        entries_[task.path].stage = Stage::reading;
        lock.unlock();
        Outcome outcome = read(task);
        task.folder.reset();  // may close the parent's descriptor: outside the lock
        lock.lock();
        // The walk may have skipped the folder meanwhile.
        const auto entry = entries_.find(task.path);
        // Dropping the outcome also drops its subfolders, which the walk will not ask for through
        // this folder.
        if (entry == entries_.end() || entry->second.stage != Stage::reading) continue;
        entry->second.stage = Stage::read;
        entry->second.result = std::move(outcome.visit);
        ++waiting_results_;
        queue_subfolders(outcome.subfolders);
        if (awaited_ != nullptr && *awaited_ == task.path) ready_.notify_one();
    }
}

std::expected<FolderVisit, std::string> ParallelFolderReader::visit(const std::string& path,
                                                                    const StoredFolder* parent) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Looked up afresh on each turn, because the lock was released while waiting.
        const auto entry = entries_.find(path);
        if (entry == entries_.end() || entry->second.stage == Stage::queued) {
            // Nobody reads it yet: read it here, relative to its parent's
            // descriptor when a task holds one.
            Task task{path, nullptr, 0, parent};
            if (entry != entries_.end()) {
                const auto queued = std::find_if(queue_.rbegin(), queue_.rend(),
                                                 [&](const Task& candidate) { return candidate.path == path; });
                if (queued != queue_.rend()) {
                    task = std::move(*queued);
                    // A reverse iterator's base lies one past its element, so stepping on first
                    // yields the element itself.
                    queue_.erase(std::next(queued).base());
                }
                entries_.erase(entry);
            }
            // The walk never waits for a queued folder, so workers paused at the read-ahead limit
            // cannot stall it.
            lock.unlock();
            Outcome outcome = read(task);
            task.folder.reset();
            lock.lock();
            queue_subfolders(outcome.subfolders);
            return std::move(outcome.visit);
        }
        if (entry->second.stage == Stage::read) {
            auto result = std::move(*entry->second.result);
            entries_.erase(entry);
            --waiting_results_;
            // One result fewer may bring the count back under the limit, so one paused worker is
            // woken.
            work_.notify_one();
            return result;
        }
        // Set before the wait releases the lock, so the finishing worker sees it. The pointer is
        // valid only during this call.
        awaited_ = &path;
        ready_.wait(lock);
        awaited_ = nullptr;
    }
}

void ParallelFolderReader::skip(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    const auto entry = entries_.find(path);
    if (entry == entries_.end()) return;
    if (entry->second.stage == Stage::read) {
        --waiting_results_;
        work_.notify_one();
    } else if (entry->second.stage == Stage::queued) {
        const auto queued =
            std::find_if(queue_.rbegin(), queue_.rend(), [&](const Task& candidate) { return candidate.path == path; });
        if (queued != queue_.rend()) queue_.erase(std::next(queued).base());
    }
    // For a folder being read, removing the entry is the whole signal: its worker finds none and
    // discards the outcome.
    entries_.erase(entry);
}

}  // namespace cinderwick
