#include "library_index/store/stored_tree.h"

#include <algorithm>

#include "support/byte_path.h"

namespace cinderwick {
namespace {

// True when `path` is join_path(folder, name).
bool joins(std::string_view path, std::string_view folder, std::string_view name) {
    const std::size_t separator = folder.ends_with('/') ? 0 : 1;
    return path.size() == folder.size() + separator + name.size() && path.starts_with(folder) &&
           (separator == 0 || path[folder.size()] == '/') && path.ends_with(name);
}

}  // namespace

std::optional<StoredTree> stored_tree(const IndexTable& table, std::string_view text,
                                      const std::vector<std::string>& roots) {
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
    tree_.parent.reserve(capacity);
}

bool StoredTreeBuilder::add(const StoredFolder& record, std::string_view children) {
    if (refused_ || !record.single_component_names) return refuse();
    const auto number = static_cast<std::uint32_t>(tree_.parent.size());
    // Leave the records whose lists are used up.
    std::optional<std::string_view> name;
    while (!open_.empty() && !(name = open_.back().children.next())) open_.pop_back();
    std::uint32_t parent = StoredTree::kRoot;
    if (open_.empty()) {
        if (next_root_ == roots_.size() || record.path != roots_[next_root_]) return refuse();
        ++next_root_;
    } else {
        parent = open_.back().record;
        if (name->find('/') != std::string_view::npos || !joins(record.path, open_.back().path, *name)) {
            return refuse();
        }
    }
    tree_.parent.push_back(parent);
    open_.push_back(Open{number, record.path, CanonicalNames(children)});
    return true;
}

std::optional<StoredTree> StoredTreeBuilder::finish() {
    if (refused_ || next_root_ != roots_.size()) return std::nullopt;
    for (Open& open : open_) {
        if (open.children.next()) return std::nullopt;
    }
    return std::move(tree_);
}

}  // namespace cinderwick
