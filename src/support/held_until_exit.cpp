#include "support/held_until_exit.h"

#include <mutex>
#include <vector>

namespace cinderwick {

void hold_until_exit(std::shared_ptr<const void> held) {
    if (!held) return;
    static std::mutex mutex;
    // Never destroyed: nothing is freed at exit either. Still reachable
    // from here, so a leak checker counts none of it as lost.
    static auto* const kept = new std::vector<std::shared_ptr<const void>>;
    const std::scoped_lock lock(mutex);
    kept->push_back(std::move(held));
}

}  // namespace cinderwick
