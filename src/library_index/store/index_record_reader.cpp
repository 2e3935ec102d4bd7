// Readers of the File Index records. They fill the typed records directly
// from the text; an index's folders become a table over the text first
// (stored_index.h), so its names are read where they are needed.
#include <array>
#include <map>

#include "json/json_record.h"
#include "library_index/store/index_records.h"
#include "library_index/store/stored_index.h"
#include "support/system_folders.h"

namespace cinderwick {
namespace {

constexpr std::string_view kU32 = "u32";
constexpr std::string_view kU64 = "u64";
constexpr std::string_view kPathText = "path string";

JsonResult<std::uint64_t> read_u64(JsonReader& reader) { return reader.read_unsigned(UINT64_MAX, kU64); }

// Items are appended without clearing the list, and those read before a failure stay in it;
// callers then discard the whole record.
JsonResult<void> read_texts(JsonReader& reader, std::vector<std::string>& list, std::string_view expected) {
    return reader.read_array("a sequence", [&]() -> JsonResult<void> {
        auto text = reader.read_string(expected);
        if (!text) return std::unexpected(text.error());
        list.push_back(std::move(*text));
        return {};
    });
}

JsonResult<void> read_paths(JsonReader& reader, std::vector<std::string>& paths) {
    return read_texts(reader, paths, kPathText);
}

// "modified": null, or [seconds, nanoseconds].
JsonResult<std::optional<StampTime>> read_modified(JsonReader& reader) {
    // Null has to be ruled out before read_array, which accepts nothing but a list.
    auto is_null = reader.read_null_if_present();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<StampTime>{};
    StampTime time;
    std::size_t count = 0;
    auto read = reader.read_array("a tuple of size 2", [&]() -> JsonResult<void> {
        // The count rises with each element before it is read, so it ends as the number of
        // elements met. A third element fails at once, however many would follow.
        switch (count++) {
            case 0:
                return assign(time.seconds, read_u64(reader));
            case 1: {
                auto nanoseconds = reader.read_unsigned(UINT32_MAX, kU32);
                if (!nanoseconds) return std::unexpected(nanoseconds.error());
                // The cast loses nothing, as read_unsigned was given UINT32_MAX as its bound.
                time.nanoseconds = static_cast<std::uint32_t>(*nanoseconds);
                return {};
            }
            default:
                return std::unexpected(JsonError{"invalid length 3, expected a tuple of size 2"});
        }
    });
    if (!read) return std::unexpected(read.error());
    // Too few elements can be noticed only after the list has closed: [] reports length 0 and [7]
    // reports length 1.
    if (count < 2) {
        return std::unexpected(
            reader.fix_position(JsonError{"invalid length " + std::to_string(count) + ", expected a tuple of size 2"}));
    }
    return std::optional<StampTime>(time);
}

// Collects one stamp for read_record, which hands each key to field(), calls finish() at the end
// and yields value. The other Fields classes here follow the same pattern. The position of a name
// in kNames is the number used both by the switch in field() and by the list in finish(), so the
// three must change together.
class StampFields {
public:
    static constexpr std::array<std::string_view, 4> kNames = {"modified", "length", "device", "inode"};
    static constexpr std::string_view kExpected = "struct Stamp";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        // An unknown key is no error: field() returns success without reading its value, so
        // records with extra fields still load.
        if (index == kNames.size()) return {};
        // The mark is made before the value is read, and finish() relies on these marks to tell
        // which fields were present.
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0:
                return assign(value.modified, read_modified(reader));
            case 1:
                return assign(value.length, read_u64(reader));
            case 2:
                return assign(value.device, read_u64(reader));
            default:
                return assign(value.inode, read_u64(reader));
        }
    }
    // "modified", number 0, may be missing; the stamp then keeps its default, while the other
    // three fields are required.
    JsonResult<void> finish() const { return seen_.require({1, 2, 3}); }

    Stamp value;

private:
    SeenFields<4> seen_{kNames};
};

// A name list: its span in the text, how many names it holds and whether
// each is a single path component (and, in a list of `folders`, none a
// system folder). Every name is checked as it is read.
JsonResult<void> read_names(JsonReader& reader, TextSpan& span, std::uint64_t& count, bool& single, bool folders) {
    if (auto peek = reader.begin_value(); !peek) return std::unexpected(peek.error());
    // The offset is taken once the value has begun and again after the array, so the span covers
    // the list as written, brackets included.
    const std::size_t start = reader.offset();
    count = 0;
    single = true;
    auto read = reader.read_array("a sequence", [&]() -> JsonResult<void> {
        auto name = reader.read_string("a string");
        if (!name) return std::unexpected(name.error());
        ++count;
        // One bad name, such as "a/b", turns the flag false for good, but it does not fail the
        // record; the remaining names are still read and counted. An empty list leaves the flag
        // true.
        single = single && is_single_component(*name) && !(folders && is_system_folder_name(*name));
        return {};
    });
    if (!read) return read;
    // A list ["e.mkv"] that begins at offset 120 gives the span {120, 9}. The casts need offsets
    // that fit in 32 bits, which holds for record files, as they are limited to 268'435'456 bytes.
    span = TextSpan{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(reader.offset() - start)};
    return {};
}

// Reads one folder without storing its names: both lists are decoded for checking only, then kept
// as spans to be read again from the text later.
class FolderFields {
public:
    static constexpr std::array<std::string_view, 3> kNames = {"stamp", "files", "children"};
    static constexpr std::string_view kExpected = "struct Folder";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        if (index == kNames.size()) return {};
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0:
                return assign(value.stamp, read_record<StampFields>(reader));
            case 1:
                return read_names(reader, value.files, value.file_count, single_files_, false);
            default: {
                // read_names needs somewhere to put the count, but the number of children is not
                // kept.
                std::uint64_t child_count = 0;
                return read_names(reader, value.children, child_count, single_children_, true);
            }
        }
    }
    JsonResult<void> finish() {
        // The two flags are joined here rather than in field(), since "files" and "children" may
        // come in either order.
        value.single_component_names = single_files_ && single_children_;
        return seen_.require({0, 1, 2});
    }

    StoredFolder value;

private:
    SeenFields<3> seen_{kNames};
    bool single_files_ = true;
    bool single_children_ = true;
};

// Folders in any order; a path that occurs again (component-wise) keeps its
// first spelling and takes the later listing.
JsonResult<void> read_folders(JsonReader& reader, IndexTable& table) {
    // PathOrder compares by components, so "/m/a" and "/m//a" are one key.
    std::map<std::string, StoredFolder, PathOrder> folders;
    auto read = reader.read_object(
        "a map",
        [&](std::string_view path) -> JsonResult<void> {
            auto folder = read_record<FolderFields>(reader);
            if (!folder) return std::unexpected(folder.error());
            // When the path sorts after the last one held, it must be new and belongs at the end,
            // so the hint spares the search. A text already in order takes this branch for each
            // folder.
            if (folders.empty() || PathOrder{}(folders.rbegin()->first, path)) {
                folders.emplace_hint(folders.end(), std::string(path), *folder);
            } else {
                // For an equal key insert_or_assign replaces the value and leaves the stored key
                // alone. After "/m/a" and then "/m//a", the entry is spelled "/m/a" and holds the
                // second listing.
                folders.insert_or_assign(std::string(path), *folder);
            }
            return {};
        },
        [] { return JsonResult<void>{}; });
    if (!read) return read;
    table.folders.reserve(folders.size());
    while (!folders.empty()) {
        // Keys inside a map are const, so the node is taken out to let its path be moved instead
        // of copied. Taking from the front each time leaves table.folders sorted by PathOrder and
        // without duplicates.
        auto node = folders.extract(folders.begin());
        // The path is set from the string at its final place in decoded_paths, so that the table,
        // not this local map, owns the text.
        node.mapped().path = table.decoded_paths.emplace_back(std::move(node.key()));
        table.folders.push_back(node.mapped());
    }
    return {};
}

// Builds an index table whose name lists are spans into the text, so the text is needed for as
// long as names are read from it. The version may be any 32-bit number here; nothing in this class
// compares it with a supported one.
class LibraryIndexFields {
public:
    static constexpr std::array<std::string_view, 3> kNames = {"version", "roots", "folders"};
    static constexpr std::string_view kExpected = "struct LibraryIndex";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        if (index == kNames.size()) return {};
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0: {
                auto version = reader.read_unsigned(UINT32_MAX, kU32);
                if (!version) return std::unexpected(version.error());
                value.version = static_cast<std::uint32_t>(*version);
                return {};
            }
            case 1:
                return read_paths(reader, value.roots);
            default:
                // read_folders fills the decoded paths and the folder list of the same table that
                // holds the version and roots.
                return read_folders(reader, value);
        }
    }
    JsonResult<void> finish() const { return seen_.require({0, 1, 2}); }

    IndexTable value;

private:
    SeenFields<3> seen_{kNames};
};

// All three counts are required, yet their size is not judged here; the preparation limits are
// applied on loading.
class IndexProgressFields {
public:
    static constexpr std::array<std::string_view, 3> kNames = {"files", "folders", "refreshed"};
    static constexpr std::string_view kExpected = "struct IndexProgress";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        if (index == kNames.size()) return {};
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0:
                return assign(value.files, read_u64(reader));
            case 1:
                return assign(value.folders, read_u64(reader));
            default:
                return assign(value.refreshed, read_u64(reader));
        }
    }
    JsonResult<void> finish() const { return seen_.require({0, 1, 2}); }

    IndexProgress value;

private:
    SeenFields<3> seen_{kNames};
};

// Reads an index nested inside a larger record, together with the paths still pending and the
// counts.
class PreparationFields {
public:
    static constexpr std::array<std::string_view, 3> kNames = {"index", "pending", "counts"};
    static constexpr std::string_view kExpected = "struct Preparation";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        if (index == kNames.size()) return {};
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0:
                // The same reader carries on into the nested object, so the spans in its table
                // count from the start of the whole document, not from the start of the index.
                return assign(value.index, read_record<LibraryIndexFields>(reader));
            case 1:
                return read_paths(reader, value.pending);
            default:
                return assign(value.counts, read_record<IndexProgressFields>(reader));
        }
    }
    JsonResult<void> finish() const { return seen_.require({0, 1, 2}); }

    // The index as a table over the text; see parse_preparation.
    struct Value {
        IndexTable index;
        std::vector<std::string> pending;
        IndexProgress counts;
    } value;

private:
    SeenFields<3> seen_{kNames};
};

// Holds plain values and strings, with no spans into the text.
class SavedStatusFields {
public:
    static constexpr std::array<std::string_view, 5> kNames = {"roots", "ready", "files", "folders", "error"};
    static constexpr std::string_view kExpected = "struct SavedStatus";

    JsonResult<void> field(JsonReader& reader, std::string_view key) {
        const std::size_t index = seen_.find(key);
        if (index == kNames.size()) return {};
        if (auto marked = seen_.mark(index); !marked) return marked;
        switch (index) {
            case 0:
                return read_paths(reader, value.roots);
            case 1:
                return assign(value.ready, reader.read_bool());
            case 2:
                return assign(value.files, read_u64(reader));
            case 3:
                return assign(value.folders, read_u64(reader));
            default:
                return read_error(reader);
        }
    }
    // "error", number 4, is left out of the list because a status without one is valid.
    JsonResult<void> finish() const { return seen_.require({0, 1, 2, 3}); }

    SavedStatus value;

private:
    // A null "error" counts as none.
    JsonResult<void> read_error(JsonReader& reader) {
        auto is_null = reader.read_null_if_present();
        if (!is_null) return std::unexpected(is_null.error());
        // Returning before value.error is touched leaves it empty, just as when the key is
        // missing.
        if (*is_null) return {};
        auto text = reader.read_string();
        if (!text) return std::unexpected(text.error());
        value.error = std::move(*text);
        return {};
    }

    SeenFields<5> seen_{kNames};
};

// Runs one Fields class over a complete text. The result type follows from the class's value
// member, so a new record kind needs only a new Fields class.
template <typename Fields>
JsonResult<decltype(Fields::value)> parse_document(std::string_view text) {
    JsonReader reader(text);
    auto record = read_record<Fields>(reader);
    if (!record) return std::unexpected(record.error());
    // A valid record followed by anything more than white space, such as a second object, is
    // refused as a whole.
    if (auto end = reader.end(); !end) return std::unexpected(end.error());
    return record;
}

}  // namespace

// The returned table refers into the text by offsets and does not own it; the caller must keep the
// text to look up names.
JsonResult<IndexTable> read_index_table(std::string_view text) { return parse_document<LibraryIndexFields>(text); }

JsonResult<LibraryIndex> parse_library_index(std::string_view text) {
    auto table = parse_index_table(text);
    if (!table) return std::unexpected(table.error());
    // The table knows names only as spans, so materialise_folders is given the text as well.
    // Braced initialisers run from left to right: the roots have already been moved out when the
    // folders are built, so that step must not depend on them.
    return LibraryIndex{table->version, std::move(table->roots), materialise_folders(*table, text)};
}

JsonResult<Preparation> parse_preparation(std::string_view text) {
    auto read = parse_document<PreparationFields>(text);
    if (!read) return std::unexpected(read.error());
    IndexTable& table = read->index;
    // The full text is passed, not just the part holding the index, because the spans were
    // measured from its beginning. The table is a reference into the parsed record, which stays
    // alive until the Preparation is complete.
    return Preparation{LibraryIndex{table.version, std::move(table.roots), materialise_folders(table, text)},
                       std::move(read->pending), read->counts};
}

// The status owns its strings, so the text may be released once this returns.
JsonResult<SavedStatus> parse_saved_status(std::string_view text) { return parse_document<SavedStatusFields>(text); }

}  // namespace cinderwick
