// The stored index as the tree that a walk from the roots would visit if
// every stored listing still held: each record reached exactly once, from
// one root or from one name in its parent's list of subfolders, and the
// table's order exactly that tree's in depth-first order.
//
// A refresh may then check the stored folders as they lie in the table,
// many at a time, instead of finding them one after another (see
// stored_refresh.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library_index/stored_index.h"

namespace cinderwick {

struct StoredTree {
    static constexpr std::uint32_t kRoot = UINT32_MAX;
    // For each record: its parent's record, or kRoot.
    std::vector<std::uint32_t> parent;
    // For each record: the first record after the records below it.
    std::vector<std::uint32_t> subtree_end;

    // True when record `above` is `record` or one of its ancestors.
    bool holds(std::uint32_t above, std::uint32_t record) const {
        return above <= record && record < subtree_end[above];
    }
};

// The tree of `table` over `text` for `roots`, or nothing when the table is
// not such a tree: it is not canonical; a name is not one component without
// a separator; a root has no record, is repeated or lies inside another; a
// path is not its parent's path joined with the name (join_path); a record
// is named by no list, or a list names a record that is missing.
std::optional<StoredTree> stored_tree(const IndexTable& table, std::string_view text,
                                      const std::vector<std::string>& roots);

}  // namespace cinderwick
