// Which folder stamps may be trusted later to say "nothing changed".
//
// A file system keeps modification times at some granularity (two seconds
// on FAT, coarser clocks elsewhere). A folder whose listing was read less
// than that after its last change can change again without its time
// moving, and a stored stamp would then hide the change from every later
// preparation. Such a stamp is stored without its modification time, which
// makes the next preparation read the listing again.
#pragma once

#include <cstdint>

#include "library_index/store/index_records.h"

namespace cinderwick {

// How long after its modification time a folder's stamp is trusted.
inline constexpr std::uint64_t kStampSettleSeconds = 3;

// `stamp` unchanged when its modification time lies at least
// kStampSettleSeconds before `now`; otherwise (also for a time in the
// future) the stamp with "modified" cleared.
Stamp settled_stamp(Stamp stamp, StampTime now);

}  // namespace cinderwick
