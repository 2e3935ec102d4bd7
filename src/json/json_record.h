// Helpers for decoding JSON objects into typed records with JsonReader.
//
// A record decoder is a class with:
//   static constexpr std::string_view kExpected;  // "struct Name", for type faults
//   JsonResult<void> field(JsonReader&, std::string_view key);  // each key, in document order
//   JsonResult<void> finish() const;  // after the last key: missing-field checks
//   <record type> value;
// read_record drives it over one object. Keys the decoder leaves unread are
// skipped by the reader.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_reader.h"

namespace cinderwick {

// Moves a successful read into `target`, or passes its fault on.
template <typename T>
JsonResult<void> assign(T& target, JsonResult<T> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    target = std::move(*result);
    return {};
}

// Tracks which keys of a record were seen: a repeated key is a fault as
// soon as it is reached, a missing required key after the last one.
// `names` must outlive the tracker (a static constexpr array).
template <std::size_t N>
class SeenFields {
public:
    explicit constexpr SeenFields(const std::array<std::string_view, N>& names) : names_(names) {}

    // The index of `key`, or N for keys the record does not define.
    std::size_t find(std::string_view key) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (names_[i] == key) return i;
        }
        return N;
    }
    JsonResult<void> mark(std::size_t index) {
        if (seen_[index]) return std::unexpected(duplicate_field(names_[index]));
        seen_[index] = true;
        return {};
    }
    bool seen(std::size_t index) const { return seen_[index]; }
    // The first of `required` (in the order given) that was not seen.
    JsonResult<void> require(std::initializer_list<std::size_t> required) const {
        for (std::size_t index : required) {
            if (!seen_[index]) return std::unexpected(missing_field(names_[index]));
        }
        return {};
    }

private:
    const std::array<std::string_view, N>& names_;
    std::array<bool, N> seen_{};
};

// Reads one object with the decoder `Fields` and returns its value.
template <typename Fields>
JsonResult<decltype(Fields::value)> read_record(JsonReader& reader) {
    Fields fields;
    auto done = reader.read_object(
        Fields::kExpected, [&](std::string_view key) { return fields.field(reader, key); },
        [&] { return fields.finish(); });
    if (!done) return std::unexpected(done.error());
    return std::move(fields.value);
}

// Reads an array of records, appending each to `list`.
template <typename Fields>
JsonResult<void> read_record_list(JsonReader& reader, std::vector<decltype(Fields::value)>& list) {
    return reader.read_array("a sequence", [&]() -> JsonResult<void> {
        auto item = read_record<Fields>(reader);
        if (!item) return std::unexpected(item.error());
        list.push_back(std::move(*item));
        return {};
    });
}

}  // namespace cinderwick
