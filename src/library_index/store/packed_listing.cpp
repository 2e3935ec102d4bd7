/*
 * Builds the single buffer of a PackedListing and turns it back into a Folder or a JSON record.
 * Both constructors go through pack, which lays out the end offsets and names that files() and
 * children() later slice.
 */
#include "library_index/store/packed_listing.h"

namespace cinderwick {
namespace {

template <typename Names>
void write_names(JsonWriter& writer, const Names& names) {
    writer.begin_array();
    for (const std::string_view name : names) writer.string(name);
    writer.end_array();
}

}  // namespace

PackedListing::PackedListing(const Folder& folder) : stamp(folder.stamp) { pack(folder.files, folder.children); }

PackedListing::PackedListing(const Stamp& listing_stamp, const std::vector<std::string_view>& files,
                             const std::vector<std::string_view>& children)
    : stamp(listing_stamp) {
    pack(files, children);
}

template <typename Names>
void PackedListing::pack(const Names& files, const Names& children) {
    file_count_ = static_cast<std::uint32_t>(files.size());
    name_count_ = static_cast<std::uint32_t>(files.size() + children.size());
    // For files "ab" and "c" and the subfolder "d", the offsets take 12 bytes, the whole buffer
    // 16, and the stored ends are 2, 3 and 4.
    const std::size_t ends_length = name_count_ * sizeof(std::uint32_t);
    std::size_t length = ends_length;
    for (const std::string_view name : files) length += name.size();
    for (const std::string_view name : children) length += name.size();
    // Reserving the full length before the resize keeps it to one allocation. The resize leaves
    // room for the offsets, which add fills in as each name is appended.
    packed_.reserve(length);
    packed_.resize(ends_length);
    std::size_t index = 0;
    const auto add = [&](std::string_view name) {
        packed_ += name;
        const auto end = static_cast<std::uint32_t>(packed_.size() - ends_length);
        // Copied bytewise because a char buffer promises no alignment for a 32-bit write; end_of
        // reads it back the same way.
        std::memcpy(packed_.data() + index++ * sizeof end, &end, sizeof end);
    };
    // Files must go first: files() covers the indexes below file_count_, children() the rest.
    for (const std::string_view name : files) add(name);
    for (const std::string_view name : children) add(name);
}

Folder PackedListing::unpacked() const {
    Folder folder{stamp, {}, {}};
    for (const std::string_view name : files()) folder.files.emplace_back(name);
    for (const std::string_view name : children()) folder.children.emplace_back(name);
    return folder;
}

void write_record(JsonWriter& writer, const PackedListing& listing) {
    writer.begin_object();
    writer.key("stamp");
    write_record(writer, listing.stamp);
    writer.key("files");
    write_names(writer, listing.files());
    writer.key("children");
    write_names(writer, listing.children());
    writer.end_object();
}

}  // namespace cinderwick
