// Takes the stamp of every stored folder at once, many calls in flight, as
// the records lie in the table: each folder is looked up inside its
// parent's held handle (one lookup instead of one per path component; on a
// network share one round trip), and the workers take the table in pieces,
// so that they share nothing but the claim on the next piece: one atomic
// step, no lock.
//
// The records may still be coming in: a scan of the index file publishes
// them as it goes, in large batches. A worker with nothing to take sleeps;
// each publication wakes one sleeper, and a worker that claims a piece
// while more is left wakes the next, so that a small batch never wakes the
// whole pool.
//
// The pool grows with the work left: it starts small while records come
// in, gains a worker whenever the published records not yet taken pile up
// (stamps are dearer than the scan makes records: a share's round trips),
// and takes on as many as there are pieces left once the last record is
// published. Where a stamp is cheap, a few workers keep up with the scan
// and the others never start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library_index/store/index_records.h"
#include "library_index/store/stored_index.h"
#include "library_index/store/stored_tree.h"

namespace cinderwick {

// For each record: its folder's stamp now, as folder_stamp takes it, or
// nothing when that fails (or the parent cannot be opened; a walk then
// takes it again and tells why).
using CheckedStamps = std::vector<std::optional<Stamp>>;

class StampCheck {
public:
    // A check of `records` with their `parents` (StoredTree::parent) on at
    // most `workers` threads, the calling thread among them. Both arrays
    // hold every record published, in place, until the check is finished
    // or destroyed.
    // `expected`: about how many records will come, to size the pieces;
    // `published`: how many are complete already (see publish).
    StampCheck(const StoredFolder* records, const std::uint32_t* parents, std::size_t expected, std::size_t workers,
               std::uint32_t published = 0);
    StampCheck(const StampCheck&) = delete;
    StampCheck& operator=(const StampCheck&) = delete;
    // Stops the workers after the records they are taking, and joins them.
    ~StampCheck();

    // The records below `count` are complete and may be taken.
    void publish(std::uint32_t count);
    // No record comes after those published: the helpers, once every
    // record is taken, gather the stamps into the result by themselves,
    // while the calling thread does other work. finish() seals the check
    // when this was not called.
    void seal();
    // After the last record: the calling thread takes records too until
    // all are taken, asking `keep_going` between pieces; once it says no,
    // the check stops and returns nothing. Called once.
    std::optional<CheckedStamps> finish(const std::function<bool()>& keep_going);

private:
    // The stamps one thread took, a piece at a time.
    struct Piece {
        std::uint32_t start;
        std::vector<std::optional<Stamp>> stamps;
    };
    struct Claim {
        std::uint32_t start;
        std::uint32_t end;
    };

    // The next piece to take, waiting while every published record is
    // taken and more may come; nothing when all are taken or the check
    // stopped.
    std::optional<Claim> claim();
    // A piece of the published records not yet taken, or nothing.
    std::optional<Claim> try_claim();
    // Wakes one sleeping worker, if any.
    void wake_one();
    // Starts helpers while fewer run than `wanted` (at most workers - 1).
    void start_helpers(std::size_t wanted);
    std::size_t pieces_in(std::uint32_t records) const { return (records + piece_size_ - 1) / piece_size_; }
    // Takes pieces into `taken` until none is left; the calling thread
    // asks `keep_going` before each.
    void work(std::vector<Piece>& taken, const std::function<bool()>* keep_going);
    // After a thread's last piece, once the check is sealed: moves the
    // pieces in `taken` into stamps_, the first thread there sizing it;
    // nothing once the check stopped.
    void hand_over(std::vector<Piece>& taken);
    void stop();

    const StoredFolder* records_;
    const std::uint32_t* parents_;
    std::uint32_t piece_size_;
    std::size_t most_helpers_;
    std::atomic<std::uint32_t> published_{0};
    std::atomic<std::uint32_t> next_{0};  // the first record not claimed
    std::atomic<bool> complete_{false};
    std::atomic<bool> stopped_{false};  // read between records too
    // Sleeping workers wait here; the flags above change before a wake-up
    // under mutex_, so that no sleeper misses one.
    std::mutex mutex_;
    std::condition_variable more_;
    std::atomic<std::uint32_t> sleepers_{0};
    // One list of pieces per thread, the calling thread's first; sized for
    // the most helpers up front, since helpers write theirs while more
    // start.
    std::vector<std::vector<Piece>> taken_;
    // The result, sized under mutex_ by the first thread to hand over
    // (gathering_ then set); each thread then writes the records it took.
    CheckedStamps stamps_;
    bool gathering_ = false;
    std::vector<std::thread> helpers_;  // started and joined by the owner's thread only
    bool helpers_refused_ = false;      // the system would start no more
};

// A stored index as the tree a walk would visit, with every folder's stamp.
struct CheckedTree {
    StoredTree tree;
    CheckedStamps stamps;
};

// The stored tree of `index` for `roots` (stored_tree) and the stamps of
// all its folders, taken by `workers` as StampCheck takes them; nothing
// when the index is not such a tree or `keep_going` said no.
std::optional<CheckedTree> check_stored_tree(const StoredIndex& index, const std::vector<std::string>& roots,
                                             std::size_t workers, const std::function<bool()>& keep_going);

}  // namespace cinderwick
