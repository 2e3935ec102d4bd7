/*
 * Gives a test a scratch directory tied to an object's lifetime, plus stateless helpers that work
 * on whatever path they get. Failures to create or open are recorded through GoogleTest, while the
 * two query helpers answer false or an empty list.
 */
#include "support/temporary_folder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cinderwick::testing {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = "/tmp/cinderwick-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so the pattern must be a writable buffer.
    const char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = made;
}

TemporaryFolder::~TemporaryFolder() {
    // Empty means the constructor failed, so there is nothing to remove.
    if (path_.empty()) return;
    std::error_code ignored;
    // Make everything writable again so that removal cannot be stopped by
    // permission bits a test set.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Runs before the iterator descends, so a folder set to 0000 becomes listable in time.
        // Symlinks are skipped because chmod would follow them and change the target.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << "cannot write " << path;
    out << content;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // ASSERT_TRUE needs a void function; after a failed open this continues and returns an empty
    // string.
    EXPECT_TRUE(in) << "cannot read " << path;
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void make_folders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    ASSERT_FALSE(error) << "cannot create " << path << ": " << error.message();
}

bool exists(const std::string& path) {
    struct stat info{};
    // lstat does not follow links, so a dangling symlink counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace cinderwick::testing
