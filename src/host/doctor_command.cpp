/*
 * Replaces the running process with the doctor program in the executable's own folder and passes
 * the user's arguments on. If that folder cannot be found or the start fails, it writes one line
 * on standard error and returns kCommandFailed.
 */
#include "host/doctor_command.h"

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

int run_doctor_beside_host(std::span<char* const> arguments) {
    const auto host = executable_path();
    if (!host) {
        write_standard_error_line("Cinderwick cannot find its own folder, where the doctor is.");
        return kCommandFailed;
    }
    std::string doctor = join_path(parent_path(*host), kDoctorProgram);
    std::vector<char*> argv;
    // argv borrows the characters of doctor and of the caller's arguments, so doctor must not
    // change or go away before execv.
    argv.push_back(doctor.data());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    ::execv(doctor.c_str(), argv.data());
    // Reached only when execv failed. errno is saved at once, before building the messages below
    // can overwrite it.
    const int error = errno;
    if (error == ENOENT) {
        write_standard_error_line("Cinderwick has no doctor beside it (" + doctor +
                                  "); in a source folder run: scripts/install --doctor");
    } else {
        write_standard_error_line("Cinderwick cannot start its doctor " + doctor + ": " + os_error_text(error));
    }
    return kCommandFailed;
}

}  // namespace cinderwick
