// A fresh folder under /tmp, removed with everything in it on destruction.
#pragma once

#include <string>
#include <vector>

namespace cinderwick::testing {

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string at(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Small file helpers for fixtures; each aborts the test on failure.
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
void make_folders(const std::string& path);
bool exists(const std::string& path);
// Names in `folder` other than "." and "..", sorted; empty when the folder
// cannot be opened.
std::vector<std::string> folder_entries(const std::string& folder);

}  // namespace cinderwick::testing
