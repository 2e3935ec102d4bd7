// UTF-8 checks and the lossy conversion used wherever a byte path is shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points of `text`, which must be valid UTF-8 (is_valid_utf8).
std::vector<char32_t> decode_utf8(std::string_view text);

// Appends `code` (at most U+10FFFF) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t code);

}  // namespace cinderwick
