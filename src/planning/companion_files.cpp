#include "planning/companion_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "planning/another_spelling.h"
#include "planning/name_rules.h"
#include "planning/operation_preparation.h"
#include "support/byte_path.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

constexpr std::array<std::string_view, 15> kVideoExtensions = {"mkv", "mp4",  "m4v", "avi",  "mov", "wmv", "ts", "m2ts",
                                                               "mts", "webm", "mpg", "mpeg", "flv", "ogv", "3gp"};
constexpr std::array<std::string_view, 8> kImageExtensions = {"jpg", "jpeg", "png", "webp", "gif", "bmp", "tbn", "bif"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&lower](char x, char y) { return lower(x) == lower(y); });
}

template <std::size_t N>
bool has_extension_of(std::string_view name, const std::array<std::string_view, N>& extensions) {
    const auto extension = file_extension(name);
    return extension && std::ranges::any_of(extensions, [&extension](std::string_view known) {
               return equal_ignoring_ascii_case(*extension, known);
           });
}

// One name of a video's folder as read.
struct FolderName {
    std::string name;
    unsigned char type;  // d_type
};

// The names in `folder` in byte order, so that a video's companions are
// shown and moved in an order that does not depend on the file system.
std::vector<FolderName> read_names(const std::string& folder) {
    std::vector<FolderName> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.push_back({std::string(name), entry->d_type});
    }
    ::closedir(dir);
    std::ranges::sort(names, {}, &FolderName::name);
    return names;
}

// A companion found beside a planned video, before its new name is judged.
struct Candidate {
    std::size_t entry;  // in the plan
    CompanionFile file;
    std::optional<std::string> stays;  // why it keeps its name
};

// The companions in `folder` of the plan entries `videos` (all in it) that
// change their names; `moving` holds every source of the batch.
void find_in_folder(const std::string& folder, const std::vector<std::size_t>& videos,
                    const std::vector<PlannedRename>& plan, const std::unordered_set<std::string_view>& moving,
                    std::vector<Candidate>& found) {
    const std::vector<FolderName> names = read_names(folder);
    // Every video of the folder counts for the longest stem, planned or not.
    std::unordered_map<std::string_view, std::optional<std::size_t>> stems;
    for (const FolderName& entry : names) {
        if (entry.type == DT_DIR) continue;
        if (const auto stem = video_stem(entry.name)) stems.emplace(*stem, std::nullopt);
    }
    for (const std::size_t i : videos) {
        const std::string_view name = final_component(plan[i].source);
        const auto stem = video_stem(name);
        // A video that keeps its stem (a new extension only) leaves its
        // companions' names as they are; one whose new name has no video
        // extension gives them no stem to take.
        const auto new_stem = video_stem(final_component(plan[i].destination));
        if (!stem || !new_stem || *new_stem == *stem) continue;
        if (auto known = stems.find(*stem); known != stems.end()) known->second = i;
    }
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return;
    for (const FolderName& entry : names) {
        if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
        if (is_video_file_name(entry.name)) continue;
        const std::string path = join_path(folder, entry.name);
        if (moving.contains(path)) continue;
        // The longest stem first: a separator closes each candidate stem.
        std::optional<std::size_t> owner;
        std::string_view suffix;
        for (std::size_t end = entry.name.size(); end-- > 1;) {
            if (entry.name[end] != '.' && entry.name[end] != '-') continue;
            const auto stem = stems.find(std::string_view(entry.name).substr(0, end));
            if (stem == stems.end()) continue;
            const auto fits = companion_suffix(entry.name, stem->first);
            if (!fits) continue;
            owner = stem->second;
            suffix = *fits;
            break;
        }
        if (!owner) continue;
        struct stat info{};
        if (::fstatat(folder_fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        const std::string_view new_stem = *video_stem(final_component(plan[*owner].destination));
        CompanionFile file;
        file.source = path;
        file.destination = join_path(folder, std::string(new_stem) + std::string(suffix));
        file.identity = identity_of(info);
        file.size = static_cast<std::uint64_t>(info.st_size);
        found.push_back({*owner, std::move(file), std::nullopt});
    }
    ::close(folder_fd);
}

// Judges each candidate's new name against the disk and the batch.
void judge_new_names(std::vector<Candidate>& found, const std::unordered_map<std::string_view, FileIdentity>& moving) {
    std::unordered_set<std::string> claimed;
    for (Candidate& candidate : found) {
        CompanionFile& file = candidate.file;
        const std::string new_name(final_component(file.destination));
        if (auto valid = validate_file_name(new_name); !valid) {
            candidate.stays = "its new name " + lossy_utf8(new_name) + " is not valid: " + valid.error();
            continue;
        }
        if (!claimed.insert(destination_key(file.destination)).second) {
            candidate.stays = "another file of this batch takes its new name " + lossy_utf8(new_name);
            continue;
        }
        struct stat info{};
        if (::lstat(file.destination.c_str(), &info) != 0) continue;
        // On a file system that ignores letter case the new name may be the
        // file itself.
        if (identity_of(info) == file.identity || is_another_spelling(file.source, file.destination)) continue;
        if (const auto holder = moving.find(file.destination); holder != moving.end()) {
            file.destination_holder = holder->second;
        } else {
            candidate.stays = "its new name " + lossy_utf8(new_name) + " is taken";
        }
    }
    // A companion whose new name is held by one that stays must stay too.
    std::unordered_map<std::string_view, Candidate*> by_source;
    for (Candidate& candidate : found) by_source.emplace(candidate.file.source, &candidate);
    for (bool changed = true; changed;) {
        changed = false;
        for (Candidate& candidate : found) {
            if (candidate.stays || !candidate.file.destination_holder) continue;
            const auto holder = by_source.find(candidate.file.destination);
            if (holder == by_source.end() || !holder->second->stays) continue;
            candidate.stays = "its new name " + lossy_utf8(final_component(candidate.file.destination)) +
                              " is taken by a file that keeps its name";
            changed = true;
        }
    }
}

}  // namespace

bool is_video_file_name(std::string_view name) { return has_extension_of(name, kVideoExtensions); }

std::optional<std::string_view> video_stem(std::string_view name) {
    if (!is_video_file_name(name)) return std::nullopt;
    return name.substr(0, name.rfind('.'));
}

std::optional<std::string_view> companion_suffix(std::string_view name, std::string_view stem) {
    if (stem.empty() || name.size() < stem.size() + 2 || !name.starts_with(stem) || is_video_file_name(name)) {
        return std::nullopt;
    }
    const std::string_view suffix = name.substr(stem.size());
    if (suffix.front() == '.') return suffix;
    if (suffix.front() == '-' && has_extension_of(suffix.substr(1), kImageExtensions)) return suffix;
    return std::nullopt;
}

void attach_companions(std::vector<PlannedRename>& plan) {
    std::unordered_set<std::string_view> sources;
    std::map<std::string, std::vector<std::size_t>, PathOrder> folders;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        sources.insert(plan[i].source);
        folders[parent_path(plan[i].source)].push_back(i);
    }
    std::vector<Candidate> found;
    for (const auto& [folder, videos] : folders) find_in_folder(folder, videos, plan, sources, found);
    if (found.empty()) return;
    std::unordered_map<std::string_view, FileIdentity> moving;
    for (const PlannedRename& entry : plan) moving.emplace(entry.source, entry.source_identity);
    for (const Candidate& candidate : found) moving.emplace(candidate.file.source, candidate.file.identity);
    judge_new_names(found, moving);
    for (Candidate& candidate : found) {
        PlannedRename& entry = plan[candidate.entry];
        if (candidate.stays) {
            entry.staying_companions.push_back({std::move(candidate.file.source), std::move(*candidate.stays)});
        } else {
            entry.companions.push_back(std::move(candidate.file));
        }
    }
}

}  // namespace cinderwick
