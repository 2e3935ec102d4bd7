// UTF-8 checks and the lossy conversion used wherever a byte path is shown.
#pragma once

#include <string>
#include <string_view>

namespace cinderwick {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace cinderwick
