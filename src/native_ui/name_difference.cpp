#include "native_ui/name_difference.h"

#include <algorithm>
#include <vector>

#include "support/utf8.h"

namespace cinderwick {
namespace {

// The byte offset where each character of `text` starts, and its size at
// the end.
std::vector<std::size_t> character_starts(std::string_view text) {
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
            while (end < codes.size() && (codes[end] == 'E' || codes[end] == 'e') && digits_from(end + 1) > end + 1) {
                end = digits_from(end + 1);
            }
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
        length += keep[at] || run <= 2 * context + 1 ? run : 2 * context + 1;
        at = end;
    }
    return length;
}

}  // namespace

NameDifference name_difference(std::string_view current, std::string_view next) {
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
    while (suffix < a_count - prefix && suffix < b_count - prefix &&
           character(current, a, a_count - 1 - suffix) == character(next, b, b_count - 1 - suffix)) {
        ++suffix;
    }
    return {{a[prefix], a[a_count - suffix]}, {b[prefix], b[b_count - suffix]}};
}

std::string shortened_text(std::string_view text, ChangedPart& kept) {
    const std::vector<std::size_t> starts = character_starts(text);
    const std::size_t count = starts.size() - 1;
    if (count <= kLongestWholeText) return std::string(text);

    std::vector<char32_t> codes;
    codes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto decoded = decode_utf8(text.substr(starts[i], starts[i + 1] - starts[i]));
        codes.push_back(decoded.empty() ? U'\uFFFD' : decoded.front());
    }
    std::vector<bool> keep(count, false);
    for (std::size_t i = 0; i < count; ++i) keep[i] = starts[i] >= kept.from && starts[i] < kept.to;
    mark_episode_codes(codes, keep);
    if (const std::size_t dot = text.rfind('.'); dot != std::string_view::npos && text.size() - dot <= 8) {
        for (std::size_t i = 0; i < count; ++i) keep[i] = keep[i] || starts[i] >= dot;
    }

    std::size_t context = 40;
    while (context > 4 && shortened_length(keep, context) > kLongestWholeText) --context;

    std::string shown;
    ChangedPart moved{0, 0};
    for (std::size_t at = 0; at < count;) {
        std::size_t end = at;
        while (end < count && keep[end] == keep[at]) ++end;
        const auto append = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                if (starts[i] == kept.from) moved.from = shown.size();
                shown.append(text.substr(starts[i], starts[i + 1] - starts[i]));
                if (starts[i + 1] == kept.to) moved.to = shown.size();
            }
        };
        if (keep[at] || end - at <= 2 * context + 1) {
            append(at, end);
        } else {
            append(at, at + context);
            shown += "\u2026";
            append(end - context, end);
        }
        at = end;
    }
    if (kept.from == kept.to) moved.to = moved.from;
    kept = moved;
    return shown;
}

}  // namespace cinderwick
