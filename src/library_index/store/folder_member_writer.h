// Writes the folder members of a new index record ("path":{...}, in path
// order) whose folders partly come from a stored index.
//
// A stored folder written with its stored path (the same bytes) and its
// stored stamp would be rendered exactly as the stored text has it when the
// table is canonical (stored_index.h). Such folders that also follow each
// other in the stored table are copied from the stored text as one piece,
// commas included; everything else is rendered. Either way the output is
// byte for byte what rendering every folder would give.
//
// A lean index keeps its members and lists of files in the index file
// (StoredIndex::source); they are read from there. Should the file have
// changed since it was scanned, the writer fails ("the index file changed
// while it was being refreshed") and the new file is not published.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/json_writer.h"
#include "library_index/store/index_records.h"
#include "library_index/store/packed_listing.h"
#include "library_index/store/stored_index.h"

namespace cinderwick {

class FolderMemberWriter {
public:
    // Writes into the open "folders" object of `writer`. `stored` holds the
    // records passed to write_stored; it may be null when there are none.
    // Both must outlive this object.
    FolderMemberWriter(JsonWriter& writer, const StoredIndex* stored) : writer_(writer), stored_(stored) {}
    FolderMemberWriter(const FolderMemberWriter&) = delete;
    FolderMemberWriter& operator=(const FolderMemberWriter&) = delete;

    // The folder at `path` with the names of the stored record `folder` (a
    // record of `stored`) and `stamp`.
    void write_stored(std::string_view path, const StoredFolder& folder, const Stamp& stamp);
    // The folder at `path` with `listing`.
    void write_listing(std::string_view path, const PackedListing& listing);
    // Writes what is still held back; call once, after the last folder.
    void finish();

private:
    // A record of a lean index (StoredIndex::source) written on its own.
    void write_lean_folder(const StoredFolder& folder, const Stamp& stamp);

    JsonWriter& writer_;
    const StoredIndex* stored_;
    // The stored records [run_first_, run_end_) not yet written.
    std::size_t run_first_ = 0;
    std::size_t run_end_ = 0;
};

}  // namespace cinderwick
