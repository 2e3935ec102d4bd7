// The informative text of the rename confirmation dialog.
#include <string>

#include "native_ui/native_ui.h"
#include "support/byte_path.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

// The folder's own name when the path ends in an ordinary name that is
// valid UTF-8 ("/" and a path ending in ".." have none).
std::string shown_folder_name(std::string_view folder_path) {
    const PathComponents components = path_components(folder_path);
    if (!components.names.empty()) {
        const std::string_view name = components.names.back();
        if (name != "." && name != ".." && is_valid_utf8(name)) return std::string(name);
    }
    return "approved folder";
}

}  // namespace

std::string confirmation_informative_text(std::string_view folder_path, std::string_view show_name,
                                          std::uint64_t files_to_rename, std::uint64_t metadata_files,
                                          std::uint64_t replaced_files) {
    std::string text = "Cinderwick wants to rename ";
    text += std::to_string(files_to_rename);
    text += " file(s) and write ";
    text += std::to_string(metadata_files);
    text += " metadata file(s) for \"";
    text += show_name;
    text += "\" inside:\n\n";
    text += shown_folder_name(folder_path);
    text += "\n\nVideo contents will not be copied or uploaded. Existing video files will not be replaced.";
    if (replaced_files != 0) {
        text += " ";
        text += std::to_string(replaced_files);
        text += " existing metadata file(s) will be replaced, as marked below.";
    }
    return text;
}

}  // namespace cinderwick
