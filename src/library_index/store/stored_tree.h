// The stored index as the tree that a walk from the roots would visit if
// every stored listing still held: each record reached exactly once, from
// one root or from one name in its parent's list of subfolders, and the
// table's order exactly that tree's in depth-first order.
//
// A root or a listed folder may have no record of its own: its listing was
// dropped from the index (invalidate_folder_listings) and a walk reads it
// from disk. Such a hole keeps its place in the tree, with the records
// below it.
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
    // A parent from here up to kRoot is a hole: kFirstHole + its number.
    static constexpr std::uint32_t kFirstHole = std::uint32_t{1} << 31;
    static bool is_record(std::uint32_t parent) { return parent < kFirstHole; }

    // A root or listed folder without a record.
    struct Hole {
        std::string path;
        std::uint32_t parent;       // a record, a hole or kRoot
        std::uint32_t next_record;  // the first record after it in the table's order
        // The names of the records and holes right below it, ascending.
        std::vector<std::string> children;
    };

    // For each record: its parent's record, its hole, or kRoot.
    std::vector<std::uint32_t> parent;
    std::vector<Hole> holes;  // in the table's order
};

// The tree of `table` over `text` for `roots`, or nothing when the table is
// not such a tree: it is not canonical; a name is not one component without
// a separator; a root is repeated or lies inside another; a path is not its
// parent's path joined with the name (join_path); a record is named by no
// list and lies below no hole.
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
    // The tree, after the last record; nothing when one was refused.
    std::optional<StoredTree> finish();

private:
    // A record or hole being walked below; a record with the names of its
    // list still to come, the first of them taken out already, if any.
    struct Open {
        std::uint32_t node;     // a record, or kFirstHole + a hole's number
        std::string_view path;  // a record's; empty for a hole (its path is in the tree)
        CanonicalNames children;
        std::optional<std::string_view> next_name;
    };

    std::string_view path_of(const Open& open) const;
    // Adds a hole at `path` below `parent` (a record, a hole or kRoot).
    void add_hole(std::string path, std::uint32_t parent);
    // Adds one with records below it, which come next.
    void open_hole(std::string path, std::uint32_t parent);
    // Closes the innermost open folder: what its list still names has no
    // record. False for a name that is not one component.
    bool close_top();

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
