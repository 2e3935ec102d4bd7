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

int compare_paths(std::string_view a, std::string_view b) {
    const PathComponents left = path_components(a);
    const PathComponents right = path_components(b);
    if (left.absolute != right.absolute) return left.absolute ? -1 : 1;
    const std::size_t common = std::min(left.names.size(), right.names.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int order = left.names[i].compare(right.names[i]);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    if (left.names.size() == right.names.size()) return 0;
    return left.names.size() < right.names.size() ? -1 : 1;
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
