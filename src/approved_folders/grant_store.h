// The approved folders as stored in "approved-roots.json".
//
// There is no cache: callers load the list, change it in memory and save the
// whole list again within one request. Failures are user-facing messages;
// nothing is printed. Both calls block on the file system.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace cinderwick {

// One approved folder.
struct RootGrant {
    std::string id;        // random version-4 UUID, never changed
    std::string label;     // shown to the user, never changed
    std::string path;      // canonical path at the latest approval
    bool library = false;  // a media library root; once true, stays true
    bool operator==(const RootGrant&) const = default;
};

// The document's grants, or the reader's fault (with its position).
JsonResult<std::vector<RootGrant>> parse_grant_file(std::string_view text);

// The document for `grants` through `writer` (pretty for the stored file); a
// text that is not valid UTF-8 is reported by writer.error().
void write_grant_file(JsonWriter& writer, const std::vector<RootGrant>& grants);

// The grants in file order. A file whose metadata cannot be read counts as
// absent (an empty list). Failures: "Could not read approved folders: " +
// system text; "Approved folder configuration is invalid: " + the reader's
// fault with its line and column.
[[nodiscard]] std::expected<std::vector<RootGrant>, std::string> load_grants(const std::string& approved_file);

// Replaces the file atomically with `grants`, pretty-printed, permission
// bits 0600, forced to stable storage before the rename. Failures: "The
// companion configuration path is invalid."; "Could not create the
// configuration folder: ..."; "Could not save approved folders: ..." (also
// when the random source fails; nothing is written then); "Could not
// serialize approved folders: path contains invalid UTF-8 characters";
// "Could not replace approved folders: ...". After a failure the old file is
// untouched and no temporary file is left. After a save, the folder each
// stored path leads to is remembered as the grant's (remember_saved_targets).
[[nodiscard]] std::expected<void, std::string> save_grants(const std::string& approved_file,
                                                           const std::vector<RootGrant>& grants);

// Loads the grants, lets `change` change them and saves them, while holding
// an exclusive lock (flock on "approved-roots.lock" beside the file), so
// that concurrent changes are applied one after another and none is lost.
// Waits for the lock. Reads need no lock: the file is replaced atomically.
// Failures: the load's, `change`'s own, the save's, and "Could not lock
// approved folders: <os error>" (after "Could not create the configuration
// folder: ..." when its folder cannot be made).
using GrantChange = std::function<std::expected<void, std::string>(std::vector<RootGrant>& grants)>;
[[nodiscard]] std::expected<void, std::string> update_grants(const std::string& approved_file,
                                                             const GrantChange& change);

}  // namespace cinderwick
