// Where two shown names differ, and how a name too long for any window is
// shortened without hiding what matters. Pure text work on valid UTF-8 (the
// output of shown_text()); offsets are in bytes and fall between characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cinderwick {

// The bytes [from, to) of a name that are not shared with the other name:
// what is left after their longest common start and, of the rest, their
// longest common end. Both empty (from == to) when the names are equal.
struct ChangedPart {
    std::size_t from = 0;
    std::size_t to = 0;
    bool operator==(const ChangedPart&) const = default;
};

struct NameDifference {
    ChangedPart current;
    ChangedPart next;
};

NameDifference name_difference(std::string_view current, std::string_view next);

// Names up to this many characters are always shown whole (a file name
// holds at most 255 bytes); longer texts, such as a deep folder path, are
// shortened.
inline constexpr std::size_t kLongestWholeText = 320;

// `text` itself when it has at most kLongestWholeText characters. Else the
// text with the middles of its other stretches replaced by "…" until it
// fits, keeping whole: `kept` (the part that differs from the other name),
// every episode code ("S01E04", "1x04") and the extension. `kept` is moved
// to where that part lies in the result.
std::string shortened_text(std::string_view text, ChangedPart& kept);

}  // namespace cinderwick
