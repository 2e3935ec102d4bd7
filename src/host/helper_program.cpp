/*
 * Turns the host process into a program from the host's own folder, passing the arguments on
 * unchanged. A successful execv does not return, so everything after it handles failure.
 */
#include "host/helper_program.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/usage.h"
#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/platform.h"
#include "support/standard_error.h"

namespace cinderwick {

int run_helper_beside_host(std::string_view program, std::span<char* const> arguments) {
    const auto host = executable_path();
    if (!host) {
        write_standard_error_line("Cinderwick cannot find its own folder, where " + std::string(program) + " is.");
        return kCommandFailed;
    }
    // execv does not search PATH, so the full path is built here. The string must stay alive and
    // unchanged until the call, as argv[0] points into it.
    std::string helper = join_path(parent_path(*host), program);
    std::vector<char*> argv;
    argv.push_back(helper.data());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(helper.c_str(), argv.data());
    // Saved at once, because building the message may overwrite errno.
    const int error = errno;
    if (error == ENOENT) {
        write_standard_error_line("Cinderwick has no " + std::string(program) + " beside it (" + helper +
                                  "); install Cinderwick with scripts/install or the Debian package.");
    } else {
        write_standard_error_line("Cinderwick cannot start " + helper + ": " + os_error_text(error));
    }
    return kCommandFailed;
}

}  // namespace cinderwick
