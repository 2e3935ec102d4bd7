#include "support/byte_path.h"

#include <algorithm>

namespace cinderwick {

PathComponents path_components(std::string_view path) {
    PathComponents result;
    result.absolute = !path.empty() && path.front() == '/';
    std::size_t at = 0;
    bool first = true;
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
    explicit ComponentCursor(std::string_view path) : path_(path) {}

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
    std::size_t at_ = 0;
};

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

int compare_paths(std::string_view a, std::string_view b) {
    if (is_absolute(a) != is_absolute(b)) return is_absolute(a) ? -1 : 1;
    if (a == b) return 0;
    ComponentCursor left(a);
    ComponentCursor right(b);
    for (;;) {
        std::string_view left_name, right_name;
        const bool has_left = left.next(left_name);
        const bool has_right = right.next(right_name);
        if (!has_left || !has_right) return has_left ? 1 : (has_right ? -1 : 0);
        const int order = left_name.compare(right_name);
        if (order != 0) return order < 0 ? -1 : 1;
    }
}

bool paths_equal(std::string_view a, std::string_view b) { return compare_paths(a, b) == 0; }

bool path_starts_with(std::string_view path, std::string_view prefix) {
    const PathComponents whole = path_components(path);
    const PathComponents start = path_components(prefix);
    if (whole.absolute != start.absolute || start.names.size() > whole.names.size()) return false;
    return std::equal(start.names.begin(), start.names.end(), whole.names.begin());
}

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
    std::string result(folder);
    if (result.empty() || result.back() != '/') result += '/';
    result += name;
    return result;
}

std::string parent_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (path == "/") return {};
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return parent.empty() ? std::string("/") : std::string(parent);
}

std::string_view final_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace cinderwick
