// The lists under the informative texts of the confirmation and undo
// windows: every rename as its current and new name, grouped by folder, then
// every metadata file and what happens to it. Pure (no toolkit); the window
// module only draws the lines, all of them in one list that scrolls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "native_ui/name_difference.h"
#include "native_ui/native_ui.h"
#include "native_ui/ui_module.h"

namespace cinderwick {

// The values are those the window module receives.
enum class ListLineKind {
    heading = CINDERWICK_UI_LINE_HEADING,
    folder = CINDERWICK_UI_LINE_FOLDER,
    rename = CINDERWICK_UI_LINE_RENAME,
    write = CINDERWICK_UI_LINE_WRITE,
    companion = CINDERWICK_UI_LINE_COMPANION,
};

struct ListLine {
    ListLineKind kind = ListLineKind::heading;
    std::string text;      // the heading, the folder, the current name or the written file's name
    std::string new_name;  // renames and companions that move with their video
    // Writes: what happens to the file when it is more than a new file;
    // companions that keep their names: that they do, and why.
    std::string note;
    // Renames and moving companions: where the current and the new name
    // differ.
    ChangedParts changed;
    ChangedParts new_changed;
    // For the line under the list that tells of the selected line: the
    // folder's whole path (the home folder as "~") and what happens there.
    std::string detail;
    bool operator==(const ListLine&) const = default;
};

// Every line, all in one list; the window shows as many as fit and
// scrolls the rest into sight.
struct ConfirmationList {
    std::vector<ListLine> lines;
};

// The lines for `batch`: the heading "Files to rename", then for each folder
// (in the order the renames first name it) a folder line and its renames,
// each followed by the files named after its video: a companion line for
// each one renamed with it, then one for each that keeps its name (its note
// says so and why); then, when the batch writes any, "Metadata files to
// write" with the files grouped the same way (a file it replaces says so in
// its note), and last
// "Metadata files not written" with each file the batch will refuse or keep
// and why. Folders are named from the batch's folder, the one the
// informative text names ("Show/Season 1" for a batch spanning Show's
// seasons), or in full when they lie outside it. Every text has been through
// shown_text(); a text too long for any window is shortened as
// shortened_text() says. `home` (may be empty) is the home folder the
// details name "~".
ConfirmationList confirmation_list(const BatchConfirmation& batch, std::string_view home = {});

// The lines for `question`: "Files to rename back", then for each folder a
// folder line and its files, each from its current name to the one it gets
// back; then "Metadata files to remove", "Metadata files to put back" and
// "Metadata files kept" (each with why), those with files only, grouped by
// folder alike. Folders are named as in confirmation_list().
ConfirmationList undo_list(const UndoQuestion& question, std::string_view home = {});

// `bytes` as text that shows what the bytes are and cannot act on the text
// around it: invalid UTF-8 becomes U+FFFD, C0 controls and DEL become their
// control pictures (U+2400 to U+2421), and the C1 controls, the format
// characters (Unicode category Cf: the bidirectional controls, zero-width
// characters, the byte order mark, ...) and the line and paragraph
// separators become "<U+XXXX>".
std::string shown_text(std::string_view bytes);

// The same for the windows' informative texts, whose line breaks must stay:
// only NUL (as U+FFFD) and the characters that shown_text() spells out as
// "<U+XXXX>" change; every other control is kept.
std::string shown_paragraphs(std::string_view text);

}  // namespace cinderwick
