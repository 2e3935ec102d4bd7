// Native windows: the batch confirmation dialog, the folder picker and the
// event pump. The only user-interface surface the rest of the program sees.
//
// Every call belongs on the main thread. The platform backend is loaded the
// first time a window is needed, so requests that show no window never pay
// for it. Without a usable display the dialog declines and the picker
// reports no choice, each after one "Cinderwick ..." line on standard error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

// One file a batch renames, as full byte paths. The destination lies beside
// the source.
struct FileRename {
    std::string source;
    std::string destination;
};

// One metadata file a batch attempts, and what it will do there, as found
// before the dialog asks.
struct MetadataFileWrite {
    enum class Effect {
        creates,   // nothing is there yet
        replaces,  // an existing file is replaced (overwrite on)
        keeps,     // an existing file stays, overwrite off: not written
        refused,   // the batch will refuse the file: not written
    };
    std::string folder;
    std::string name;  // as the plan gives it
    Effect effect = Effect::creates;
    std::string refusal;  // refused only: why, as a phrase ("the artwork host is not approved")
    bool operator==(const MetadataFileWrite&) const = default;
};

// A file named after a video that keeps its name although the video is
// renamed, and why, as a phrase.
struct StayingFile {
    std::string path;
    std::string reason;
    bool operator==(const StayingFile&) const = default;
};

// The files named after one renamed video: those renamed with it and those
// that keep their names.
struct CompanionFiles {
    std::vector<FileRename> moving;
    std::vector<StayingFile> staying;
};

// Everything the confirmation dialog shows about a batch.
struct BatchConfirmation {
    // The deepest folder holding every file of the batch: the informative
    // text names it, and the list names its folders from it.
    std::string folder_path;
    std::string show_name;
    std::uint64_t metadata_files = 0;       // the count the informative text announces
    std::vector<FileRename> renames;        // every rename, in plan order; their count is announced
    std::vector<MetadataFileWrite> writes;  // the metadata files the batch attempts, in its order
    // Empty, or one per rename (in the order of `renames`): the files named
    // after its video.
    std::vector<CompanionFiles> companions;
};

// One metadata file of a batch being undone, and what the undo does there.
struct MetadataTakeback {
    enum class Action {
        removes,   // the batch created it, and it is unchanged since
        restores,  // the batch replaced a file, which is put back
        keeps,     // it cannot be taken back and stays as it is
    };
    std::string folder;
    std::string name;
    Action action = Action::removes;
    std::string reason;  // keeps only: why, as a phrase ("it was changed after the batch")
    bool operator==(const MetadataTakeback&) const = default;
};

// Everything the undo window shows: the question's text, then every file
// the undo renames back and the batch's metadata files, grouped by what the
// undo does with them.
struct UndoQuestion {
    std::string text;
    // The folder the text names; the list names its folders from it.
    // Empty: every folder in full.
    std::string folder_path;
    std::vector<FileRename> renames;  // each file's current path as source, its path once put back as destination
    std::vector<MetadataTakeback> metadata;
    // What the undo cannot do, said also when nobody is asked ("undo
    // --yes"); part of `text` too. Empty when it can do everything.
    std::string warning = {};
};

// The user's answer to a question: true only for "Yes". Unexpected when no
// window could be shown, with the reason in plain words ("no display is
// available"); the details went to standard error.
using Answer = std::expected<bool, std::string>;

// Shows the modal "Confirm Cinderwick rename" dialog for `batch` and blocks
// until the user answers.
Answer confirm_batch(const BatchConfirmation& batch);

// Shows the modal "Undo Cinderwick rename" question with `question`'s text
// and list below it and blocks until the user answers.
Answer confirm_undo(const UndoQuestion& question);

// The dialog's informative text (exposed for tests). `replaced_files`, the
// existing metadata files the batch replaces, adds a sentence when not 0.
std::string confirmation_informative_text(std::string_view folder_path, std::string_view show_name,
                                          std::uint64_t files_to_rename, std::uint64_t metadata_files,
                                          std::uint64_t replaced_files = 0);

// Shows a modal picker for exactly one existing folder, titled `title`, with
// no starting folder and no filters. The chosen folder's path, or nothing
// when the user closed it without a choice.
std::optional<std::string> choose_folder(std::string_view title);

// Dispatches at most 32 pending native events without waiting. Does nothing
// off the main thread or when no backend has been loaded.
void pump_native_events();

}  // namespace cinderwick
