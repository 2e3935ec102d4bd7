/*
 * Turns a planned batch of renames, or its undo, into the flat list of lines a window shows:
 * headings, folder lines, and the files under each folder. Items are first grouped by folder
 * through pointers to the caller's data, then written out group by group, with one function making
 * an item's line and an optional second adding the lines that belong to it. Names and reasons pass
 * through shown_text() before they reach a line, so a strange file name can neither break a line
 * nor disguise itself. Nothing here is kept between calls, and the batch must stay unchanged while
 * its list is being built.
 */
#include "native_ui/confirmation_list.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "support/byte_path.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

// Unicode's format characters (general category Cf, Unicode 15.0): zero
// width, joiners, the bidirectional controls, the byte order mark, tags.
// They show nothing of their own, so two names that differ only by them
// would read the same.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Both ends of a range belong to it, so a single character is written as a pair of equal values.
bool is_format_character(char32_t code) {
    return std::any_of(std::begin(kFormatCharacters), std::end(kFormatCharacters),
                       [code](const auto& range) { return code >= range.first && code <= range.second; });
}

// Characters that reorder, break, hide in or otherwise act on the text
// around them.
bool acts_on_surrounding_text(char32_t code) {
    // The controls below 0x20 and 0x7F are left out because the two callers treat them
    // differently: shown_text() draws a picture for them, while shown_paragraphs() lets line
    // breaks through.
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 || is_format_character(code);
}

// "<U+XXXX>" (at least four hexadecimal digits) after `text`.
void append_code_name(std::string& text, char32_t code) {
    // The longest result is "<U+10FFFF>", 10 characters and the terminating zero, so 16 bytes
    // always hold it.
    char name[16];
    (void)std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(code));
    text += name;
}

ListLine line_of(ListLineKind kind, std::string text) {
    ListLine line;
    line.kind = kind;
    line.text = std::move(text);
    return line;
}

// How the list names a folder.
class FolderNamer {
public:
    // The count reads the member base_, not the parameter, which works because base_ is declared
    // first and therefore initialised first. Keep the two members in that order.
    explicit FolderNamer(std::string_view base) : base_(base), base_components_(path_components(base_).names.size()) {}

    std::string operator()(const std::string& folder) const {
        // A folder outside the base, or any folder when there is no base, is named by its whole
        // path.
        if (base_.empty() || !path_starts_with(folder, base_)) return shown_text(folder);
        const std::string_view base_name = final_component(base_);
        // A base without a final component, such as the root, stands under its own text instead of
        // an empty name.
        std::string name(base_name.empty() ? std::string_view(base_) : base_name);
        const PathComponents components = path_components(folder);
        // Appends what lies below the base to the base's own name: with base "/media/Show", the
        // folder "/media/Show/Season 1" reads "Show/Season 1". The base folder itself adds nothing
        // and reads "Show".
        for (std::size_t i = base_components_; i < components.names.size(); ++i) {
            name = join_path(name, components.names[i]);
        }
        return shown_text(name);
    }

private:
    std::string base_;
    std::size_t base_components_;
};

// A folder line's text: a path too long for any window keeps its last
// folder whole.
std::string folder_line_text(std::string_view name) {
    const std::string_view last = final_component(name);
    // A byte range, start included and end excluded: "Show/Season 1" has 13 bytes and its last
    // part 8, which gives {5, 13}.
    ChangedParts kept{{name.size() - last.size(), name.size()}};
    return shortened_text(name, kept);
}

// A folder's whole path for a detail, the home folder as "~".
std::string detail_folder(const std::string& folder, std::string_view home) {
    if (home.empty() || home == "/" || !path_starts_with(folder, home)) return shown_text(folder);
    std::string_view rest = std::string_view(folder).substr(home.size());
    // The "~" is used only when the remainder is empty or starts with a slash: with home
    // "/home/me", "/home/me/TV" becomes "~/TV". Otherwise the "~" would run into a folder's name,
    // so the whole path is shown.
    if (!rest.empty() && rest.front() != '/') return shown_text(folder);
    return "~" + shown_text(rest);
}

// Files grouped by their folder, folders in the order they first appear.
template <typename Item>
class FolderGroups {
public:
    // Stores the address of `item`, not a copy, so the item must stay where it is until
    // append_to() has run. A temporary or a loop's own copy would leave a dangling pointer.
    void add(const std::string& folder, const Item& item) {
        // The map holds positions in groups_, which stay valid as the vector grows. A new folder
        // gets the current size, exactly the position the next push_back fills.
        const auto [found, inserted] = index_.try_emplace(folder, groups_.size());
        if (inserted) groups_.push_back({folder, {}});
        groups_[found->second].second.push_back(&item);
    }

    bool empty() const { return groups_.empty(); }

    // Each folder's line, then the line_for() each of its items and the
    // lines that `then` (when set) appends after it, each line's detail
    // telling what happens in the folder.
    void append_to(std::vector<ListLine>& lines, const FolderNamer& name_folder, std::string_view home,
                   ListLine (*line_for)(const Item&),
                   void (*then)(const Item&, std::vector<ListLine>&) = nullptr) const {
        for (const auto& [folder, items] : groups_) {
            std::string whole_folder = detail_folder(folder, home);
            ListLine folder_line = line_of(ListLineKind::folder, folder_line_text(name_folder(folder)));
            folder_line.detail = whole_folder;
            lines.push_back(std::move(folder_line));
            for (const Item* item : items) {
                // Remembers an index rather than a reference, since the pushes below may
                // reallocate `lines`. The loop that follows then covers the item's line and
                // whatever `then` added.
                const std::size_t first = lines.size();
                lines.push_back(line_for(*item));
                if (then != nullptr) then(*item, lines);
                for (std::size_t k = first; k < lines.size(); ++k) {
                    // The line functions fill the detail without its folder, and it is put in
                    // front here once: "In ~/TV: a.mkv becomes b.mkv".
                    lines[k].detail = "In " + whole_folder + ": " + lines[k].detail;
                }
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::vector<const Item*>>> groups_;
    std::unordered_map<std::string, std::size_t> index_;
};

// The names whole in the detail; in the line, shortened where too long for
// any window, keeping what differs.
ListLine rename_line(const FileRename& rename) {
    // Names are made showable before they are compared, so the differing parts are positions in
    // the text on display and not in the raw file name.
    const std::string current = shown_text(final_component(rename.source));
    const std::string next = shown_text(final_component(rename.destination));
    const NameDifference difference = name_difference(current, next);
    ListLine line = line_of(ListLineKind::rename, current);
    line.new_name = next;
    line.changed = difference.current;
    line.new_changed = difference.next;
    line.text = shortened_text(current, line.changed);
    line.new_name = shortened_text(next, line.new_changed);
    // Built from the full names, not from line.text and line.new_name, which may have been
    // shortened by now.
    line.detail = current + " becomes " + next;
    return line;
}

// What happens to the written file when that is more than a new file.
std::string write_note(const MetadataFileWrite& write) {
    // A plain new file has no note, and write_line() relies on that empty text to say "is written"
    // instead.
    switch (write.effect) {
        case MetadataFileWrite::Effect::creates:
            break;
        case MetadataFileWrite::Effect::replaces:
            return "replaces the existing file";
        case MetadataFileWrite::Effect::keeps:
            return "will not be written: a file with this name exists";
        case MetadataFileWrite::Effect::refused:
            return "will not be written: " + shown_text(write.refusal);
    }
    return {};
}

ListLine takeback_line(const MetadataTakeback& file) {
    using Action = MetadataTakeback::Action;
    std::string note;
    // A reason is read only for a file that is kept; for the other actions the note stays empty.
    if (file.action == Action::keeps) note = shown_text(file.reason);
    ListLine line = line_of(ListLineKind::write, shown_text(file.name));
    line.note = note;
    line.detail = line.text + (file.action == Action::removes    ? " is removed"
                               : file.action == Action::restores ? " is put back"
                                                                 : " is kept: " + note);
    return line;
}

// A rename of the batch and the files named after its video.
struct RenameWithCompanions {
    // Both pointers lead into the BatchConfirmation being listed, which must outlive this.
    const FileRename* rename;
    const CompanionFiles* companions;  // null when it has none
};

// Gives rename_line() the signature that append_to() expects for this item type.
ListLine video_line(const RenameWithCompanions& video) { return rename_line(*video.rename); }

// The companion lines of `video`: those renamed with it, then those that
// keep their names.
void append_companion_lines(const RenameWithCompanions& video, std::vector<ListLine>& lines) {
    if (video.companions == nullptr) return;
    const std::string video_name = shown_text(final_component(video.rename->source));
    for (const FileRename& companion : video.companions->moving) {
        ListLine line = rename_line(companion);
        // rename_line() marks its result as a rename of its own; the kind is changed so the line
        // counts as belonging to the video above it.
        line.kind = ListLineKind::companion;
        line.detail += ", with " + video_name;
        lines.push_back(std::move(line));
    }
    for (const StayingFile& file : video.companions->staying) {
        ListLine line = line_of(ListLineKind::companion, shown_text(final_component(file.path)));
        line.note = "keeps its name: " + shown_text(file.reason);
        line.detail = line.text + " " + line.note;
        lines.push_back(std::move(line));
    }
}

ListLine write_line(const MetadataFileWrite& write) {
    ListLine line = line_of(ListLineKind::write, shown_text(write.name));
    line.note = write_note(write);
    line.detail = line.text + (line.note.empty() ? std::string(" is written") : " " + line.note);
    return line;
}

// Decides the section: a kept or refused file goes under "Metadata files not written", with its
// note telling why.
bool is_written(const MetadataFileWrite& write) {
    return write.effect == MetadataFileWrite::Effect::creates || write.effect == MetadataFileWrite::Effect::replaces;
}

}  // namespace

std::string shown_text(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    // The bytes are first made valid UTF-8, because a file name on disk may hold any bytes.
    for (const char32_t code : decode_utf8(lossy_utf8(bytes))) {
        if (code < 0x20) {
            // The control pictures start at U+2400 in the order of the controls, so a line feed
            // (0x0A) shows as U+240A and the text stays on one line.
            append_utf8(shown, 0x2400 + code);
        } else if (code == 0x7F) {
            // The delete character's picture lies outside that sequence, so adding 0x2400 would
            // not reach it.
            append_utf8(shown, 0x2421);
        } else if (acts_on_surrounding_text(code)) {
            append_code_name(shown, code);
        } else {
            append_utf8(shown, code);
        }
    }
    return shown;
}

// For text that may span several lines: unlike in shown_text(), line breaks and tabs pass through
// unchanged.
std::string shown_paragraphs(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char32_t code : decode_utf8(lossy_utf8(text))) {
        if (code == 0) {
            // A zero would end the text early wherever it is handled as a C string.
            append_utf8(shown, 0xFFFD);
        } else if (acts_on_surrounding_text(code)) {
            append_code_name(shown, code);
        } else {
            append_utf8(shown, code);
        }
    }
    return shown;
}

ConfirmationList confirmation_list(const BatchConfirmation& batch, std::string_view home) {
    const FolderNamer name_folder(batch.folder_path);
    std::vector<RenameWithCompanions> videos;
    videos.reserve(batch.renames.size());
    std::size_t companion_lines = 0;
    for (std::size_t i = 0; i < batch.renames.size(); ++i) {
        // The companion list may be shorter than the renames; a video beyond its end simply has
        // none.
        const CompanionFiles* companions = i < batch.companions.size() ? &batch.companions[i] : nullptr;
        if (companions != nullptr) companion_lines += companions->moving.size() + companions->staying.size();
        videos.push_back({&batch.renames[i], companions});
    }
    FolderGroups<RenameWithCompanions> renames;
    // Runs after `videos` is complete and takes references into it, since the groups keep the
    // addresses of its elements.
    for (const RenameWithCompanions& video : videos) renames.add(parent_path(video.rename->source), video);
    FolderGroups<MetadataFileWrite> writes;
    FolderGroups<MetadataFileWrite> not_written;
    for (const MetadataFileWrite& write : batch.writes)
        (is_written(write) ? writes : not_written).add(write.folder, write);

    ConfirmationList list;
    // An upper bound: at worst each rename and each write brings a folder line of its own, plus
    // three headings. Two renames, one companion and one write reserve 4 + 1 + 2 + 3 = 10 lines.
    list.lines.reserve(2 * batch.renames.size() + companion_lines + 2 * batch.writes.size() + 3);
    list.lines.push_back(line_of(ListLineKind::heading, "Files to rename"));
    renames.append_to(list.lines, name_folder, home, video_line, append_companion_lines);
    if (!writes.empty()) {
        list.lines.push_back(line_of(ListLineKind::heading, "Metadata files to write"));
        writes.append_to(list.lines, name_folder, home, write_line);
    }
    if (!not_written.empty()) {
        list.lines.push_back(line_of(ListLineKind::heading, "Metadata files not written"));
        not_written.append_to(list.lines, name_folder, home, write_line);
    }
    return list;
}

ConfirmationList undo_list(const UndoQuestion& question, std::string_view home) {
    using Action = MetadataTakeback::Action;
    const FolderNamer name_folder(question.folder_path);
    ConfirmationList list;
    // Unlike in confirmation_list(), the rename heading is left out when there is nothing to
    // rename, as an undo may concern metadata alone.
    if (!question.renames.empty()) {
        FolderGroups<FileRename> renames;
        for (const FileRename& rename : question.renames) renames.add(parent_path(rename.source), rename);
        list.lines.reserve(2 * question.renames.size() + 1);
        list.lines.push_back(line_of(ListLineKind::heading, "Files to rename back"));
        renames.append_to(list.lines, name_folder, home, rename_line);
    }
    constexpr std::pair<Action, const char*> kSections[] = {{Action::removes, "Metadata files to remove"},
                                                            {Action::restores, "Metadata files to put back"},
                                                            {Action::keeps, "Metadata files kept"}};
    // One pass over the metadata per action, so the sections come in the order of this table
    // whatever the order of the files. A section without files gets no heading.
    for (const auto& [action, heading] : kSections) {
        FolderGroups<MetadataTakeback> files;
        for (const MetadataTakeback& file : question.metadata) {
            if (file.action == action) files.add(file.folder, file);
        }
        if (files.empty()) continue;
        list.lines.push_back(line_of(ListLineKind::heading, heading));
        files.append_to(list.lines, name_folder, home, takeback_line);
    }
    return list;
}

}  // namespace cinderwick
