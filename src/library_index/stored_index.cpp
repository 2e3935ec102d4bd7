#include "library_index/stored_index.h"

#include <algorithm>

#include "library_index/index_files.h"
#include "support/byte_path.h"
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
    for (; text.size() - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
        const unsigned before = stops == 0 ? 0xffffu : (1u << __builtin_ctz(stops)) - 1;
        found.ascii = found.ascii && (static_cast<unsigned>(_mm_movemask_epi8(bytes)) & before) == 0;
        found.slash = found.slash || (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, slash))) & before);
        if (stops != 0) {
            at += static_cast<std::size_t>(__builtin_ctz(stops));
            if (text[at] != '"') return std::nullopt;
            found.end = at;
            return found;
        }
    }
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

// The fast scan over the writer's compact form. Every method consumes what
// it recognises and returns false at the first byte that differs from that
// form; the scan then gives up as a whole.
class CompactScan {
public:
    // A guess that keeps the table from growing and moving while it is
    // filled: a folder record with a few names takes a few hundred bytes,
    // one with a season's episodes about a kilobyte. The part of the
    // reservation left unused is never touched, so it costs address space
    // rather than memory.
    static constexpr std::size_t kBytesPerFolder = 256;

    explicit CompactScan(std::string_view text) : text_(text) {}

    std::optional<IndexTable> index() {
        IndexTable table;
        table.canonical = true;
        skip_whitespace();
        std::uint64_t version = 0;
        if (!literal("{\"version\":") || !number(UINT32_MAX, version) || !literal(",\"roots\":[")) return {};
        table.version = static_cast<std::uint32_t>(version);
        if (!byte(']')) {
            do {
                std::string_view root;
                if (!string(root)) return {};
                table.roots.emplace_back(root);
            } while (byte(','));
            if (!byte(']')) return {};
        }
        if (!literal(",\"folders\":{")) return {};
        table.folders.reserve(text_.size() / kBytesPerFolder);
        table.members.reserve(table.folders.capacity());
        if (!byte('}')) {
            do {
                const std::size_t start = at_;
                if (!folder(table.folders)) return {};
                table.members.push_back(
                    TextSpan{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(at_ - start)});
            } while (byte(','));
            if (!byte('}')) return {};
        }
        if (!byte('}')) return {};
        skip_whitespace();
        if (at_ != text_.size()) return {};
        return table;
    }

private:
    // "path":{"stamp":{...},"files":[...],"children":[...]}, the paths in
    // strictly ascending order (the general reader settles repeats).
    bool folder(std::vector<StoredFolder>& folders) {
        StoredFolder record;
        std::string_view path;
        if (!string(path)) return false;
        if (!folders.empty() && compare_paths(folders.back().path, path) >= 0) return false;
        record.path = path;
        if (!literal(":{\"stamp\":{\"modified\":")) return false;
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
            !names(record.files, record.file_count, single_files) || !literal(",\"children\":") ||
            !names(record.children, child_count, single_children) || !byte('}')) {
            return false;
        }
        record.single_component_names = single_files && single_children;
        folders.push_back(record);
        return true;
    }

    // ["name",...]: the span, the count, and whether every name is a
    // single path component.
    bool names(TextSpan& span, std::uint64_t& count, bool& single) {
        const std::size_t start = at_;
        if (!byte('[')) return false;
        single = true;
        if (!byte(']')) {
            do {
                std::string_view name;
                bool slash = false;
                if (!string(name, &slash)) return false;
                ++count;
                if (slash) {
                    single = single && is_single_component(name);
                } else {
                    single = single && !name.empty() && name != "." && name != "..";
                }
            } while (byte(','));
            if (!byte(']')) return false;
        }
        span = TextSpan{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(at_ - start)};
        return true;
    }

    // A string without escapes, valid UTF-8; the view holds its content.
    bool string(std::string_view& content, bool* slash = nullptr) {
        if (!byte('"')) return false;
        const auto found = scan_plain_string(text_, at_);
        if (!found) return false;
        content = text_.substr(at_, found->end - at_);
        if (!found->ascii && !is_valid_utf8(content)) return false;
        if (slash != nullptr) *slash = found->slash;
        at_ = found->end + 1;
        return true;
    }

    // Decimal digits without a leading zero, at most `max`.
    bool number(std::uint64_t max, std::uint64_t& value) {
        const std::size_t start = at_;
        value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            if (__builtin_mul_overflow(value, 10, &value) ||
                __builtin_add_overflow(value, static_cast<std::uint64_t>(text_[at_] - '0'), &value)) {
                return false;
            }
            ++at_;
        }
        const std::size_t digits = at_ - start;
        return digits != 0 && (digits == 1 || text_[start] != '0') && value <= max;
    }

    bool byte(char expected) {
        if (at_ < text_.size() && text_[at_] == expected) {
            ++at_;
            return true;
        }
        return false;
    }

    bool literal(std::string_view expected) {
        if (text_.substr(at_).starts_with(expected)) {
            at_ += expected.size();
            return true;
        }
        return false;
    }

    void skip_whitespace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

bool is_single_component(std::string_view name) {
    // Most of the work is avoided for a name without a slash. Others are split, so "trailing/"
    // passes with one component, while "a/b" has two and "/a" is absolute.
    if (name.find('/') == std::string_view::npos) return !name.empty() && name != "." && name != "..";
    const PathComponents components = path_components(name);
    return !components.absolute && components.names.size() == 1 && components.names[0] != "." &&
           components.names[0] != "..";
}

std::optional<IndexTable> scan_compact_index(std::string_view text) {
    if (text.size() > kIndexFileLimit) return std::nullopt;  // spans are 32-bit
    return CompactScan(text).index();
}

JsonResult<IndexTable> parse_index_table(std::string_view text) {
    if (auto table = scan_compact_index(text)) return std::move(*table);
    return read_index_table(text);
}

std::vector<std::string> stored_names(const IndexTable& table, std::string_view text, TextSpan names) {
    std::vector<std::string> list;
    // visit_stored_names calls this function for a table that is not canonical, so it may be used
    // here only for one that is; otherwise the two would call each other without end.
    if (table.canonical) {
        visit_stored_names(table, text, names, [&](std::string_view name) { list.emplace_back(name); });
        return list;
    }
    // Read once already, so it cannot fail now.
    JsonReader reader = JsonReader::over_validated(text.substr(names.offset, names.length));
    (void)reader.read_array("a sequence", [&]() -> JsonResult<void> {
        auto name = reader.read_string();
        if (!name) return std::unexpected(name.error());
        list.push_back(std::move(*name));
        return {};
    });
    return list;
}

FolderMap materialise_folders(const IndexTable& table, std::string_view text) {
    FolderMap folders;
    for (const StoredFolder& folder : table.folders) {
        folders.emplace_hint(
            folders.end(), folder.path,
            Folder{folder.stamp, stored_names(table, text, folder.files), stored_names(table, text, folder.children)});
    }
    return folders;
}

void write_stored_folder(JsonWriter& writer, const IndexTable& table, std::string_view text, const StoredFolder& folder,
                         const Stamp& stamp) {
    if (!table.canonical) {
        write_record(
            writer, Folder{stamp, stored_names(table, text, folder.files), stored_names(table, text, folder.children)});
        return;
    }
    write_record(writer, stamp, text.substr(folder.files.offset, folder.files.length),
                 text.substr(folder.children.offset, folder.children.length));
}

const StoredFolder* StoredIndex::find(std::string_view path) const {
    // The search relies on the table being ascending. It stops at the first record not below
    // `path`, which may be a later folder, hence the equality test. Both compare by components, so
    // "/m//b" finds a record stored as "/m/b".
    const auto found = std::lower_bound(
        table.folders.begin(), table.folders.end(), path,
        [](const StoredFolder& folder, std::string_view wanted) { return compare_paths(folder.path, wanted) < 0; });
    if (found == table.folders.end() || !paths_equal(found->path, path)) return nullptr;
    return &*found;
}

std::shared_ptr<const StoredIndex> load_stored_index(const std::string& index_path) {
    auto bytes = RecordBytes::load(index_path);
    if (!bytes) return nullptr;
    auto table = parse_index_table(bytes->text());
    if (!table || table->version != LibraryIndex::kVersion) return nullptr;
    return std::make_shared<const StoredIndex>(StoredIndex{std::move(*bytes), std::move(*table)});
}

}  // namespace cinderwick
