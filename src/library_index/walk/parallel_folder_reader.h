// Reads the folders of a walk ahead of it on a small pool of worker
// threads, so that many file-system calls are in flight at once: on a
// network share each call is a round trip, and the share answers many at a
// time.
//
// The workers follow the walk's depth-first order from its pending stack:
// each folder read yields the tasks of its subfolders, which are checked
// relative to the folder's held descriptor (one lookup each instead of one
// per path component). The walk takes each folder's result in its own
// order, so the index it builds, its counts and its first failure are
// exactly those of reading in place; results it never asks for (after a
// failure or a pause) are dropped. At most kReadAhead results wait for the
// walk, which bounds memory and descriptors.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "library_index/walk/folder_reader.h"

namespace cinderwick {

class ParallelFolderReader final : public FolderReader {
public:
    static constexpr std::size_t kReadAhead = 512;

    // Starts up to `workers` threads on the folders of `pending` (the
    // walk's stack: the last path is visited first). Threads that cannot be
    // started are done without: with none, every folder is read when the
    // walk asks for it. `stored` must outlive the reader. `between_stamps`
    // is called from the workers, one call at a time.
    ParallelFolderReader(const StoredListings* stored, BetweenStamps between_stamps,
                         const std::vector<std::string>& pending, std::size_t workers);
    // Stops the workers and waits for the calls they are in.
    ~ParallelFolderReader() override;
    ParallelFolderReader(const ParallelFolderReader&) = delete;
    ParallelFolderReader& operator=(const ParallelFolderReader&) = delete;

    std::size_t workers() const { return workers_.size(); }

    // Waits for the worker reading `path`, takes its finished result, or
    // reads it here when no worker has started on it.
    std::expected<FolderVisit, std::string> visit(const std::string& path, const StoredFolder* parent) override;
    void skip(const std::string& path) override;

private:
    struct Task {
        std::string path;
        std::shared_ptr<const OwnedFd> folder;  // the parent's descriptor; null: by path
        std::size_t name_start = 0;             // the name's start in `path`, with a descriptor
        const StoredFolder* parent = nullptr;   // the parent's reused record
    };
    enum class Stage { queued, reading, read };
    struct Entry {
        Stage stage = Stage::queued;
        std::optional<std::expected<FolderVisit, std::string>> result;
    };
    struct Outcome {
        std::expected<FolderVisit, std::string> visit;
        std::vector<Task> subfolders;
    };

    Outcome read(const Task& task) const;
    bool start_worker();  // false when the system refuses a thread
    void work();
    void queue_subfolders(std::vector<Task>& subfolders);  // with the lock held

    const StoredListings* stored_;
    std::mutex between_stamps_mutex_;
    BetweenStamps between_stamps_;

    std::mutex mutex_;
    // Each wakes only whom it concerns: one idle worker per new task or
    // per result taken, the walk for the result it waits for.
    std::condition_variable work_;   // a task or room for a result, or stopping
    std::condition_variable ready_;  // the awaited result
    std::vector<Task> queue_;        // a stack: the last task is taken first
    std::unordered_map<std::string, Entry> entries_;
    std::size_t waiting_results_ = 0;
    std::size_t idle_workers_ = 0;          // waiting on work_
    const std::string* awaited_ = nullptr;  // the path the walk waits for on ready_
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// How many workers a walk of folders on the file system of the open `fd`
// keeps busy: many on a network share, a few on a local disk.
std::size_t folder_readers_for(int fd);

// The same for folders below `roots`: the most that any root's file
// system rewards (0 when none can be opened).
std::size_t folder_readers_for(const std::vector<std::string>& roots);

// The most workers a stamp check of the folders below `roots` may use
// (StampCheck): 64 calls in flight on a share, one per core on a local
// disk (0 when no root can be opened).
std::size_t stamp_workers_for(const std::vector<std::string>& roots);

// The threads for `chains` independent chains of metadata calls below
// `roots` (a batch's checks of its files, each a few calls one after
// another): on a network share one per chain, up to 64, so that every
// chain waits for its round trips at the same time; elsewhere
// folder_readers_for(roots).
std::size_t chain_workers_for(const std::vector<std::string>& roots, std::size_t chains);

}  // namespace cinderwick
