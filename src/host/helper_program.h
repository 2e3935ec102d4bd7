// The commands carried out by a program beside the host ("cinderwick
// doctor" by cinderwick-doctor, "cinderwick connect" by cinderwick-connect;
// command_table.h names them), which the Debian package and scripts/install
// put there, so that an installed copy needs no source folder.
#pragma once

#include <span>
#include <string_view>

namespace cinderwick {

// Runs `program` beside the executable with `arguments`, in place of this
// process. Returns only when it cannot be started: status 1, after a line on
// standard error that says why.
int run_helper_beside_host(std::string_view program, std::span<char* const> arguments);

}  // namespace cinderwick
