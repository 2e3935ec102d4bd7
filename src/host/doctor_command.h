// `cinderwick doctor`: the install's doctor, which lives beside the host as
// the program "cinderwick-doctor" (the Debian package and scripts/install
// put it there), so that an installed copy needs no source folder.
#pragma once

#include <span>

namespace cinderwick {

inline constexpr const char* kDoctorProgram = "cinderwick-doctor";

// Runs the doctor beside the executable with `arguments`, in place of this
// process. Returns only when it cannot be started: status 1, after a line on
// standard error that says why.
int run_doctor_beside_host(std::span<char* const> arguments);

}  // namespace cinderwick
