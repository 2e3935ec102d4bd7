// Library roots on drives of their own: what tells a disconnected drive from
// a library that was emptied.
//
// On Linux an unmounted drive or share leaves its mount point behind as an
// empty folder of the parent's file system. A root that was a mount point
// when it was indexed (its stamp's device differed from its parent
// folder's) and now lies on its parent's device, holding nothing, is such a
// drive: the library is unavailable, and its index is kept as it is for the
// drive's return. A root that now holds files on its parent's device is a
// library moved there and is indexed as it stands.
//
// The roots are remembered beside the index file, whose bytes stay as they
// are, in "library-index.mounts.json" (mount_points_file_path): a JSON array
// of the root paths, replaced atomically like the index's own files.
// Where the file is missing or damaged (an index stored before its roots
// were remembered), the stored index tells: a root whose stored stamp lies
// on another device than its parent folder now was a mount point. Nothing
// here fails a request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library_index/store/index_files.h"

namespace cinderwick {

struct StoredIndex;

// After a finished preparation of `roots`: remembers those that lie on
// another device than their parent folder (writing the file only when it
// is missing or says otherwise).
void remember_mount_points(const std::string& index_path, const std::vector<std::string>& roots);

// True when the file of remembered roots exists.
bool remembers_mount_points(const std::string& index_path);

// The remembered mount points of one index, for callers that ask about
// several roots: the file is read once, at the first question, and the
// stored index at most once, only for an empty folder on its parent's
// device that no file tells about.
class MountPoints {
public:
    explicit MountPoints(std::string index_path);
    ~MountPoints();
    MountPoints(const MountPoints&) = delete;
    MountPoints& operator=(const MountPoints&) = delete;

    // True when `root` was remembered as a mount point and is now an empty
    // folder on its parent's device (links followed). A root the file does
    // not name costs no call on its file system; one it names, two stat
    // calls and a look at its first entries, once: a root asked about again
    // gets the same answer.
    bool is_disconnected_drive(const std::string& root);

private:
    bool judge(const std::string& root);

    std::string index_path_;
    bool read_ = false;
    std::optional<std::vector<std::string>> remembered_;  // nothing: no file, or a damaged one
    std::shared_ptr<const StoredIndex> stored_;           // loaded for the first root without a file
    bool stored_loaded_ = false;
    std::vector<std::pair<std::string, bool>> answered_;  // each root asked about, with its answer
};

}  // namespace cinderwick
