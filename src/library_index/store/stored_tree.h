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
#include <string_view>
#include <vector>

#include "library_index/store/stored_index.h"

namespace cinderwick {

struct StoredTree {
    static constexpr std::uint32_t kRoot = UINT32_MAX;
    // For each record: its parent's record, or kRoot.
    std::vector<std::uint32_t> parent;
};

// The tree of `table` over `text` for `roots`, or nothing when the table is
// not such a tree: it is not canonical; a name is not one component without
// a separator; a root has no record, is repeated or lies inside another; a
// path is not its parent's path joined with the name (join_path); a record
// is named by no list, or a list names a record that is missing.
std::optional<StoredTree> stored_tree(const IndexTable& table, std::string_view text,
                                      const std::vector<std::string>& roots);

// The same tree built record by record, as a scan of a canonical table
// makes them, so that the records found so far can be used before the scan
// ends. The paths and lists it is given must stay in place while it lives.
class StoredTreeBuilder {
public:
    // `capacity`: the records reserved up front; the parents of that many
    // stay in place (parents()) while they are added.
    explicit StoredTreeBuilder(const std::vector<std::string>& roots, std::size_t capacity = 0);

    // Takes the next record with its list of subfolders (brackets
    // included); false once the records can no longer be the tree.
    bool add(const StoredFolder& record, std::string_view children);
    // The parent of each record added so far.
    const std::vector<std::uint32_t>& parents() const { return tree_.parent; }
    // The tree, after the last record; nothing when one was refused or a
    // root or a listed folder has no record.
    std::optional<StoredTree> finish();

private:
    // A record being walked below, with the names still to come.
    struct Open {
        std::uint32_t record;
        std::string_view path;
        CanonicalNames children;
    };

    bool refuse() {
        refused_ = true;
        return false;
    }

    std::vector<std::string_view> roots_;  // in PathOrder
    std::size_t next_root_ = 0;
    std::vector<Open> open_;
    StoredTree tree_;
    bool refused_ = false;
};

}  // namespace cinderwick
