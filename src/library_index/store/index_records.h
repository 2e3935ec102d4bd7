// The File Index records and their stored JSON form.
//
// Writers produce compact JSON (no whitespace, no trailing line break) with
// the keys in the order declared below. Readers accept exactly one record:
// unknown keys are ignored, every key is required except "modified"
// (absent means null) and "error" (absent means none), a repeated key is a
// fault, and only whitespace may follow the record. A folder path that
// occurs twice in "folders" keeps its last listing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "support/byte_path.h"

namespace cinderwick {

struct StampTime {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // 0 to 999,999,999
    bool operator==(const StampTime&) const = default;
};

// The change stamp of one folder, as lstat reports it.
struct Stamp {
    std::optional<StampTime> modified;  // nothing when before the Unix epoch
    std::uint64_t length = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
};

// One folder listing: names directly inside the folder, sorted byte-wise.
struct Folder {
    Stamp stamp;
    std::vector<std::string> files;
    std::vector<std::string> children;
    bool operator==(const Folder&) const = default;
};

// Folder paths in component-wise order, as the index file lists them.
using FolderMap = std::map<std::string, Folder, PathOrder>;

struct LibraryIndex {
    static constexpr std::uint32_t kVersion = 1;

    std::uint32_t version = kVersion;
    std::vector<std::string> roots;
    FolderMap folders;
    bool operator==(const LibraryIndex&) const = default;
};

struct IndexProgress {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t refreshed = 0;
    bool operator==(const IndexProgress&) const = default;
};

// An unfinished preparation; the last pending folder is visited next.
struct Preparation {
    LibraryIndex index;
    std::vector<std::string> pending;
    IndexProgress counts;
    bool operator==(const Preparation&) const = default;
};

struct SavedStatus {
    std::vector<std::string> roots;
    bool ready = false;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::optional<std::string> error;
    bool operator==(const SavedStatus&) const = default;
};

// --- Writing ---------------------------------------------------------------
// Each appends one record through `writer` (which should be compact); a
// string that is not valid UTF-8 is reported by writer.error().
void write_record(JsonWriter& writer, const Stamp& stamp);
void write_record(JsonWriter& writer, const Folder& folder);
// A folder whose name lists are already JSON arrays in the writer's form.
void write_record(JsonWriter& writer, const Stamp& stamp, std::string_view files_json, std::string_view children_json);
void write_record(JsonWriter& writer, const LibraryIndex& index);
// A LibraryIndex whose folders (path keys and Folder values, in path order)
// are written by `write_folders`.
void write_index_record(JsonWriter& writer, std::uint32_t version, const std::vector<std::string>& roots,
                        const std::function<void(JsonWriter&)>& write_folders);
void write_record(JsonWriter& writer, const IndexProgress& counts);
void write_record(JsonWriter& writer, const Preparation& preparation);
void write_record(JsonWriter& writer, const SavedStatus& status);

// --- Reading ---------------------------------------------------------------
// Each parses a whole document holding one record. The version of a
// LibraryIndex is not checked here (see load_library_index). An index is
// read through its table (stored_index.h) and then materialised.
JsonResult<LibraryIndex> parse_library_index(std::string_view text);
JsonResult<Preparation> parse_preparation(std::string_view text);
JsonResult<SavedStatus> parse_saved_status(std::string_view text);

}  // namespace cinderwick
