// The index file scan on arbitrary bytes: never a crash or a read outside
// the input; the fast scan accepts only what the general reader accepts,
// with the same table; and writing an accepted index from its table (name
// lists copied when canonical) gives exactly the writer's own rendering.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "library_index/store/stored_index.h"

namespace {

std::string render_from_table(const cinderwick::IndexTable& table, std::string_view text) {
    std::string written;
    cinderwick::JsonWriter writer(written);
    cinderwick::write_index_record(writer, table.version, table.roots, [&](cinderwick::JsonWriter& out) {
        for (const cinderwick::StoredFolder& folder : table.folders) {
            out.key(folder.path);
            cinderwick::write_stored_folder(out, table, text, folder, folder.stamp);
        }
    });
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view text(bytes);
    const auto fast = cinderwick::scan_compact_index(text);
    auto general = cinderwick::read_index_table(text);
    if (fast) {
        if (!general) __builtin_trap();
        general->canonical = true;
        if (!(*general == *fast)) __builtin_trap();
    }
    const auto table = cinderwick::parse_index_table(text);
    if (table.has_value() != general.has_value()) __builtin_trap();
    if (!table) return 0;
    const cinderwick::LibraryIndex index{table->version, table->roots, cinderwick::materialise_folders(*table, text)};
    std::string rendered;
    cinderwick::JsonWriter writer(rendered);
    cinderwick::write_record(writer, index);
    if (writer.error()) return 0;  // paths may hold escapes that decode to invalid UTF-8
    if (render_from_table(*table, text) != rendered) __builtin_trap();
    return 0;
}
