/*
 * Loads an index file into a table whose records point into the file's text by spans, and turns
 * those spans back into names, folders or JSON. The compact scan is tried first and the general
 * JSON reader takes what it refuses. Spans mean something only with the text they came from, so
 * table and text are passed together and StoredIndex keeps both.
 */
#include "library_index/store/stored_index.h"

#include <algorithm>

#include "library_index/store/compact_scan.h"
#include "library_index/store/index_files.h"
#include "library_index/store/scan_observer.h"
#include "support/byte_path.h"

namespace cinderwick {

// Without a slash the name can be judged directly. With one, the split into components decides:
// "a/b" has two and is refused.
bool is_single_component(std::string_view name) {
    if (name.find('/') == std::string_view::npos) return !name.empty() && name != "." && name != "..";
    const PathComponents components = path_components(name);
    return !components.absolute && components.names.size() == 1 && components.names[0] != "." &&
           components.names[0] != "..";
}

std::optional<IndexTable> scan_compact_index(std::string_view text, ScanObserver* early) {
    if (text.size() > kIndexFileLimit) return std::nullopt;  // spans are 32-bit
    return CompactScan(text).index(early);
}

JsonResult<IndexTable> parse_index_table(std::string_view text, ScanObserver* early) {
    if (auto table = scan_compact_index(text, early)) return std::move(*table);
    // The general reader isn't given the watcher, so after this fallback the watcher hears only
    // the final hold or abandon from load_stored_index.
    return read_index_table(text);
}

std::vector<std::string> stored_names(const IndexTable& table, std::string_view text, TextSpan names) {
    std::vector<std::string> list;
    if (table.canonical) {
        visit_stored_names(table, text, names, [&](std::string_view name) { list.emplace_back(name); });
        return list;
    }
    // Read once already, so it cannot fail now.
    JsonReader reader = JsonReader::over_validated(text.substr(names.offset, names.length));
    (void)reader.read_array("a sequence", [&]() -> JsonResult<void> {
        auto name = reader.read_string();
        if (!name) return std::unexpected(name.error());
        list.push_back(std::move(*name));
        return {};
    });
    return list;
}

// The stamp is passed separately from the record, so an unchanged list of names can be paired with
// a newer stamp.
Folder stored_listing(const IndexTable& table, std::string_view text, const StoredFolder& folder, const Stamp& stamp) {
    return Folder{stamp, stored_names(table, text, folder.files), stored_names(table, text, folder.children)};
}

FolderMap materialise_folders(const IndexTable& table, std::string_view text) {
    FolderMap folders;
    for (const StoredFolder& folder : table.folders) {
        // The records come in path order, so the end is the right hint and each insertion avoids a
        // search.
        folders.emplace_hint(folders.end(), folder.path, stored_listing(table, text, folder, folder.stamp));
    }
    return folders;
}

void write_stored_folder(JsonWriter& writer, const IndexTable& table, std::string_view text, const StoredFolder& folder,
                         const Stamp& stamp) {
    // Lists in a table that isn't canonical are decoded and written afresh; canonical ones are
    // copied as raw text without decoding a name.
    if (!table.canonical) {
        write_record(writer, stored_listing(table, text, folder, stamp));
        return;
    }
    write_record(writer, stamp, text.substr(folder.files.offset, folder.files.length),
                 text.substr(folder.children.offset, folder.children.length));
}

const StoredFolder* StoredIndex::find(std::string_view path) const {
    // Relies on the records being sorted by compare_paths. The search stops at the first path not
    // below the wanted one: looking for "/b" among "/a" and "/c" lands on "/c", hence the equality
    // check after it.
    const auto found = std::lower_bound(
        table.folders.begin(), table.folders.end(), path,
        [](const StoredFolder& folder, std::string_view wanted) { return compare_paths(folder.path, wanted) < 0; });
    if (found == table.folders.end() || !paths_equal(found->path, path)) return nullptr;
    return &*found;
}

std::shared_ptr<const StoredIndex> load_stored_index(const std::string& index_path, ScanObserver* early) {
    auto bytes = RecordBytes::load(index_path);
    // No scan has started yet, so the watcher has nothing to abandon.
    if (!bytes) return nullptr;
    auto table = parse_index_table(bytes->text(), early);
    if (!table || table->version != LibraryIndex::kVersion) {
        if (early != nullptr) early->abandon();  // before the records it reads are gone
        return nullptr;
    }
    // The table is parsed before the bytes move into the index. The null source goes with a full
    // load, whose text is held whole in memory; a lean index has a source that keeps the file
    // open.
    auto index = std::make_shared<const StoredIndex>(StoredIndex{std::move(*bytes), std::move(*table), nullptr});
    // Sharing ownership lets the watcher go on reading the records even after the caller drops the
    // index.
    if (early != nullptr) early->hold(index);
    return index;
}

}  // namespace cinderwick
