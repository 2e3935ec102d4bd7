// Finding a media-library batch's files through the File Index, and planning
// each one as a batch in an approved folder would.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "planning/folder_search.h"
#include "planning/held_folders.h"
#include "planning/name_rules.h"
#include "planning/planned_rename.h"
#include "protocol/progress.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick {

// Every operation of a batch ends in exactly one of the two lists, each in
// the order of the operations.
struct LibraryPlan {
    std::vector<PlannedRename> plan;
    std::vector<OperationFailure> failures;
};

// Resolves `roots` (realpath, in order), refreshes the File Index at
// `index_path` (an unbounded preparation that requires a finished index for
// these roots), builds the candidate map of the wanted names from it (one
// lstat per candidate, inside its held folder where it could be held) and
// locates and plans every operation. When
// `progress` is set it receives the "searching", "checking" and "found"
// events. Failures of the whole batch: "No saved media library is
// available. Open Local Rename setup."; "A saved media library is
// unavailable; no files were renamed."; the preparation's failure; "Could
// not verify <path>: <os error>. No files were renamed." Blocks; main thread.
[[nodiscard]] std::expected<LibraryPlan, std::string> locate_library_sources(
    const std::vector<std::string>& roots, const std::string& index_path,
    const std::vector<RenameOperation>& operations, const std::function<void(const Progress&)>& progress);

// A candidate whose status was taken inside its held folder: that status,
// and the folder.
struct HeldCandidate {
    struct stat status{};
    const HeldFolder* folder = nullptr;
};
// Candidate path -> how it was checked through its held folder.
using HeldCandidates = std::unordered_map<std::string, HeldCandidate, TextHash, std::equal_to<>>;

// Where one operation's file was found.
struct LocatedSource {
    std::string root;                    // the canonical library root that holds the file
    ResolvedSource resolved;             // the file inside it
    const HeldFolder* folder = nullptr;  // its folder, when it was reached through it
};

// The single file of the candidate map that matches the operation's name,
// exact size and (component-wise suffix) relative path, resolved inside the
// first canonical root that holds it; or the operation's failure message.
// A file of `held` was reached from the root through held folders, none of
// them a symbolic link, and is a regular file: it needs no resolving, and
// its status is the one taken there.
[[nodiscard]] std::expected<LocatedSource, std::string> locate_source(const std::vector<std::string>& canonical_roots,
                                                                      const RenameOperation& operation,
                                                                      const FolderSearchIndex& candidates,
                                                                      const HeldCandidates& held);

}  // namespace cinderwick
