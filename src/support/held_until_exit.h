// What a process that answers one request lets go of only after its
// response is out: a large index and the handles it holds. Freeing them
// page by page costs time the response would wait for; the system takes
// all of it back at once when the process ends.
#pragma once

#include <memory>

namespace cinderwick {

// Keeps `held` alive until the process exits; it is never freed before.
void hold_until_exit(std::shared_ptr<const void> held);

}  // namespace cinderwick
