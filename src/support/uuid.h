// Random identifiers: version-4 UUIDs in lower-case hyphenated form.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace cinderwick {

// 16 bytes from getentropy with the version nibble 4 and variant bits 10,
// written as 8-4-4-4-12 lower-case hexadecimal digits (36 characters).
// Fails with the system's error text when the random source fails; callers
// must then write nothing.
[[nodiscard]] std::expected<std::string, std::string> random_uuid();

// True when `text` has random_uuid()'s form: 8-4-4-4-12 lower-case
// hexadecimal digits.
bool is_uuid_text(std::string_view text);

}  // namespace cinderwick
