/*
 * Drops a stamp's modification time when it is too recent against the caller's clock, leaving the
 * rest as passed in.
 */
#include "library_index/walk/settled_stamp.h"

namespace cinderwick {

Stamp settled_stamp(Stamp stamp, StampTime now) {
    if (!stamp.modified) return stamp;
    const StampTime modified = *stamp.modified;
    // Trusted when modified + settle <= now, compared without overflow.
    const bool settled =
        now.seconds >= kStampSettleSeconds &&
        (modified.seconds < now.seconds - kStampSettleSeconds ||
         (modified.seconds == now.seconds - kStampSettleSeconds && modified.nanoseconds <= now.nanoseconds));
    // With now at 10 s 5 ns, a time of 7 s 5 ns is kept and 7 s 6 ns is cleared.
    if (!settled) stamp.modified.reset();
    return stamp;
}

}  // namespace cinderwick
