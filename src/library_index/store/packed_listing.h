// One folder listing held packed: all its names in one buffer after their
// end offsets, the files first and then the subfolders, instead of one
// string each. A walk holds every folder it reads this way until the index
// is written, so its memory stays close to the size of the index file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_writer.h"
#include "library_index/store/index_records.h"

namespace cinderwick {

class PackedListing {
public:
    PackedListing() = default;
    // The names of `folder` in their order, with its stamp.
    explicit PackedListing(const Folder& folder);
    // The same from names held elsewhere.
    PackedListing(const Stamp& stamp, const std::vector<std::string_view>& files,
                  const std::vector<std::string_view>& children);

    Stamp stamp;

    // The names as ranges of string_view, in the order they were given
    // (byte-wise sorted for a listing read from disk). Each view lives as
    // long as this listing is neither changed nor destroyed.
    auto files() const;
    auto children() const;

    // The listing with every name a string.
    Folder unpacked() const;

    bool operator==(const PackedListing&) const = default;

private:
    // Where the name `index` ends, counted from the first name's start.
    std::size_t end_of(std::size_t index) const {
        std::uint32_t end = 0;
        std::memcpy(&end, packed_.data() + index * sizeof end, sizeof end);
        return end;
    }
    std::string_view name(std::size_t index) const {
        const std::size_t start = index == 0 ? 0 : end_of(index - 1);
        return std::string_view(packed_).substr(name_count_ * sizeof(std::uint32_t) + start, end_of(index) - start);
    }
    auto names(std::size_t first, std::size_t last) const;
    template <typename Names>
    void pack(const Names& files, const Names& children);

    // One allocation for the whole listing: each name's end (end_of) as 4
    // bytes in this machine's order, then the names one after another.
    std::string packed_;
    std::uint32_t file_count_ = 0;
    std::uint32_t name_count_ = 0;
};

inline auto PackedListing::names(std::size_t first, std::size_t last) const {
    return std::views::iota(first, last) | std::views::transform([this](std::size_t index) { return name(index); });
}
inline auto PackedListing::files() const { return names(0, file_count_); }
inline auto PackedListing::children() const { return names(file_count_, name_count_); }

// Writes the folder record exactly as write_record writes the unpacked one.
void write_record(JsonWriter& writer, const PackedListing& listing);

}  // namespace cinderwick
