// Sample content shared by the store tool and the tests that check what it
// wrote: two sizes of each, so that a reader can tell old from new.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "approved_folders/grant_store.h"
#include "library_index/store/index_records.h"

namespace cinderwick::testing {

inline constexpr std::size_t kSmallSample = 3;
inline constexpr std::size_t kLargeSample = 400;

inline std::vector<RootGrant> sample_grants(std::size_t count) {
    std::vector<RootGrant> grants;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        grants.push_back({"00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n, "Folder " + n,
                          "/media/library " + n, i % 2 == 0});
    }
    return grants;
}

inline LibraryIndex sample_index(std::size_t folders) {
    LibraryIndex index;
    index.roots = {"/media"};
    for (std::size_t i = 0; i < folders; ++i) {
        const std::string n = std::to_string(i);
        Folder folder{Stamp{StampTime{1'600'000'000 + i, 5}, 4096, 2049, i}, {}, {}};
        for (int episode = 1; episode <= 12; ++episode) {
            folder.files.push_back("Show " + n + " - S01E" + std::to_string(episode) + " - An Episode Title.mkv");
        }
        index.folders.emplace("/media/Show " + n + "/Season 01", std::move(folder));
    }
    return index;
}

}  // namespace cinderwick::testing
