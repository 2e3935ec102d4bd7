/*
 * Copies the line and adds the line feed first, so a single write_all call sends both.
 */
#include "support/standard_error.h"

#include <unistd.h>

#include <string>

#include "support/file_io.h"

namespace cinderwick {

void write_standard_error_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    (void)write_all(STDERR_FILENO, text);
}

}  // namespace cinderwick
