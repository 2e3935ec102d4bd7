// Where two shown names differ, and how a name too long for any window is
// shortened without hiding what matters. Pure text work on valid UTF-8 (the
// output of shown_text()); offsets are in bytes and fall between characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

// The bytes [from, to) of a name.
struct ChangedPart {
    std::size_t from = 0;
    std::size_t to = 0;
    bool operator==(const ChangedPart&) const = default;
};

using ChangedParts = std::vector<ChangedPart>;  // in order, apart

struct NameDifference {
    ChangedParts current;
    ChangedParts next;
};

// Where `current` and `next` differ, word by word: the words (runs of
// letters and digits; letter case aside) that are not among their longest
// common sequence of words, each run of such words with what lies between
// them. A name that differs only in letter case or in what lies between
// words differs where the characters do: after their common start and
// before their common end. Nothing when the names are equal.
NameDifference name_difference(std::string_view current, std::string_view next);

// Names up to this many characters are always shown whole (a file name
// holds at most 255 bytes); longer texts, such as a deep folder path, are
// shortened.
inline constexpr std::size_t kLongestWholeText = 320;

// `text` itself when it has at most kLongestWholeText characters. Else the
// text with the middles of its other stretches replaced by "…" until it
// fits, keeping whole: `kept` (the parts that differ from the other name),
// every episode code ("S01E04", "1x04") and the extension. `kept` is moved
// to where those parts lie in the result.
std::string shortened_text(std::string_view text, ChangedParts& kept);

}  // namespace cinderwick
