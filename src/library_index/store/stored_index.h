// The index file in memory: its bytes plus a compact table of its folder
// records.
//
// Loading validates the whole file as strictly as reading it into a
// LibraryIndex would (the same files are accepted, with the same content),
// but builds no string per stored name: each folder record keeps its path,
// its stamp and where its two name lists lie in the bytes. Names are read
// from the bytes only when they are needed.
//
// Two readers share this table:
//  - a fast scan that accepts the compact form the writer produces (keys in
//    order, no white-space, strings without escapes), looking at 16 bytes at
//    a time inside strings;
//  - the general record reader (index_record_reader.cpp) for everything
//    else: other white-space, key order, escapes, unknown keys, folders out
//    of order. A file the fast scan does not accept goes to it.
// Only a table from the fast scan is `canonical`: its name lists are
// exactly the bytes the writer renders for them, so they may be copied into
// a new file as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "library_index/store/index_files.h"
#include "library_index/store/index_records.h"

namespace cinderwick {

class ScanObserver;

// A stretch of the stored bytes. Index files are at most 256 MiB.
struct TextSpan {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    bool operator==(const TextSpan&) const = default;
};

// One folder record: its path, its stamp, and its names as JSON arrays
// (brackets included) in the stored bytes. The path is a view of the bytes,
// or of the table's own copy when it had to be decoded.
struct StoredFolder {
    std::string_view path;
    Stamp stamp;
    TextSpan files;
    TextSpan children;
    std::uint64_t file_count = 0;
    // Every name is exactly one ordinary path component (is_single_component)
    // and no subfolder is a system folder (is_system_folder_name): only
    // then may the listing be reused.
    bool single_component_names = false;
    bool operator==(const StoredFolder&) const = default;
};

// A whole LibraryIndex record as a table over its text.
struct IndexTable {
    std::uint32_t version = 0;
    std::vector<std::string> roots;
    // Ascending in PathOrder, one record per path (a path stored twice
    // keeps its last listing under its first spelling).
    std::vector<StoredFolder> folders;
    bool canonical = false;  // made by the fast scan (see above)
    // For a canonical table, each folder's whole member ("path":{...}) in
    // the text, in the order of `folders`; consecutive members are
    // separated by one comma. Empty otherwise.
    std::vector<TextSpan> members;
    // The decoded paths the folder records view, when the general reader
    // made the table (a deque: moving the table keeps them in place).
    std::deque<std::string> decoded_paths;

    IndexTable() = default;
    IndexTable(IndexTable&&) noexcept = default;
    IndexTable& operator=(IndexTable&&) noexcept = default;
    IndexTable(const IndexTable&) = delete;  // the records would view the original's paths
    IndexTable& operator=(const IndexTable&) = delete;
    // Equal content, wherever the paths are kept.
    bool operator==(const IndexTable& other) const {
        return version == other.version && roots == other.roots && folders == other.folders &&
               canonical == other.canonical;
    }
};

// A name read as a path is one ordinary component: not empty, not "." or
// "..", no second component and no root.
bool is_single_component(std::string_view name);

// The fast scan alone: the table when `text` is a LibraryIndex in the
// writer's compact form, otherwise nothing (the text may still be valid).
// `early`, when given, is handed the records as they are made
// (CompactScan::index).
std::optional<IndexTable> scan_compact_index(std::string_view text, ScanObserver* early = nullptr);

// The general reader: the table of any valid LibraryIndex text, or its
// fault. Implemented with the other record readers.
JsonResult<IndexTable> read_index_table(std::string_view text);

// The fast scan, and the general reader when the fast scan gives up.
JsonResult<IndexTable> parse_index_table(std::string_view text, ScanObserver* early = nullptr);

// The names of a name list of `table` over `text`, in stored order.
std::vector<std::string> stored_names(const IndexTable& table, std::string_view text, TextSpan names);

// The names of a name list of a canonical table, one after another: a
// list there has no escapes, so every name runs from a quote to the next.
class CanonicalNames {
public:
    // `list` is the whole list, brackets included.
    explicit CanonicalNames(std::string_view list) : list_(list) {}
    // The next name in stored order, or nothing after the last.
    std::optional<std::string_view> next() {
        if (at_ + 1 >= list_.size()) return std::nullopt;
        const std::size_t end = list_.find('"', at_ + 1);
        const std::string_view name = list_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 2;
        return name;
    }

private:
    std::string_view list_;
    std::size_t at_ = 1;  // just after the opening bracket or a comma
};

// Calls `visit(name)` for every name of a name list, in stored order; the
// view lasts until the next call.
template <typename Visit>
void visit_stored_names(const IndexTable& table, std::string_view text, TextSpan names, Visit&& visit);

// The listing of the record `folder` of `table` over `text` read into
// strings, with `stamp`.
Folder stored_listing(const IndexTable& table, std::string_view text, const StoredFolder& folder, const Stamp& stamp);

// The materialised record: every listing read into strings.
FolderMap materialise_folders(const IndexTable& table, std::string_view text);

// Writes one folder record with `stamp`: its name lists copied as they
// stand when the table is canonical, rendered again otherwise.
void write_stored_folder(JsonWriter& writer, const IndexTable& table, std::string_view text, const StoredFolder& folder,
                         const Stamp& stamp);

// The index file a lean StoredIndex was scanned from, held open so that
// its unchanged parts can be copied into a new index file.
class StoredSource {
public:
    // Takes over the open `fd`, as fstat finds it now; nothing when fstat
    // fails.
    static std::shared_ptr<const StoredSource> adopt(int fd);
    StoredSource(const StoredSource&) = delete;
    StoredSource& operator=(const StoredSource&) = delete;
    ~StoredSource();

    int fd() const { return fd_; }
    std::uint64_t length() const { return length_; }
    // True while the file's length and modification time are those it had
    // when adopted.
    bool unchanged() const;
    // Passes the bytes [offset, offset + length) to `out` in pieces;
    // false when the file is no longer as adopted or cannot be
    // read (`out` may then have had some of them).
    bool copy(std::uint64_t offset, std::uint64_t length, const std::function<void(std::string_view)>& out) const;
    // Reads the bytes [offset, offset + length) into `bytes` (reusing its
    // room); false as for copy.
    bool read(std::uint64_t offset, std::uint64_t length, std::string& bytes) const;

private:
    StoredSource(int fd, std::uint64_t length, StampTime modified) : fd_(fd), length_(length), modified_(modified) {}
    int fd_;
    std::uint64_t length_;
    StampTime modified_;
};

// A loaded index file of version 1.
struct StoredIndex {
    RecordBytes bytes;
    IndexTable table;
    // Set for a lean index (load_lean_stored_index): `bytes` then holds only
    // the paths and the lists of subfolders, and the `files` and `members`
    // spans of `table` are offsets in this file.
    std::shared_ptr<const StoredSource> source;

    std::string_view text() const { return bytes.text(); }
    // The length of the index file it was loaded from.
    std::uint64_t file_length() const { return source ? source->length() : bytes.text().size(); }
    // The record of `path` (compared component-wise), or null.
    const StoredFolder* find(std::string_view path) const;
};

// The index file at `index_path` when it is readable, within the size
// limit, valid and of version 1; otherwise nothing. `early`, when given, is told of
// the records while the file is still being scanned (scan_observer.h).
std::shared_ptr<const StoredIndex> load_stored_index(const std::string& index_path, ScanObserver* early = nullptr);

// The same, read piece by piece and held lean: only what a refresh consults
// (paths, stamps, counts, lists of subfolders) is kept in memory, the rest
// stays in the file (see StoredIndex::source). Nothing unless the file is in
// the writer's compact form and stays unchanged while it is read; the full
// load decides about other files. `early`, when given, is told of the
// records while the file is still being read (scan_observer.h). A large
// file's folder members are scanned in `pieces` at once (lean_pieces.h;
// unset: as many as pay off here), with the same result.
std::shared_ptr<const StoredIndex> load_lean_stored_index(const std::string& index_path, ScanObserver* early = nullptr,
                                                          std::optional<std::size_t> pieces = std::nullopt);

// --- Template members --------------------------------------------------------

template <typename Visit>
void visit_stored_names(const IndexTable& table, std::string_view text, TextSpan names, Visit&& visit) {
    if (!table.canonical) {
        for (const std::string& name : stored_names(table, text, names)) visit(std::string_view(name));
        return;
    }
    CanonicalNames list(text.substr(names.offset, names.length));
    while (const auto name = list.next()) visit(*name);
}

}  // namespace cinderwick
