/*
 * Splits, compares and rebuilds paths purely as text, without asking the file system.
 * path_components gives the full list of names, while compare_paths walks two paths with
 * ComponentCursor to avoid allocating; both must apply the same rules for empty and "." names, or
 * ordering and prefix tests would disagree. paths_equal is defined through compare_paths, so
 * equality and sort order match. parent_path and final_component work on the spelling instead, and
 * common_folder combines both approaches.
 */
#include "support/byte_path.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace cinderwick {

// The names are views, so the text behind `path` must outlive the result.
PathComponents path_components(std::string_view path) {
    PathComponents result;
    result.absolute = !path.empty() && path.front() == '/';
    std::size_t at = 0;
    bool first = true;
    // `<=` lets the loop meet an empty piece at the very end, which is dropped; the last piece
    // sets `at` to size + 1 and ends it. "./a/./b" gives ".", "a", "b", and "/./a" gives just "a".
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(at, end - at);
        // "." is dropped except as the very first component of a relative path.
        const bool keep = !name.empty() && (name != "." || (first && !result.absolute && at == 0));
        if (keep) result.names.push_back(name);
        if (!name.empty()) first = false;
        at = end + 1;
    }
    return result;
}

namespace {

// Yields the components of a path one by one, exactly as path_components
// splits them, without allocating.
class ComponentCursor {
public:
    // Starts at byte `at`, which must be 0 or just after a separator.
    explicit ComponentCursor(std::string_view path, std::size_t at = 0) : path_(path), at_(at) {}

    bool next(std::string_view& name) {
        while (at_ <= path_.size()) {
            std::size_t end = path_.find('/', at_);
            if (end == std::string_view::npos) end = path_.size();
            name = path_.substr(at_, end - at_);
            // "." counts only as the very first component of a relative path.
            const bool keep = !name.empty() && (name != "." || at_ == 0);
            at_ = end + 1;
            if (keep) return true;
        }
        return false;
    }

private:
    std::string_view path_;
    std::size_t at_;
};

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// How many leading bytes `a` and `b` share, eight at a time.
std::size_t common_prefix_length(std::string_view a, std::string_view b) {
    const std::size_t length = std::min(a.size(), b.size());
    std::size_t at = 0;
    // The bound keeps both 8-byte reads inside the shorter text; the byte loop below handles the
    // rest. memcpy is used because the data may be unaligned.
    for (; at + 8 <= length; at += 8) {
        std::uint64_t left, right;
        std::memcpy(&left, a.data() + at, 8);
        std::memcpy(&right, b.data() + at, 8);
        if (left != right) {
            const std::uint64_t differ = left ^ right;
            // The first byte in memory is the lowest on a little-endian machine and the highest on
            // a big-endian one, hence the two counts. For "/tv/Show" and "/tv/Slow" the lowest
            // differing bit is 42 on little-endian, and 42 / 8 = 5 is the index of "h" against
            // "l".
            const int bit =
                std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
            return at + static_cast<std::size_t>(bit / 8);
        }
    }
    while (at < length && a[at] == b[at]) ++at;
    return at;
}

}  // namespace

int compare_paths(std::string_view a, std::string_view b) {
    if (is_absolute(a) != is_absolute(b)) return is_absolute(a) ? -1 : 1;
    // Components that end before the first differing byte are the same in
    // both paths, so the comparison starts with the component where they
    // part. This keeps sorted containers of long, similar paths fast.
    const std::size_t common = common_prefix_length(a, b);
    if (common == a.size() && common == b.size()) return 0;
    // Backs up to the start of the component holding the difference, since comparing from the
    // differing byte would be wrong. "/a/b/x" and "/a/b.c" share 4 bytes, and there "/" sorts
    // after "."; starting at 3 compares "b" with "b.c" and correctly puts the first path ahead.
    const std::size_t last_separator = a.substr(0, common).rfind('/');
    const std::size_t start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
    ComponentCursor left(a, start);
    ComponentCursor right(b, start);
    for (;;) {
        std::string_view left_name, right_name;
        const bool has_left = left.next(left_name);
        const bool has_right = right.next(right_name);
        // Running out together means equal, as with "a" and "a/", whose bytes differ but whose
        // names do not.
        if (!has_left || !has_right) return has_left ? 1 : (has_right ? -1 : 0);
        const int order = left_name.compare(right_name);
        if (order != 0) return order < 0 ? -1 : 1;
    }
}

bool paths_equal(std::string_view a, std::string_view b) { return compare_paths(a, b) == 0; }

bool path_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return paths_equal(x, y); });
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
    const PathComponents whole = path_components(path);
    const PathComponents start = path_components(prefix);
    // The size check must come first, because std::equal below takes no end for the second range
    // and would read past it.
    if (whole.absolute != start.absolute || start.names.size() > whole.names.size()) return false;
    return std::equal(start.names.begin(), start.names.end(), whole.names.begin());
}

// Splits by hand because path_components drops most "." names, which would hide the one in
// "/a/./b".
bool has_dot_component(std::string_view path) {
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(at, end - at);
        if (name == "." || name == "..") return true;
        at = end + 1;
    }
    return false;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string result;
    result.reserve(folder.size() + 1 + name.size());
    result += folder;
    if (result.empty() || result.back() != '/') result += '/';
    result += name;
    return result;
}

std::string parent_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // Without this, "/" would be its own parent and a walk upward would never end.
    if (path == "/") return {};
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return parent.empty() ? std::string("/") : std::string(parent);
}

// The result is a view into `path`. "." is not skipped here: "/a/." gives ".".
std::string_view final_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string common_folder(const std::vector<std::string_view>& files) {
    if (files.empty()) return {};
    // Must stay alive to the end, since first_components holds views into it.
    std::string first = parent_path(files.front());
    if (first.empty()) return {};
    const PathComponents first_components = path_components(first);
    std::size_t common = first_components.names.size();
    bool one_folder = true;
    for (const std::string_view file : files) {
        const std::string folder = parent_path(file);
        if (paths_equal(folder, first)) continue;
        one_folder = false;
        const PathComponents components = path_components(folder);
        if (folder.empty() || components.absolute != first_components.absolute) return {};
        // The first range stops at `common`, so the shared run can only shrink. With folders
        // "/tv/Show/Season 2" and "/tv/Show/Season 6" it drops from 3 to 2, leaving "/tv/Show".
        const auto [mismatch, unused] =
            std::mismatch(first_components.names.begin(), first_components.names.begin() + common,
                          components.names.begin(), components.names.end());
        common = static_cast<std::size_t>(mismatch - first_components.names.begin());
    }
    // Returned as spelled, so a doubled separator in the first path survives here, while the
    // rebuilt form below has none.
    if (one_folder) return first;
    std::string base = first_components.absolute ? "/" : "";
    for (std::size_t i = 0; i < common; ++i) base = join_path(base, first_components.names[i]);
    return base;
}

}  // namespace cinderwick
