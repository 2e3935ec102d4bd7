// native_ui.h: the windows come from the window module (GTK or AppKit) that
// ui_module_loader.h opens on first use.
#include "native_ui/native_ui.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native_ui/confirmation_list.h"
#include "native_ui/ui_module_loader.h"
#include "support/platform.h"
#include "support/standard_error.h"

namespace cinderwick {
namespace {

constexpr int kMaxEventsPerPump = 32;
constexpr const char* kConfirmationTitle = "Confirm Cinderwick rename";
constexpr const char* kUndoTitle = "Undo Cinderwick rename";

// The toolkit takes NUL-terminated UTF-8: anything else would cut the text
// short or blank it, so such bytes are shown as U+FFFD; characters that
// hide or reorder text are spelled out (shown_paragraphs).
std::string displayable(std::string_view text) { return shown_paragraphs(text); }

// Asks the Yes/No question `title` with `text` and `list` below it;
// without a window module, says why after `refusal` on standard error and
// answers why in plain words.
Answer ask(const char* title, std::string_view text, const cinderwick_ui_batch_list& list, std::string_view refusal) {
    const auto module = load_window_module();
    if (!module) {
        write_standard_error_line(std::string(refusal) + module.error().detail);
        return std::unexpected(module.error().reason);
    }
    const std::string secondary = displayable(text);
    // Where the system has an activation policy, the AppKit module sets and
    // restores it around the dialog; Linux has none.
    const bool approved = (*module)->confirm_batch(title, secondary.c_str(), &list) == 1;
    pump_native_events();
    return approved;
}

// A list as the window module takes it, with the texts it points to.
class ModuleList {
public:
    explicit ModuleList(ConfirmationList list) : list_(std::move(list)) {
        lines_.reserve(list_.lines.size());
        // Every line's parts first, so that the storage no longer moves.
        std::size_t offsets = 0;
        for (const ListLine& line : list_.lines) offsets += 2 * (line.changed.size() + line.new_changed.size());
        offsets_.reserve(offsets);
        for (const ListLine& line : list_.lines) {
            const std::size_t* changed = flattened(line.changed);
            const std::size_t* new_changed = flattened(line.new_changed);
            // A companion moves (a new name) or keeps its name (a note).
            const bool moving_companion = line.kind == ListLineKind::companion && !line.new_name.empty();
            const bool staying_companion = line.kind == ListLineKind::companion && line.new_name.empty();
            lines_.push_back({static_cast<int>(line.kind), line.text.c_str(),
                              line.kind == ListLineKind::rename || moving_companion ? line.new_name.c_str() : nullptr,
                              line.kind == ListLineKind::write || staying_companion ? line.note.c_str() : nullptr,
                              changed, line.changed.size(), new_changed, line.new_changed.size(), line.detail.c_str()});
        }
    }

    ModuleList(const ModuleList&) = delete;
    ModuleList& operator=(const ModuleList&) = delete;

    cinderwick_ui_batch_list shown() const { return {lines_.data(), lines_.size()}; }

private:
    // `parts` as pairs of offsets appended to offsets_; null when none.
    const std::size_t* flattened(const ChangedParts& parts) {
        if (parts.empty()) return nullptr;
        const std::size_t first = offsets_.size();
        for (const ChangedPart& part : parts) offsets_.insert(offsets_.end(), {part.from, part.to});
        return offsets_.data() + first;
    }

    ConfirmationList list_;
    std::vector<std::size_t> offsets_;
    std::vector<cinderwick_ui_line> lines_;
};

// Whether the file at `path` was made at `moment` or later; false where the
// file system does not tell.
bool made_since(const char* path, const timespec& moment) {
    const auto born = birth_time(path);
    if (!born) return false;
    return born->tv_sec > moment.tv_sec || (born->tv_sec == moment.tv_sec && born->tv_nsec >= moment.tv_nsec);
}

// The home folder the list's details name "~"; empty when unknown.
std::string_view home_for_details() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string_view(home) : std::string_view();
}

}  // namespace

Answer confirm_batch(const BatchConfirmation& batch) {
    const ModuleList list(confirmation_list(batch, home_for_details()));
    const auto replaced =
        std::ranges::count(batch.writes, MetadataFileWrite::Effect::replaces, &MetadataFileWrite::effect);
    return ask(kConfirmationTitle,
               confirmation_informative_text(batch.folder_path, batch.show_name, batch.renames.size(),
                                             batch.metadata_files, static_cast<std::uint64_t>(replaced)),
               list.shown(), "Cinderwick declined the rename because it cannot ask for confirmation: ");
}

Answer confirm_undo(const UndoQuestion& question) {
    const ModuleList list(undo_list(question, home_for_details()));
    return ask(kUndoTitle, question.text, list.shown(), "Cinderwick cannot show the undo window: ");
}

std::optional<std::string> choose_folder(std::string_view title) {
    const auto module = load_window_module();
    if (!module) {
        write_standard_error_line("Cinderwick chose no folder because it cannot show the folder picker: " +
                                  module.error().detail);
        return std::nullopt;
    }
    const std::string shown_title = displayable(title);
    const timespec opened = file_system_clock_now();
    const std::unique_ptr<char, cinderwick_ui_free_function> chosen((*module)->choose_folder(shown_title.c_str()),
                                                                    (*module)->free_text);
    pump_native_events();
    if (chosen == nullptr) return std::nullopt;
    if (made_since(chosen.get(), opened)) {
        // Only what was chosen from what existed is approved. A folder the
        // picker made on its way (from a typed name) is taken away again,
        // when nothing has been put into it.
        const bool removed = ::rmdir(chosen.get()) == 0;
        write_standard_error_line("Cinderwick chose no folder: " + shown_text(chosen.get()) +
                                  " did not exist when the folder picker opened" +
                                  (removed ? "; the empty folder was removed." : "."));
        return std::nullopt;
    }
    return std::string(chosen.get());
}

void pump_native_events() {
    if (!on_main_thread()) return;
    if (const UiModule* module = started_window_module()) module->pump(kMaxEventsPerPump);
}

}  // namespace cinderwick
