// The full Unicode lower-case mapping of a text, as Unicode's default case
// conversion defines it: multi-character mappings included (U+0130 becomes
// "i" + U+0307) and capital sigma written as final sigma at the end of a
// word; no language-specific rules.
#pragma once

#include <string>
#include <string_view>

namespace cinderwick {

// `text` must be valid UTF-8 (convert with lossy_utf8 first); ASCII runs
// cost one table-free pass.
std::string lowercase_full(std::string_view text);

}  // namespace cinderwick
