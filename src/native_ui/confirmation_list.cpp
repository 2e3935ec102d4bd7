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

bool is_format_character(char32_t code) {
    return std::any_of(std::begin(kFormatCharacters), std::end(kFormatCharacters),
                       [code](const auto& range) { return code >= range.first && code <= range.second; });
}

// Characters that reorder, break, hide in or otherwise act on the text
// around them.
bool acts_on_surrounding_text(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 || is_format_character(code);
}

// "<U+XXXX>" (at least four hexadecimal digits) after `text`.
void append_code_name(std::string& text, char32_t code) {
    char name[16];
    (void)std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(code));
    text += name;
}

// The folder every rename lies in or below: the longest common run of
// leading components of their folders.
std::string innermost_common_folder(const std::vector<FileRename>& renames) {
    if (renames.empty()) return {};
    const std::string first = parent_path(renames.front().source);
    const PathComponents first_components = path_components(first);
    std::size_t common = first_components.names.size();
    for (const FileRename& rename : renames) {
        const std::string folder = parent_path(rename.source);
        const PathComponents components = path_components(folder);
        if (components.absolute != first_components.absolute) return {};
        const auto [mismatch, unused] =
            std::mismatch(first_components.names.begin(), first_components.names.begin() + common,
                          components.names.begin(), components.names.end());
        common = static_cast<std::size_t>(mismatch - first_components.names.begin());
    }
    std::string base = first_components.absolute ? "/" : "";
    for (std::size_t i = 0; i < common; ++i) base = join_path(base, first_components.names[i]);
    return base;
}

// How the list names a folder.
class FolderNamer {
public:
    explicit FolderNamer(const BatchConfirmation& batch)
        : base_(batch.folders_in_full ? std::string() : innermost_common_folder(batch.renames)),
          base_components_(path_components(base_).names.size()) {}

    std::string operator()(const std::string& folder) const {
        if (base_.empty() || !path_starts_with(folder, base_)) return shown_text(folder);
        const std::string_view base_name = final_component(base_);
        std::string name(base_name.empty() ? std::string_view(base_) : base_name);
        const PathComponents components = path_components(folder);
        for (std::size_t i = base_components_; i < components.names.size(); ++i) {
            name = join_path(name, components.names[i]);
        }
        return shown_text(name);
    }

private:
    std::string base_;
    std::size_t base_components_;
};

// Files grouped by their folder, folders in the order they first appear.
template <typename Item>
class FolderGroups {
public:
    void add(const std::string& folder, const Item& item) {
        const auto [found, inserted] = index_.try_emplace(folder, groups_.size());
        if (inserted) groups_.push_back({folder, {}});
        groups_[found->second].second.push_back(&item);
    }

    void append_to(std::vector<ListLine>& lines, const FolderNamer& name_folder,
                   ListLine (*line_for)(const Item&)) const {
        for (const auto& [folder, items] : groups_) {
            lines.push_back({ListLineKind::folder, name_folder(folder), {}});
            for (const Item* item : items) lines.push_back(line_for(*item));
        }
    }

private:
    std::vector<std::pair<std::string, std::vector<const Item*>>> groups_;
    std::unordered_map<std::string, std::size_t> index_;
};

ListLine rename_line(const FileRename& rename) {
    return {ListLineKind::rename, shown_text(final_component(rename.source)),
            shown_text(final_component(rename.destination))};
}

ListLine write_line(const std::string& path) { return {ListLineKind::write, shown_text(final_component(path)), {}}; }

}  // namespace

std::string shown_text(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (const char32_t code : decode_utf8(lossy_utf8(bytes))) {
        if (code < 0x20) {
            append_utf8(shown, 0x2400 + code);
        } else if (code == 0x7F) {
            append_utf8(shown, 0x2421);
        } else if (acts_on_surrounding_text(code)) {
            append_code_name(shown, code);
        } else {
            append_utf8(shown, code);
        }
    }
    return shown;
}

std::string shown_paragraphs(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char32_t code : decode_utf8(lossy_utf8(text))) {
        if (code == 0) {
            append_utf8(shown, 0xFFFD);
        } else if (acts_on_surrounding_text(code)) {
            append_code_name(shown, code);
        } else {
            append_utf8(shown, code);
        }
    }
    return shown;
}

ConfirmationList confirmation_list(const BatchConfirmation& batch) {
    const FolderNamer name_folder(batch);
    FolderGroups<FileRename> renames;
    for (const FileRename& rename : batch.renames) renames.add(parent_path(rename.source), rename);
    FolderGroups<std::string> writes;
    for (const std::string& path : batch.writes) writes.add(parent_path(path), path);

    ConfirmationList list;
    list.lines.reserve(2 * batch.renames.size() + batch.writes.size() + 2);
    list.lines.push_back({ListLineKind::heading, "Files to rename", {}});
    renames.append_to(list.lines, name_folder, rename_line);
    if (!batch.writes.empty()) {
        list.lines.push_back({ListLineKind::heading, "Metadata files to write", {}});
        writes.append_to(list.lines, name_folder, write_line);
    }
    list.visible_lines = list.lines.size() <= kMostLinesWithoutScrolling ? list.lines.size() : kLinesBeforeScrolling;
    return list;
}

}  // namespace cinderwick
