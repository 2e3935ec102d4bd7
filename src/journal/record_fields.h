// The fields of the engine's line records (rename journals, metadata
// records): paths as bytes with every byte outside "!".."~" and every "%"
// written as "%XX" (upper-case hex), numbers in decimal, fields split at
// single spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

// Appends `path` to `out`, encoded.
void append_encoded(std::string& out, std::string_view path);

// The bytes of an encoded `field`, or nothing when it is not one.
std::optional<std::string> decode_field(std::string_view field);

// The decimal number `field`, or nothing.
std::optional<std::uint64_t> number_field(std::string_view field);

// `line` split at single spaces into exactly `count` fields, or nothing.
std::optional<std::vector<std::string_view>> split_fields(std::string_view line, std::size_t count);

// `bytes` as its complete lines (without their line feeds); `fragment`
// tells whether bytes after the last line feed were left over.
std::vector<std::string_view> complete_lines(std::string_view bytes, bool& fragment);

}  // namespace cinderwick
