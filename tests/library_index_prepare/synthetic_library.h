// Small media libraries in temporary folders for the index preparation
// tests, a clock the tests drive, and an independent picture of a tree to
// compare an index with.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "library_index/store/index_records.h"
#include "library_index/walk/index_clock.h"

namespace cinderwick::testing {

// A fixed moment long past (2023-01-01T00:00:00Z) that fixture folders are
// dated to, so that their stamps count as settled.
inline constexpr std::int64_t kLongAgo = 1'672'531'200;

struct LibraryShape {
    int shows = 2;
    int seasons = 2;
    int episodes = 3;
    bool extras = true;  // an "Extras" folder with one file in each show
};

// Creates "<root>/Show N/Season M/Show N - SxxEyy.mkv" (empty files), and
// "<root>/Show N/Extras/Behind the scenes.mkv" plus "tvshow.nfo" per show,
// then dates every folder below `root` (and `root`) to kLongAgo.
void make_library(const std::string& root, const LibraryShape& shape = {});

// Sets the modification time of `path` (not following a symbolic link).
void set_modified(const std::string& path, std::int64_t seconds, long nanoseconds = 0);

// Dates every folder below `root`, and `root` itself, to kLongAgo.
void date_folders_long_ago(const std::string& root);

// Every folder below `root` with its regular files and subfolders, as read
// by std::filesystem without following links; names that are not valid
// UTF-8 are left out.
struct Listing {
    std::vector<std::string> files;
    std::vector<std::string> children;
    bool operator==(const Listing&) const = default;
};
std::map<std::string, Listing> tree_listing(const std::vector<std::string>& roots);

// The folders of an index without their stamps, for comparing with
// tree_listing.
std::map<std::string, Listing> index_listing(const FolderMap& folders);

// A clock that moves forward by `tick` each time now() is read; wall_time()
// is `wall` (the system's calendar time unless set).
class SteppingClock final : public IndexClock {
public:
    explicit SteppingClock(std::chrono::nanoseconds tick);
    std::chrono::steady_clock::time_point now() override;
    StampTime wall_time() override { return wall; }

    std::chrono::nanoseconds tick;
    StampTime wall;

private:
    std::chrono::steady_clock::time_point current_{};
};

}  // namespace cinderwick::testing
