/*
 * Checks the table against the roots in one pass: a cursor moves through the records while an
 * explicit stack holds the folders whose lists are still being read. Each root, and each name in a
 * list, must match the record at the cursor, which is then entered and has its own list walked
 * before its siblings. The first mismatch gives up the whole tree, so a caller gets complete
 * parents and subtree ends or nothing.
 */
#include "library_index/stored_tree.h"

#include <algorithm>

#include "support/byte_path.h"

namespace cinderwick {
namespace {

// True when `path` is join_path(folder, name).
bool joins(std::string_view path, std::string_view folder, std::string_view name) {
    const std::size_t separator = folder.ends_with('/') ? 0 : 1;
    // The exact length is tested first, so folder and name cannot overlap in the path and the
    // separator's index is in range: "/m" and "a" need 2 + 1 + 1 = 4 bytes, "/" and "a" need 2.
    return path.size() == folder.size() + separator + name.size() && path.starts_with(folder) &&
           (separator == 0 || path[folder.size()] == '/') && path.ends_with(name);
}

}  // namespace

std::optional<StoredTree> stored_tree(const IndexTable& table, std::string_view text,
                                      const std::vector<std::string>& roots) {
    if (!table.canonical) return std::nullopt;
    const std::vector<StoredFolder>& folders = table.folders;
    const auto count = static_cast<std::uint32_t>(folders.size());
    StoredTree tree;
    tree.parent.assign(count, StoredTree::kRoot);
    tree.subtree_end.assign(count, count);

    std::vector<std::string_view> ordered_roots(roots.begin(), roots.end());
    std::sort(ordered_roots.begin(), ordered_roots.end(), PathOrder{});
    // The records being walked below, each with the names still to come.
    struct Open {
        std::uint32_t record;
        CanonicalNames children;
    };
    std::vector<Open> open;
    std::uint32_t next = 0;  // the record the walk must meet next
    const auto enter = [&](std::uint32_t parent) {
        const StoredFolder& folder = folders[next];
        tree.parent[next] = parent;
        open.push_back(Open{next, CanonicalNames(text.substr(folder.children.offset, folder.children.length))});
        ++next;
    };
    for (const std::string_view root : ordered_roots) {
        if (next == count || folders[next].path != root || !folders[next].single_component_names) return std::nullopt;
        enter(StoredTree::kRoot);
        while (!open.empty()) {
            const auto name = open.back().children.next();
            const std::uint32_t parent = open.back().record;
            if (!name) {
                // The cursor has passed everything below this folder. With /m, /m/a, /m/a/x, /m/b
                // as records 0 to 3, /m/a closes at cursor 3, so its subtree is 1 and 2.
                tree.subtree_end[parent] = next;
                open.pop_back();
                continue;
            }
            if (next == count || name->find('/') != std::string_view::npos ||
                !joins(folders[next].path, folders[parent].path, *name) || !folders[next].single_component_names) {
                return std::nullopt;
            }
            enter(parent);
        }
    }
    // Records left over were reached from no root and no list.
    if (next != count) return std::nullopt;
    return tree;
}

}  // namespace cinderwick
