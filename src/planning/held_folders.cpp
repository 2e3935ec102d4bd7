#include "planning/held_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "support/byte_path.h"
#include "support/ordered_work.h"
#include "support/platform.h"

namespace cinderwick {
namespace {

// The folders to open, by their depth below their root (0: the roots).
using Levels = std::vector<std::vector<std::string>>;

// `folders` and the folders on the way to them from their roots, each once,
// as long as they stay within kMostHeldFolders; a folder that would not
// fit is left out with its way.
Levels levels_of(const std::vector<std::string>& roots, const std::vector<std::string>& folders) {
    Levels levels;
    std::unordered_set<std::string, TextHash, std::equal_to<>> taken;
    for (const std::string& folder : folders) {
        const auto root = std::find_if(roots.begin(), roots.end(), [&](const std::string& candidate) {
            return path_starts_with(folder, candidate);
        });
        if (root == roots.end()) continue;
        const std::size_t root_depth = path_components(*root).names.size();
        // This folder first, up to its root or to a folder already taken.
        std::vector<std::string> way;
        std::string at = folder;
        while (!at.empty() && !taken.contains(at)) {
            std::string parent = paths_equal(at, *root) ? std::string() : parent_path(at);
            way.push_back(std::move(at));
            at = std::move(parent);
        }
        if (taken.size() + way.size() > kMostHeldFolders) break;
        for (std::string& path : way) {
            const std::size_t depth = path_components(path).names.size() - root_depth;
            if (levels.size() <= depth) levels.resize(depth + 1);
            taken.insert(path);
            levels[depth].push_back(std::move(path));
        }
    }
    return levels;
}

}  // namespace

HeldFolders::HeldFolders(const std::vector<std::string>& roots, const std::vector<std::string>& folders,
                         std::size_t workers) {
    const Levels levels = levels_of(roots, folders);
    for (std::size_t depth = 0; depth < levels.size(); ++depth) {
        const std::vector<std::string>& level = levels[depth];
        const bool is_root = depth == 0;
        // A level's folders open from the handles of the level above, which
        // stay as they are while it does.
        const auto open = [&](std::size_t i) -> std::optional<HeldFolder> {
            const std::string& path = level[i];
            const HeldFolder* parent = is_root ? nullptr : find(parent_path(path));
            if (!is_root && parent == nullptr) return std::nullopt;
            HeldFolder folder;
            folder.handle =
                OwnedFd(is_root ? open_folder_handle(AT_FDCWD, path.c_str())
                                : open_folder_handle(parent->handle.get(), std::string(final_component(path)).c_str()));
            struct stat info{};
            if (!folder.handle.is_open() || ::fstat(folder.handle.get(), &info) != 0) return std::nullopt;
            if (is_root) {
                folder.root = identity_of(info);
            } else {
                folder.root = parent->root;
                folder.chain = parent->chain;
                folder.chain.push_back(identity_of(info));
            }
            return folder;
        };
        std::vector<std::pair<std::string, HeldFolder>> opened;
        compute_in_order(level.size(), workers, open, [&](std::size_t i, std::optional<HeldFolder> folder) {
            if (folder) opened.emplace_back(level[i], std::move(*folder));
        });
        for (auto& [path, folder] : opened) held_.emplace(std::move(path), std::move(folder));
    }
}

const HeldFolder* HeldFolders::find(std::string_view path) const {
    const auto found = held_.find(path);
    return found == held_.end() ? nullptr : &found->second;
}

}  // namespace cinderwick
