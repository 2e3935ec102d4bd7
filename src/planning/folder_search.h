// Finding a batch's files by name anywhere below a folder: one walk per
// batch that records only the names the batch asks for.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/request.h"

namespace cinderwick {

// A walk stops with a failure once it has met more regular files than this.
inline constexpr std::uint64_t kMostFilesSearched = 100'000;

// Hashing for text-keyed containers that also find std::string_view keys.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The "original_name" of every operation of a batch, compared byte for byte.
using WantedNames = std::unordered_set<std::string, TextHash, std::equal_to<>>;

WantedNames wanted_names(std::span<const RenameOperation> operations);

// One regular file found by a search.
struct SearchMatch {
    std::uint64_t size = 0;
    std::string path;
};

// File name -> the regular files of that name, in the order they were met.
// Holds wanted names only. Built by search_folder for an approved folder;
// the media-library path fills it from the File Index instead.
using FolderSearchIndex = std::unordered_map<std::string, std::vector<SearchMatch>, TextHash, std::equal_to<>>;

// Walks `canonical_folder` recursively without following symbolic links
// below it, skipping what cannot be read and system folders
// (system_folders.h), and adds to `index` every regular
// file whose name (valid UTF-8) is wanted, with its size from lstat.
// Failures: "The approved folder contains too many files to search
// safely." after more than kMostFilesSearched regular files; "Could not
// inspect <name>: IO error for operation on <path>: <os error>" when a
// wanted file's lstat fails. After a failure `index` holds part of the walk
// and must be dropped. Blocks on the file system.
[[nodiscard]] std::expected<void, std::string> search_folder(const std::string& canonical_folder,
                                                             const WantedNames& wanted, FolderSearchIndex& index);

}  // namespace cinderwick
