// Whether two names in one folder reach one file on a file system that
// ignores letter case but numbers each spelling apart (exFAT through FUSE
// gives "a.mkv" and "A.mkv" different inode numbers), judged from the
// folder's own listing, never from the inode numbers alone.
#pragma once

#include <string>

namespace cinderwick {

// True when `spelling` differs from `name` only in letter case, both names
// in `folder` (an open folder) lead to a file of the same type, size and
// modification time, and the folder's listing holds `name` but no entry
// named exactly `spelling` and no other entry equal to it ignoring letter
// case: the file system found `spelling` by folding it onto `name`. False
// when anything cannot be read.
bool is_another_spelling(int folder, const std::string& name, const std::string& spelling);

// The same for two paths in one folder (links in the folder's path
// followed); false for paths in different folders.
bool is_another_spelling(const std::string& path, const std::string& spelling_path);

}  // namespace cinderwick
