// The finished index as a preparation leaves it in memory: the walked
// folders in path order, each with its listing as read from disk or as a
// record of the stored index whose bytes still hold its names.
//
// Nothing here builds a string per stored name unless asked to: a lookup
// reads only the names it is after, and saving copies the stored name lists
// as they stand when their bytes are canonical (stored_index.h).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_writer.h"
#include "library_index/store/index_records.h"
#include "library_index/store/stored_index.h"
#include "library_index/walk/index_walk.h"

namespace cinderwick {

// Every listing of `folders` read into strings; `stored` holds the records
// that the folders reuse (it may be null when none does).
FolderMap materialise_walked_folders(const WalkedFolders& folders, const StoredIndex* stored);

// A file found in the index: its path, the folder's path joined with its
// name.
struct IndexedFile {
    std::string path;
    std::size_t name_start = 0;
    std::string_view name() const { return std::string_view(path).substr(name_start); }
};

// The folders are those of `folders` and, when `kept` is given, the stored
// records it marks (one flag per record of `stored`), each with its stored
// stamp; no path is in both.
class WalkedIndex {
public:
    WalkedIndex(std::vector<std::string> roots, WalkedFolders folders, std::shared_ptr<const StoredIndex> stored,
                std::vector<bool> kept = {});

    const std::vector<std::string>& roots() const { return roots_; }
    std::size_t folder_count() const;

    // Every file whose name `wanted` accepts, in index order (folders by
    // ascending path, names in their stored order). The folders are
    // searched in pieces on up to `workers` threads, the calling thread
    // among them, so `wanted` is called from several threads at once. The
    // names of records of a lean stored index are read from its file, a
    // piece's worth at a time; nothing when that file changed since.
    std::optional<std::vector<IndexedFile>> files_named(const std::function<bool(std::string_view name)>& wanted,
                                                        std::size_t workers = 1) const;

    // The LibraryIndex record (version 1) with every listing in strings; the
    // stored index must be whole (not lean).
    LibraryIndex materialise() const;

    // Writes the LibraryIndex record, exactly as write_record would write
    // the materialised one.
    void write(JsonWriter& writer) const;

private:
    // Calls visit(path, stamp, stored record or null, listing or null) for
    // every folder in path order; exactly one of the two is given.
    template <typename Visit>
    void visit_folders(Visit&& visit) const;

    std::vector<std::string> roots_;
    WalkedFolders folders_;
    std::shared_ptr<const StoredIndex> stored_;
    std::vector<bool> kept_;
};

}  // namespace cinderwick
