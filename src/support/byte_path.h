// Paths as byte strings, compared component by component.
//
// A path's components are its names between '/' separators. Repeated
// separators, a trailing separator and "." components after the first are
// not components ("/a//b/./c/" has the components "a", "b", "c"); ".." is
// kept as it stands. A leading '/' makes the path absolute and is part of
// the comparison: "/a" and "a" differ.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

struct PathComponents {
    bool absolute = false;
    std::vector<std::string_view> names;  // views into the original path
};

PathComponents path_components(std::string_view path);

// Component-wise ordering: the root first, then names compared byte-wise,
// a shorter path before its extensions. Returns <0, 0 or >0.
int compare_paths(std::string_view a, std::string_view b);

bool paths_equal(std::string_view a, std::string_view b);

// True when both lists have the same length and equal paths (paths_equal)
// at equal positions.
bool path_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b);

// compare_paths as a strict ordering for sorted containers and algorithms;
// also finds std::string_view keys.
struct PathOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compare_paths(a, b) < 0; }
};

// True when every component of `prefix` starts `path` ("/a/b" starts
// "/a/b/c" but not "/a/bc"). A path starts itself.
bool path_starts_with(std::string_view path, std::string_view prefix);

// True when a component of `path` is "." or "..".
bool has_dot_component(std::string_view path);

// `folder` + "/" + `name`, without doubling a trailing separator.
std::string join_path(std::string_view folder, std::string_view name);

// The path without its final component ("/a/b" -> "/a", "/a" -> "/",
// "name" -> ""). Trailing separators are ignored.
std::string parent_path(std::string_view path);

// The final component, or "" for "/" and "".
std::string_view final_component(std::string_view path);

// The deepest folder that holds every one of `files`: parent_path() of the
// first when all lie in one folder, otherwise the longest common run of
// leading components of their folders ("/tv/Show" for files in
// "/tv/Show/Season 2" and "/tv/Show/Season 6"). Empty when `files` is empty,
// when the first has no folder, or when absolute and relative paths mix.
std::string common_folder(const std::vector<std::string_view>& files);

}  // namespace cinderwick
