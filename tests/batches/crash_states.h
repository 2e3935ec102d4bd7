// The on-disk states a power cut could leave, built from the record of a
// process's file-system changes (the fault-injection shim's
// CINDERWICK_FS_RECORD).
//
// The model of the disk: every change is atomic (a rename moves a name in
// one step, as journaling file systems make it) and may reach storage at
// any moment after it is made, in any order, until a sync forces it there:
// fsync of a file forces its earlier writes; fsync of a folder forces the
// earlier changes of names in it (a rename or link counts in the folder of
// its new name, so syncing only the folder it left forces nothing); syncfs
// forces everything before it. A folder's own name is a change in its
// parent. A power cut after the first k changes leaves every forced change
// and any subset of the others, applied in their order; a change whose file
// or folder did not survive is dropped with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cinderwick::testing {

// Folders, names and file contents, as far as a power cut cares.
struct Disk {
    std::string root;                     // nothing outside it is modelled
    std::set<std::string> folders;        // the root and every folder below
    std::map<std::string, int> names;     // path -> file
    std::map<int, std::string> contents;  // file -> bytes
    bool operator==(const Disk&) const = default;
};

struct FileSystemChange {
    enum class Kind { create, write, truncate, mkdir, rmdir, unlink, rename, link, fsync, syncfs };
    Kind kind;
    std::string path;
    std::string target;        // rename, link: the new name
    std::uint64_t offset = 0;  // write: where; truncate: the length
    std::string bytes;         // write
    int file = -1;             // create, write, truncate, link, fsync of a file: resolved by CrashStates
};

// The changes of a record file's text under `root`; the others and those
// for which `ignored(path)` holds are dropped.
std::vector<FileSystemChange> parse_change_record(const std::string& text, const std::string& root,
                                                  const std::function<bool(const std::string&)>& ignored);

class CrashStates {
public:
    // `initial` is the disk before the first change, with files 0 ... n-1.
    CrashStates(Disk initial, std::vector<FileSystemChange> changes);

    // Calls `visit(disk, complete)` once for every distinct state a power
    // cut after any number of changes could leave (`complete`: after the
    // last one). Between two syncs, up to `free_limit` unforced changes are
    // combined in every subset; beyond that, only the subsets that keep or
    // drop at most two of them. Returns the number of states visited.
    std::size_t for_each_state(std::size_t free_limit,
                               const std::function<void(const Disk&, bool complete)>& visit) const;

    const std::vector<FileSystemChange>& changes() const { return changes_; }

private:
    Disk initial_;
    std::vector<FileSystemChange> changes_;
    std::vector<std::size_t> forced_by_;  // the sync that forces each change; size() when none
};

// Applies `change` to `disk`; false (and nothing changed) when it cannot
// apply there.
bool apply_change(Disk& disk, const FileSystemChange& change);

// One line per folder and name, for failure messages.
std::string describe(const Disk& disk);

}  // namespace cinderwick::testing
