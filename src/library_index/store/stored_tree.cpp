/*
 * Derives the folder tree of a canonical index table in one pass over its records, giving each
 * record the number of its parent. Folders that are roots or are named by a list but have no
 * record become holes, numbered from kFirstHole. The builder keeps a stack of open folders, from a
 * root down to the latest record, each with the next unused name of its list. Records must
 * therefore be added in ascending PathOrder, followed by one call of finish; a table whose lists
 * and records do not fit together yields no tree.
 */
#include "library_index/store/stored_tree.h"

#include <algorithm>

#include "support/byte_path.h"

namespace cinderwick {
namespace {

// True when `path` is join_path(folder, name).
bool joins(std::string_view path, std::string_view folder, std::string_view name) {
    // A folder such as "/" already ends in the separator: "/" and "a" give "/a", while "/m" and
    // "b" give "/m/b". The size is compared first, which keeps the index below within `path`.
    const std::size_t separator = folder.ends_with('/') ? 0 : 1;
    return path.size() == folder.size() + separator + name.size() && path.starts_with(folder) &&
           (separator == 0 || path[folder.size()] == '/') && path.ends_with(name);
}

// The first name of `path` below `folder`, when `path` lies below it as
// join_path makes paths; nothing otherwise.
std::optional<std::string_view> first_name_below(std::string_view path, std::string_view folder) {
    const bool ends_in_separator = folder.ends_with('/');
    const std::size_t start = folder.size() + (ends_in_separator ? 0 : 1);
    if (path.size() <= start || !path.starts_with(folder) || (!ends_in_separator && path[folder.size()] != '/')) {
        return std::nullopt;
    }
    // For "/m/b/c" below "/m", start is 3 and the name is "b". Without a further separator the
    // count is huge and substr cuts it at the end. "/m//b" gives an empty name, hence nothing.
    const std::string_view name = path.substr(start, path.find('/', start) - start);
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

std::optional<StoredTree> stored_tree(const IndexTable& table, std::string_view text,
                                      const std::vector<std::string>& roots) {
    // CanonicalNames reads from quote to quote, which is right only for lists without escapes.
    if (!table.canonical) return std::nullopt;
    StoredTreeBuilder builder(roots, table.folders.size());
    for (const StoredFolder& folder : table.folders) {
        if (!builder.add(folder, text.substr(folder.children.offset, folder.children.length))) return std::nullopt;
    }
    return builder.finish();
}

StoredTreeBuilder::StoredTreeBuilder(const std::vector<std::string>& roots, std::size_t capacity)
    : roots_(roots.begin(), roots.end()) {
    std::sort(roots_.begin(), roots_.end(), PathOrder{});
    // A root repeated or inside another comes right after one that starts it.
    for (std::size_t i = 1; i < roots_.size(); ++i) {
        // The refusal is only noted here; add and finish report it.
        if (path_starts_with(roots_[i], roots_[i - 1])) refused_ = true;
    }
    tree_.parent.reserve(capacity);
}

// A hole's path lives in `holes`, so the view returned for one must not be used after another hole
// is added, which may move the strings.
std::string_view StoredTreeBuilder::path_of(const Open& open) const {
    return StoredTree::is_record(open.node) ? open.path
                                            : std::string_view(tree_.holes[open.node - StoredTree::kFirstHole].path);
}

void StoredTreeBuilder::add_hole(std::string path, std::uint32_t parent) {
    // A record's stored list already names the hole, but a parent that is itself a hole has no
    // list and collects its children here. The count of records so far, kept in the new hole, is
    // the number the next record will get.
    if (!StoredTree::is_record(parent) && parent != StoredTree::kRoot) {
        tree_.holes[parent - StoredTree::kFirstHole].children.emplace_back(final_component(path));
    }
    tree_.holes.push_back(
        StoredTree::Hole{std::move(path), parent, static_cast<std::uint32_t>(tree_.parent.size()), {}});
}

void StoredTreeBuilder::open_hole(std::string path, std::uint32_t parent) {
    add_hole(std::move(path), parent);
    const auto hole = StoredTree::kFirstHole + static_cast<std::uint32_t>(tree_.holes.size() - 1);
    // The empty list yields no names, so closing a hole adds nothing below it.
    open_.push_back(Open{hole, {}, CanonicalNames(std::string_view()), std::nullopt});
}

bool StoredTreeBuilder::close_top() {
    Open& top = open_.back();
    // What its list still names has no record.
    for (; top.next_name; top.next_name = top.children.next()) {
        // A name like "trailing/" counts as a single component, so the flag tested in add lets it
        // through.
        if (top.next_name->find('/') != std::string_view::npos) return false;
        add_hole(join_path(top.path, *top.next_name), top.node);
    }
    open_.pop_back();
    return true;
}

// Each pass uses up a root or a listed name, opens a hole or closes a folder, until the parent is
// known. With root "/m" listing "a" and "b", the record "/m/b/c" makes "/m/a" a hole, opens "/m/b"
// as another and becomes its child.
bool StoredTreeBuilder::add(const StoredFolder& record, std::string_view children) {
    if (refused_ || !record.single_component_names) return refuse();
    std::uint32_t parent = StoredTree::kRoot;
    for (;;) {
        if (open_.empty()) {
            // Below no root so far: the next root, or a root before it
            // without a record.
            if (next_root_ == roots_.size()) return refuse();
            const std::string_view root = roots_[next_root_];
            if (record.path == root) {
                ++next_root_;
                break;
            }
            if (PathOrder{}(record.path, root)) return refuse();
            ++next_root_;
            if (first_name_below(record.path, root)) {
                open_hole(std::string(root), StoredTree::kRoot);
            } else {
                add_hole(std::string(root), StoredTree::kRoot);
            }
            continue;
        }
        Open& top = open_.back();
        const std::string_view top_path = path_of(top);
        const auto below = first_name_below(record.path, top_path);
        if (!below) {
            // Records ascend, so once one lies outside the top folder no later one can lie below
            // it.
            if (!close_top()) return refuse();
            continue;
        }
        if (!StoredTree::is_record(top.node)) {
            // Below a hole: the record itself, or a hole on the way to it.
            if (joins(record.path, top_path, *below)) {
                parent = top.node;
                tree_.holes[top.node - StoredTree::kFirstHole].children.emplace_back(*below);
                break;
            }
            std::string on_the_way = join_path(top_path, *below);
            // For "/m/a//b" the hole "/m/a" would be opened, found not to hold the record, closed
            // and opened again without end.
            if (!first_name_below(record.path, on_the_way)) return refuse();  // not as join_path makes paths
            open_hole(std::move(on_the_way), top.node);
            continue;
        }
        // Below a record: the next name of its list, a folder of its list
        // without a record on the way to it, or one before it.
        if (!top.next_name || top.next_name->find('/') != std::string_view::npos) return refuse();
        const std::string_view name = *top.next_name;
        if (joins(record.path, top_path, name)) {
            parent = top.node;
            top.next_name = top.children.next();
            break;
        }
        std::string listed = join_path(top_path, name);
        const std::uint32_t listing = top.node;
        if (first_name_below(record.path, listed)) {
            top.next_name = top.children.next();
            open_hole(std::move(listed), listing);
        } else if (PathOrder{}(listed, record.path)) {
            // Lists must follow the order of the records: with "b" listed before "a", the record
            // "/m/a" meets "/m/b", which does not sort before it, and is refused.
            top.next_name = top.children.next();
            add_hole(std::move(listed), listing);
        } else {
            return refuse();  // named by no list
        }
    }
    const auto number = static_cast<std::uint32_t>(tree_.parent.size());
    tree_.parent.push_back(parent);
    CanonicalNames names(children);
    const std::optional<std::string_view> first = names.next();
    // The stack keeps views of the record's path and list, so the text behind them must outlive
    // the entry.
    open_.push_back(Open{number, record.path, names, first});
    return true;
}

std::optional<StoredTree> StoredTreeBuilder::finish() {
    if (refused_) return std::nullopt;
    // Folders still open belong to roots already passed, so their leftover names become holes
    // before the remaining roots do. The tree is then moved out, which leaves the builder spent.
    while (!open_.empty()) {
        if (!close_top()) return std::nullopt;
    }
    while (next_root_ < roots_.size()) add_hole(std::string(roots_[next_root_++]), StoredTree::kRoot);
    return std::move(tree_);
}

}  // namespace cinderwick
