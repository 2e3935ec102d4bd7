// Diagnostics: plain lines on standard error.
#pragma once

#include <string_view>

namespace cinderwick {

// Writes `line` and a line feed to standard error in one write; failures
// are ignored (there is nowhere left to report them). `line` should begin
// with "Cinderwick".
void write_standard_error_line(std::string_view line);

}  // namespace cinderwick
