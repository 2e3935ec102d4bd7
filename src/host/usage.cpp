/*
 * Builds the help and version texts as strings; the callers choose the stream, so the same usage
 * serves as requested help and as the answer to a mistake.
 */
#include "host/usage.h"

#include "protocol/constants.h"

namespace cinderwick {

std::string usage_text() {
    // The list is written by hand, so a new command needs its line here as well as its branch in
    // the code that runs it. The continuation lines are padded to keep the descriptions in one
    // column.
    return "Usage: cinderwick COMMAND\n"
           "\n"
           "Cinderwick renames a show's video files for a browser extension, which starts it\n"
           "by itself. These commands are for you:\n"
           "\n"
           "  folders      list the approved folders and media libraries\n"
           "  forget ID    stop approving the folder with this id (see \"folders\")\n"
           "  history      list the recorded rename batches, newest first\n"
           "  undo         put back the names and metadata of the last rename batch,\n"
           "               after a question (--yes: without one)\n"
           "  doctor       check that the browsers find and can start Cinderwick\n"
           "  help         show this text (also --help)\n"
           "  --version    show the version\n"
           "\n"
           "More in the manual page: man cinderwick\n";
}

std::string version_text() {
    return "cinderwick " + std::string(kCompanionVersion) + " (build " + std::string(kCompanionBuild) + ")\n";
}

}  // namespace cinderwick
