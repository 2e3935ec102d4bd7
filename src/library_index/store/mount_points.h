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

#include <string>
#include <vector>

#include "library_index/store/index_files.h"

namespace cinderwick {

// After a finished preparation of `roots`: remembers those that lie on
// another device than their parent folder (writing the file only when it
// is missing or says otherwise).
void remember_mount_points(const std::string& index_path, const std::vector<std::string>& roots);

// True when `root` is now an empty folder on its parent's device (links
// followed) and was remembered as a mount point. Two stat calls; only when
// the devices match, a look at the folder's first entries, and only for an
// empty folder, the remembered roots (or the stored index).
bool is_disconnected_drive(const std::string& index_path, const std::string& root);

}  // namespace cinderwick
