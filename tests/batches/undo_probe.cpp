// Runs the undo command on a configuration folder with its question answered
// "Yes" in-process, so that tests can put the fault-injection shim under it
// without a window. Prints what the command prints; exits with its status.
//
//   undo_probe <configuration folder>
#include <cstdio>
#include <string_view>

#include "engine/batch_undo.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: undo_probe <configuration folder>\n");
        return 2;
    }
    const auto outcome = cinderwick::undo_last_batch(argv[1], [](std::string_view) { return true; });
    std::fputs(outcome.output.c_str(), stdout);
    return outcome.status;
}
