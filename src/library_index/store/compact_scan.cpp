/*
 * Turns the text of a stored index into an IndexTable in one forward pass over a single cursor,
 * at_. The scan reads the header, then one member after another until no comma follows, then the
 * ending, all built from the small readers at the bottom. Paths and name lists are kept as views
 * and spans into the text, so the text must stay in place while the table is used. A failed step
 * can leave the cursor and its outputs half advanced, so a failure ends the whole scan.
 */
#include "library_index/store/compact_scan.h"

#include "library_index/store/scan_observer.h"
#include "support/byte_path.h"
#include "support/system_folders.h"
#include "support/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cinderwick {
namespace {

// What the fast scan learns about one string on its way to the closing
// quote.
struct PlainString {
    std::size_t end = 0;  // the closing quote
    // Both flags cover only the bytes before the closing quote; they let string and names skip
    // costlier checks.
    bool ascii = true;
    bool slash = false;
};

// Scans a string from `at` (just after its opening quote) to its closing
// quote. Nothing when it holds an escape or a control character or has no
// end: the general reader decides about those. With SSE2 (every x86-64)
// sixteen bytes are looked at in one step; elsewhere one byte at a time.
std::optional<PlainString> scan_plain_string(std::string_view text, std::size_t at) {
    PlainString found;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i last_control = _mm_set1_epi8(0x1f);
    // The bytes of the whole blocks before the stop, folded together: their
    // high bits tell of non-ASCII bytes, and the slash comparisons of slashes.
    __m128i folded = _mm_setzero_si128();
    __m128i slashes = _mm_setzero_si128();
    // Needs at <= text.size(), or the unsigned subtraction would wrap; string calls this only
    // after consuming a quote, which ensures it. A block is loaded only while 16 bytes remain, so
    // no load reads past the text.
    for (; text.size() - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        // The unsigned minimum equals the byte itself only for 0x00 to 0x1f: 0x0a stays 0x0a and
        // matches, while 0xc3 becomes 0x1f and does not. A signed comparison would take bytes from
        // 0x80 up for control characters.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (stops == 0) {
            folded = _mm_or_si128(folded, bytes);
            slashes = _mm_or_si128(slashes, _mm_cmpeq_epi8(bytes, slash));
            continue;
        }
        // Selects the bytes in front of the first stop: a stop at position 5 gives 31, bits 0 to
        // 4. Without the mask, text after the closing quote would alter the flags.
        const unsigned before = (1u << __builtin_ctz(stops)) - 1;
        found.ascii = (static_cast<unsigned>(_mm_movemask_epi8(folded)) == 0) &&
                      (static_cast<unsigned>(_mm_movemask_epi8(bytes)) & before) == 0;
        found.slash = _mm_movemask_epi8(slashes) != 0 ||
                      (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, slash))) & before) != 0;
        at += static_cast<std::size_t>(__builtin_ctz(stops));
        if (text[at] != '"') return std::nullopt;
        found.end = at;
        return found;
    }
    // Fewer than 16 bytes are left; the loop below goes on from these flags.
    found.ascii = _mm_movemask_epi8(folded) == 0;
    found.slash = _mm_movemask_epi8(slashes) != 0;
#endif
    for (; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"') {
            found.end = at;
            return found;
        }
        if (c == '\\' || c < 0x20) return std::nullopt;
        found.ascii = found.ascii && c < 0x80;
        found.slash = found.slash || c == '/';
    }
    return std::nullopt;
}

}  // namespace

std::optional<IndexTable> CompactScan::index(ScanObserver* early) {
    IndexTable table;
    table.canonical = true;
    // The check reads the records; it stops before they are gone.
    const auto give_up = [&]() -> std::optional<IndexTable> {
        if (early != nullptr) early->abandon();
        return std::nullopt;
    };
    if (!header(table)) return give_up();
    // An observer is given the address of the records, so the table must not grow under it:
    // kSmallestMember bounds how many members fit, and 880 bytes of text reserve 11 places.
    // Without an observer a move does no harm, and the looser guess will do.
    table.folders.reserve(early != nullptr ? text_.size() / kSmallestMember + 1 : text_.size() / kBytesPerFolder);
    table.members.reserve(table.folders.capacity());
    if (early != nullptr) {
        early->start(table.folders.data(), table.folders.capacity(), text_.size() / kBytesPerFolder);
    }
    if (!byte('}')) {
        do {
            const std::size_t start = at_;
            StoredFolder record;
            const auto previous =
                table.folders.empty() ? std::nullopt : std::optional<std::string_view>(table.folders.back().path);
            if (!member(record, previous)) return give_up();
            if (early != nullptr && table.folders.size() == table.folders.capacity()) early->abandon();
            table.folders.push_back(record);
            // The span runs from the path's opening quote to the member's closing brace. The comma
            // lies outside it, in the gap before the next span.
            table.members.push_back(
                TextSpan{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(at_ - start)});
            if (early != nullptr) {
                early->scanned(table.folders.back(), text_.substr(record.children.offset, record.children.length));
            }
        } while (byte(','));
        if (!byte('}')) return give_up();
    }
    if (!ending()) return give_up();
    return table;
}

bool CompactScan::header(IndexTable& table) {
    skip_whitespace();
    std::uint64_t version = 0;
    if (!literal("{\"version\":") || !number(UINT32_MAX, version) || !literal(",\"roots\":[")) return false;
    table.version = static_cast<std::uint32_t>(version);
    if (!byte(']')) {
        do {
            std::string_view root;
            if (!string(root)) return false;
            table.roots.emplace_back(root);
        } while (byte(','));
        if (!byte(']')) return false;
    }
    return literal(",\"folders\":{");
}

bool CompactScan::member(StoredFolder& record, std::optional<std::string_view> previous) {
    // names adds to file_count instead of setting it, so the record has to start from zero.
    record = StoredFolder{};
    std::string_view path;
    if (!string(path)) return false;
    if (previous && compare_paths(*previous, path) >= 0) return false;
    record.path = path;
    if (!literal(":{\"stamp\":{\"modified\":")) return false;
    // A mismatch leaves the cursor where it was, so the same bytes can then be tried as
    // [seconds,nanoseconds].
    if (!literal("null")) {
        StampTime time;
        std::uint64_t nanoseconds = 0;
        if (!byte('[') || !number(UINT64_MAX, time.seconds) || !byte(',') || !number(UINT32_MAX, nanoseconds) ||
            !byte(']')) {
            return false;
        }
        time.nanoseconds = static_cast<std::uint32_t>(nanoseconds);
        record.stamp.modified = time;
    }
    bool single_files = false, single_children = false;
    std::uint64_t child_count = 0;
    if (!literal(",\"length\":") || !number(UINT64_MAX, record.stamp.length) || !literal(",\"device\":") ||
        !number(UINT64_MAX, record.stamp.device) || !literal(",\"inode\":") ||
        !number(UINT64_MAX, record.stamp.inode) || !literal("},\"files\":") ||
        !names(record.files, record.file_count, single_files, false) || !literal(",\"children\":") ||
        !names(record.children, child_count, single_children, true) || !byte('}')) {
        return false;
    }
    record.single_component_names = single_files && single_children;
    return true;
}

bool CompactScan::ending() {
    if (!byte('}')) return false;
    skip_whitespace();
    return at_ == text_.size();
}

// The span keeps both brackets: ["a","b"] gives a length of 9 and adds 2 to count, and [] gives a
// length of 2. A name that is no ordinary component only clears single; the scan goes on.
bool CompactScan::names(TextSpan& span, std::uint64_t& count, bool& single, bool folders) {
    const std::size_t start = at_;
    if (!byte('[')) return false;
    single = true;
    if (!byte(']')) {
        do {
            std::string_view name;
            bool slash = false;
            if (!string(name, &slash)) return false;
            ++count;
            // Without a slash, a name can fail to be one component only by being empty, "." or
            // "..", so the full check is left to names with one.
            if (slash) {
                single = single && is_single_component(name);
            } else {
                single = single && !name.empty() && name != "." && name != "..";
            }
            single = single && !(folders && is_system_folder_name(name));
        } while (byte(','));
        if (!byte(']')) return false;
    }
    span = TextSpan{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(at_ - start)};
    return true;
}

bool CompactScan::string(std::string_view& content, bool* slash) {
    if (!byte('"')) return false;
    const auto found = scan_plain_string(text_, at_);
    if (!found) return false;
    content = text_.substr(at_, found->end - at_);
    // ASCII is valid UTF-8 already, so only strings with a high byte pay for this check.
    if (!found->ascii && !is_valid_utf8(content)) return false;
    if (slash != nullptr) *slash = found->slash;
    at_ = found->end + 1;
    return true;
}

bool CompactScan::number(std::uint64_t max, std::uint64_t& value) {
    // Locals, so that the digits are summed in registers rather than
    // through the members and `value`.
    const std::size_t start = at_;
    const std::size_t size = text_.size();
    const char* const text = text_.data();
    std::size_t at = start;
    while (at < size && text[at] >= '0' && text[at] <= '9') ++at;
    const std::size_t digits = at - start;
    // Up to 19 digits fit in 64 bits; a 20th may overflow.
    constexpr std::size_t kDigitsThatFit = 19;
    std::uint64_t sum = 0;
    for (std::size_t digit = start; digit < at; ++digit) {
        const auto next = static_cast<std::uint64_t>(text[digit] - '0');
        // 18446744073709551615 passes both overflow checks, while the same digits ending in 6
        // overflow in the addition.
        if (digit - start < kDigitsThatFit) {
            sum = sum * 10 + next;
        } else if (__builtin_mul_overflow(sum, 10, &sum) || __builtin_add_overflow(sum, next, &sum)) {
            return false;
        }
    }
    at_ = at;
    value = sum;
    // Refuses an empty run of digits and leading zeros: 0 passes, 007 does not.
    return digits != 0 && (digits == 1 || text[start] != '0') && sum <= max;
}

bool CompactScan::byte(char expected) {
    // A mismatch moves nothing, so callers use this as a question too: a comma continues a list,
    // and an immediate closing bracket means an empty one.
    if (at_ < text_.size() && text_[at_] == expected) {
        ++at_;
        return true;
    }
    return false;
}

void CompactScan::skip_whitespace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) {
        ++at_;
    }
}

}  // namespace cinderwick
