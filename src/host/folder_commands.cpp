/*
 * Lists the approved folders as tab-separated lines or JSON, and withdraws the approval of one by
 * its id. Both commands load the grants first and return their status and text in a CommandOutcome
 * instead of printing the text; only diagnostics are written at once. In the listing, root_entry
 * measures each folder's availability, with one MountPoints shared by the whole run.
 */
#include "host/folder_commands.h"

#include <algorithm>
#include <array>

#include "approved_folders/grant_store.h"
#include "approved_folders/root_listing.h"
#include "host/usage.h"
#include "json/json_writer.h"
#include "library_index/store/index_files.h"
#include "support/standard_error.h"
#include "support/utf8.h"

namespace cinderwick {

// Works on single bytes and passes those from 0x80 up unchanged, so UTF-8 text stays readable. The
// backslash is escaped as well, so that a name containing a real backslash and "t" cannot be
// mistaken for one containing a tab.
std::string escaped_field(std::string_view field) {
    static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string escaped;
    escaped.reserve(field.size());
    for (const char character : field) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the test for control
        // characters and index kHex out of range.
        const auto byte = static_cast<unsigned char>(character);
        if (character == '\t') {
            escaped += "\\t";
        } else if (character == '\n') {
            escaped += "\\n";
        } else if (character == '\\') {
            escaped += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            escaped += "\\x";
            // The high half comes first: byte 0x1b becomes \x1b.
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xf];
        } else {
            escaped += character;
        }
    }
    return escaped;
}

namespace {

// Uses lossy_utf8 rather than escaped_field, since JSON text must be valid Unicode. A path that is
// not UTF-8 therefore does not come out with its exact bytes.
std::string folders_json(const std::vector<RootGrant>& grants, MountPoints& mounts) {
    std::string output;
    JsonWriter writer(output, true);
    writer.begin_array();
    for (const RootGrant& grant : grants) {
        writer.begin_object();
        writer.key("id");
        writer.string(lossy_utf8(grant.id));
        writer.key("kind");
        writer.string(grant.library ? "library" : "folder");
        writer.key("available");
        writer.boolean(root_entry(grant, mounts).available);
        writer.key("label");
        writer.string(lossy_utf8(grant.label));
        writer.key("path");
        writer.string(lossy_utf8(grant.path));
        writer.end_object();
    }
    writer.end_array();
    return output + "\n";
}

}  // namespace

CommandOutcome list_folders(const std::string& approved_file, bool json) {
    const auto grants = load_grants(approved_file);
    if (!grants) {
        write_standard_error_line("Cinderwick cannot list the approved folders: " + grants.error());
        return {kCommandFailed, {}};
    }
    MountPoints mounts(index_file_path(approved_file));
    // Decided before the test for an empty list, so that a program still gets an array when there
    // are no folders.
    if (json) return {kCommandDone, folders_json(*grants, mounts)};
    if (grants->empty()) {
        write_standard_error_line("Cinderwick has no approved folders yet: approve one from the browser extension.");
        return {kCommandDone, {}};
    }
    CommandOutcome outcome;
    for (const RootGrant& grant : *grants) {
        // The id, label and path are escaped, so a line always has exactly four tabs and one line
        // feed, whatever the names contain.
        outcome.output += escaped_field(grant.id) + '\t' + (grant.library ? "library" : "folder") + '\t' +
                          (root_entry(grant, mounts).available ? "available" : "unavailable") + '\t' +
                          escaped_field(grant.label) + '\t' + escaped_field(grant.path) + '\n';
    }
    return outcome;
}

CommandOutcome forget_folder(const std::string& approved_file, std::string_view id) {
    const auto grants = load_grants(approved_file);
    if (!grants) {
        write_standard_error_line("Cinderwick cannot forget the folder: " + grants.error());
        return {kCommandFailed, {}};
    }
    // The whole id must match; a prefix is not enough.
    const auto grant = std::find_if(grants->begin(), grants->end(), [&](const RootGrant& g) { return g.id == id; });
    if (grant == grants->end()) {
        write_standard_error_line("Cinderwick has no approved folder with the id " + escaped_field(id) +
                                  " (\"cinderwick folders\" lists them).");
        return {kCommandFailed, {}};
    }
    // The grant found above lives in this function's own copy of the list, so its label and path
    // can still be named after the removal has changed the file.
    if (auto removed = remove_root(approved_file, id); !removed) {
        write_standard_error_line("Cinderwick cannot forget the folder: " + removed.error());
        return {kCommandFailed, {}};
    }
    return {kCommandDone, "Forgot " + escaped_field(grant->label) + " (" + escaped_field(grant->path) +
                              "): Cinderwick no longer renames anything there.\n"};
}

}  // namespace cinderwick
