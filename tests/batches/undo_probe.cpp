// Runs "cinderwick undo" in a process of its own with the question answered
// "Yes" in-process, so that tests can put the fault-injection shim under
// the undo without a window. The recovery runs first, as in the host.
//
//   undo_probe <configuration folder>
//
// CINDERWICK_PROBE_STOP_IN_CONFIRM set makes the probe stop itself
// (SIGSTOP) while it is asked, so that a test can act while the undo holds
// its batch. Standard output and the exit status are the command's.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "approved_folders/root_resolution.h"
#include "journal/batch_recovery.h"
#include "journal/batch_undo.h"
#include "support/byte_path.h"
#include "support/file_io.h"

int main(int argc, char** argv) {
    using namespace cinderwick;
    if (argc != 2) {
        std::fprintf(stderr, "usage: undo_probe <configuration folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string approved_file = join_path(folder, "approved-roots.json");
    const ApprovedFoldersNow approved = [&approved_file] { return approved_folder_paths(approved_file); };
    recover_dead_batches(folder, approved);
    const CommandOutcome outcome = undo_last_batch(folder, approved, [](const UndoQuestion&) -> Answer {
        if (std::getenv("CINDERWICK_PROBE_STOP_IN_CONFIRM") != nullptr) std::raise(SIGSTOP);
        return true;
    });
    (void)write_all(STDOUT_FILENO, outcome.output);
    return outcome.status;
}
