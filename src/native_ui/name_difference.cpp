/*
 * Compares two names and shortens long texts around the places that matter. The comparison splits
 * both names into words, aligns them through a table of longest common sequences and turns the
 * unmatched words into byte ranges, falling back to single characters when no word differs.
 * Shortening takes such ranges, marks them with episode codes and the extension in one flag per
 * character, picks how much context to leave around gaps, and rewrites the ranges to fit the
 * shortened text. Characters are counted by index but ranges are in bytes, with a table of
 * character starts linking the two.
 */
#include "native_ui/name_difference.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "support/utf8.h"

namespace cinderwick {
namespace {

// The byte offset where each character of `text` starts, and its size at
// the end.
std::vector<std::size_t> character_starts(std::string_view text) {
    // Bytes of the form 10xxxxxx continue a character and start none, so "é!" gives 0, 2, 3. The
    // closing entry lets starts[i + 1] end the last character too; an empty text gives just 0.
    std::vector<std::size_t> starts;
    starts.reserve(text.size() + 1);
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) starts.push_back(at);
    }
    starts.push_back(text.size());
    return starts;
}

bool is_digit(char32_t code) { return code >= '0' && code <= '9'; }

// Marks the characters of every episode code in `codes`: "S01E04" (also
// "s1e4", "S01E04E05") and "1x04".
void mark_episode_codes(const std::vector<char32_t>& codes, std::vector<bool>& keep) {
    const auto digits_from = [&codes](std::size_t at) {
        // Returns the index after the digits that begin at `at`, or `at` itself when there are
        // none, which the callers below use as the test for a missing number.
        std::size_t end = at;
        while (end < codes.size() && is_digit(codes[end])) ++end;
        return end;
    };
    for (std::size_t at = 0; at < codes.size(); ++at) {
        const char32_t letter = codes[at];
        std::size_t end = at;
        if (letter == 'S' || letter == 's') {
            const std::size_t season_end = digits_from(at + 1);
            if (season_end == at + 1) continue;
            end = season_end;
            // Takes as many episode numbers as follow: in "S01E04E05" the end moves from 3 to 6 to
            // 9. An E without a digit after it ends the code.
            while (end < codes.size() && (codes[end] == 'E' || codes[end] == 'e') && digits_from(end + 1) > end + 1) {
                end = digits_from(end + 1);
            }
            // A season alone, such as "S01", is no episode code.
            if (end == season_end) continue;
        } else if (is_digit(letter) && (at == 0 || !is_digit(codes[at - 1]))) {
            const std::size_t season_end = digits_from(at);
            if (season_end >= codes.size() || (codes[season_end] != 'x' && codes[season_end] != 'X')) continue;
            end = digits_from(season_end + 1);
            if (end == season_end + 1) continue;
        } else {
            continue;
        }
        std::fill(keep.begin() + static_cast<std::ptrdiff_t>(at), keep.begin() + static_cast<std::ptrdiff_t>(end),
                  true);
        // The loop's own step then continues at `end`, right after the code.
        at = end - 1;
    }
}

// The number of characters `keep` leaves, with each other stretch longer
// than 2 * context + 1 shortened to its `context` first and last
// characters around an ellipsis.
std::size_t shortened_length(const std::vector<bool>& keep, std::size_t context) {
    std::size_t length = 0;
    for (std::size_t at = 0; at < keep.size();) {
        std::size_t end = at;
        while (end < keep.size() && keep[end] == keep[at]) ++end;
        const std::size_t run = end - at;
        // With a context of 40, a stretch of 100 counts as 40 + 1 + 40 = 81, while one of 81 stays
        // whole because an ellipsis would save nothing. The limit must match the one used when the
        // text is built in shortened_text().
        length += keep[at] || run <= 2 * context + 1 ? run : 2 * context + 1;
        at = end;
    }
    return length;
}

// A word of a name: bytes [from, to).
struct Word {
    std::size_t from;
    std::size_t to;
};

// Letters and digits; every character beyond ASCII counts as a letter.
bool is_word_byte(char byte) {
    const auto code = static_cast<unsigned char>(byte);
    // Setting bit 0x20 folds ASCII capitals onto small letters. Counting all bytes from 0x80 up as
    // letters keeps a multi-byte character from being split between words.
    return code >= 0x80 || (code >= '0' && code <= '9') || ((code | 0x20) >= 'a' && (code | 0x20) <= 'z');
}

std::vector<Word> words_of(std::string_view name) {
    std::vector<Word> words;
    for (std::size_t at = 0; at < name.size();) {
        if (!is_word_byte(name[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < name.size() && is_word_byte(name[end])) ++end;
        words.push_back({at, end});
        at = end;
    }
    return words;
}

bool same_word(std::string_view a_name, const Word& a, std::string_view b_name, const Word& b) {
    if (a.to - a.from != b.to - b.from) return false;
    for (std::size_t i = 0; i < a.to - a.from; ++i) {
        const auto x = static_cast<unsigned char>(a_name[a.from + i]);
        const auto y = static_cast<unsigned char>(b_name[b.from + i]);
        // Only ASCII letters match across case; bytes beyond ASCII must be identical, so "É" and
        // "é" make different words.
        if (x != y && (x >= 0x80 || y >= 0x80 || (x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z')) {
            return false;
        }
    }
    return true;
}

// The words not kept, a run of them as one part with what lies between.
ChangedParts runs_of_changed(const std::vector<Word>& words, const std::vector<bool>& kept) {
    ChangedParts parts;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (kept[i]) continue;
        // Extending the last part also takes in the separators: with only "A" kept in "A B C", the
        // words at [2, 3) and [4, 5) become the one part [2, 5).
        if (!parts.empty() && i > 0 && !kept[i - 1]) {
            parts.back().to = words[i].to;
        } else {
            parts.push_back({words[i].from, words[i].to});
        }
    }
    return parts;
}

struct ChangedPair {
    ChangedPart current;
    ChangedPart next;
};

// What lies between the names' common start and common end, in characters.
ChangedPair changed_characters(std::string_view current, std::string_view next) {
    const std::vector<std::size_t> a = character_starts(current);
    const std::vector<std::size_t> b = character_starts(next);
    const std::size_t a_count = a.size() - 1;
    const std::size_t b_count = b.size() - 1;
    const auto character = [](std::string_view text, const std::vector<std::size_t>& starts, std::size_t i) {
        return text.substr(starts[i], starts[i + 1] - starts[i]);
    };
    std::size_t prefix = 0;
    while (prefix < a_count && prefix < b_count && character(current, a, prefix) == character(next, b, prefix)) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // Stopping at the prefix keeps the two ends from sharing characters. For "a b" and "a  b" the
    // prefix is 2 and the suffix 1, which leaves [2, 2) and [2, 3).
    while (suffix < a_count - prefix && suffix < b_count - prefix &&
           character(current, a, a_count - 1 - suffix) == character(next, b, b_count - 1 - suffix)) {
        ++suffix;
    }
    return {{a[prefix], a[a_count - suffix]}, {b[prefix], b[b_count - suffix]}};
}

}  // namespace

NameDifference name_difference(std::string_view current, std::string_view next) {
    const std::vector<Word> a = words_of(current);
    const std::vector<Word> b = words_of(next);
    // The longest common sequence of words, from the end: common[i][j]
    // for the words from a[i] and b[j] on.
    std::vector<std::vector<std::size_t>> common(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    // Going backwards means the cells for i + 1 and j + 1 are filled before they are read; the
    // extra row and column of zeros stand for no words left.
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            common[i][j] = same_word(current, a[i], next, b[j]) ? common[i + 1][j + 1] + 1
                                                                : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    std::vector<bool> a_kept(a.size(), false);
    std::vector<bool> b_kept(b.size(), false);
    // Walks the table forwards, dropping the word whose loss keeps the longer sequence. For "Old
    // Show" and "Show New", skipping "Old" leaves 1 common word and skipping "Show" leaves 0, so
    // "Old" goes and "Show" is matched. Words left over when either name ends stay marked as
    // changed.
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (same_word(current, a[i], next, b[j])) {
            a_kept[i++] = true;
            b_kept[j++] = true;
        } else if (common[i + 1][j] >= common[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    NameDifference difference{runs_of_changed(a, a_kept), runs_of_changed(b, b_kept)};
    if (difference.current.empty() && difference.next.empty() && current != next) {
        const ChangedPair characters = changed_characters(current, next);
        // Where one name merely has extra characters, the other's range is empty and is left out.
        if (characters.current.from < characters.current.to) difference.current.push_back(characters.current);
        if (characters.next.from < characters.next.to) difference.next.push_back(characters.next);
    }
    return difference;
}

std::string shortened_text(std::string_view text, ChangedParts& kept) {
    const std::vector<std::size_t> starts = character_starts(text);
    const std::size_t count = starts.size() - 1;
    // The text is unchanged here, so the offsets in `kept` still hold.
    if (count <= kLongestWholeText) return std::string(text);

    std::vector<char32_t> codes;
    codes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto decoded = decode_utf8(text.substr(starts[i], starts[i + 1] - starts[i]));
        // One code must be stored per character, or the indexes of `codes`, `starts` and `keep`
        // would no longer agree.
        codes.push_back(decoded.empty() ? U'\uFFFD' : decoded.front());
    }
    std::vector<bool> keep(count, false);
    for (const ChangedPart& part : kept) {
        for (std::size_t i = 0; i < count; ++i) keep[i] = keep[i] || (starts[i] >= part.from && starts[i] < part.to);
    }
    mark_episode_codes(codes, keep);
    // The last dot counts as starting an extension only with at most seven bytes after it.
    if (const std::size_t dot = text.rfind('.'); dot != std::string_view::npos && text.size() - dot <= 8) {
        for (std::size_t i = 0; i < count; ++i) keep[i] = keep[i] || starts[i] >= dot;
    }

    // Uses the widest context that fits. Five stretches of 100 with 20 kept characters give 325 at
    // 30 and 315 at 29, so 29 is taken. The search ends at 4 even when the kept characters alone
    // exceed the limit.
    std::size_t context = 40;
    while (context > 4 && shortened_length(keep, context) > kLongestWholeText) --context;

    std::string shown;
    // New offsets go into a copy because `kept` must hold the old ones for comparison until the
    // whole text is built.
    ChangedParts moved = kept;
    for (std::size_t at = 0; at < count;) {
        std::size_t end = at;
        while (end < count && keep[end] == keep[at]) ++end;
        const auto append = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                // A part's start is noted before its first character is added and its end after
                // its last, so the size of `shown` accounts for every ellipsis inserted earlier.
                for (std::size_t part = 0; part < kept.size(); ++part) {
                    if (starts[i] == kept[part].from) moved[part].from = shown.size();
                }
                shown.append(text.substr(starts[i], starts[i + 1] - starts[i]));
                for (std::size_t part = 0; part < kept.size(); ++part) {
                    if (starts[i + 1] == kept[part].to) moved[part].to = shown.size();
                }
            }
        };
        if (keep[at] || end - at <= 2 * context + 1) {
            append(at, end);
        } else {
            // The stretch is longer than 2 * context + 1, so its head and tail cannot overlap.
            append(at, at + context);
            shown += "\u2026";
            append(end - context, end);
        }
        at = end;
    }
    kept = std::move(moved);
    return shown;
}

}  // namespace cinderwick
