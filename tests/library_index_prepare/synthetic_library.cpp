/*
 * Builds show trees of empty files on disk, and reduces both a real tree and an index's folder map
 * to the same map from path to Listing, so that one equality check compares them. Folders are
 * dated after the last write, because creating an entry renews the modification time of the folder
 * that holds it. tree_listing sorts its names while index_listing keeps the index's order, so the
 * comparison also checks that order.
 */
#include "synthetic_library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "library_index/walk/index_clock.h"
#include "support/temporary_folder.h"
#include "support/utf8.h"

namespace cinderwick::testing {

namespace fs = std::filesystem;

namespace {

std::string two_digits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

// The default shape gives 16 files (12 episodes, 2 extras, 2 tvshow.nfo) in 9 folders, counting
// the root.
void make_library(const std::string& root, const LibraryShape& shape) {
    make_folders(root);
    for (int show = 1; show <= shape.shows; ++show) {
        const std::string name = "Show " + std::to_string(show);
        const std::string show_folder = root + "/" + name;
        for (int season = 1; season <= shape.seasons; ++season) {
            const std::string season_folder = show_folder + "/Season " + std::to_string(season);
            make_folders(season_folder);
            for (int episode = 1; episode <= shape.episodes; ++episode) {
                write_file(
                    season_folder + "/" + name + " - S" + two_digits(season) + "E" + two_digits(episode) + ".mkv", "");
            }
        }
        if (shape.extras) {
            make_folders(show_folder + "/Extras");
            write_file(show_folder + "/Extras/Behind the scenes.mkv", "");
        }
        write_file(show_folder + "/tvshow.nfo", "");
    }
    date_folders_long_ago(root);
}

void set_modified(const std::string& path, std::int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // A failed assertion leaves only this function; the caller carries on with the test marked as
    // failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void date_folders_long_ago(const std::string& root) {
    std::vector<std::string> folders{root};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // is_directory() follows links, so without the second check a link to a folder would be
        // listed too.
        if (it->is_directory() && !it->is_symlink()) folders.push_back(it->path().string());
    }
    for (const std::string& folder : folders) set_modified(folder, kLongAgo);
}

std::map<std::string, Listing> tree_listing(const std::vector<std::string>& roots) {
    std::map<std::string, Listing> result;
    std::vector<std::string> pending(roots.begin(), roots.end());
    while (!pending.empty()) {
        const std::string folder = pending.back();
        pending.pop_back();
        // Creates the entry even for an empty folder. Roots must not repeat or nest, since a
        // second visit would append the same names again.
        Listing& listing = result[folder];
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (!is_valid_utf8(name) || entry.is_symlink()) continue;
            if (entry.is_directory()) {
                listing.children.push_back(name);
                pending.push_back(folder + "/" + name);
            } else if (entry.is_regular_file()) {
                listing.files.push_back(name);
            }
        }
        std::sort(listing.files.begin(), listing.files.end());
        std::sort(listing.children.begin(), listing.children.end());
    }
    return result;
}

std::map<std::string, Listing> index_listing(const FolderMap& folders) {
    std::map<std::string, Listing> result;
    for (const auto& [path, folder] : folders) result[path] = Listing{folder.files, folder.children};
    return result;
}

SteppingClock::SteppingClock(std::chrono::nanoseconds step) : tick(step), wall(SystemIndexClock().wall_time()) {}

std::chrono::steady_clock::time_point SteppingClock::now() {
    // Advances before returning: with a tick of 5 ms the first two reads give 5 ms and 10 ms.
    current_ += tick;
    return current_;
}

}  // namespace cinderwick::testing
