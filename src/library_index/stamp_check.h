// Takes the stamp of every stored folder at once, many calls in flight, as
// the records lie in the table: each folder is looked up inside its
// parent's held handle (one lookup instead of one per path component; on a
// network share one round trip), and the workers take the table in pieces,
// so that nothing is shared between them but the next piece's number.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "library_index/index_records.h"
#include "library_index/stored_index.h"
#include "library_index/stored_tree.h"

namespace cinderwick {

// For each record of `table`: its folder's stamp now, as folder_stamp takes
// it, or nothing when that fails (or the parent cannot be opened; a walk
// then takes it again and tells why). The calling thread works too, with up
// to `workers` - 1 threads beside it, all joined before the call returns.
// `keep_going` is asked on the calling thread between pieces; once it says
// no, the check stops and returns nothing.
std::optional<std::vector<std::optional<Stamp>>> check_stored_stamps(const IndexTable& table, const StoredTree& tree,
                                                                     std::size_t workers,
                                                                     const std::function<bool()>& keep_going);

}  // namespace cinderwick
