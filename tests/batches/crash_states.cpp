/*
 * Turns a log of file-system calls into the disks a power cut could leave, by replaying subsets of
 * them on a small in-memory disk. parse_change_record makes the changes; the CrashStates
 * constructor replays them once to number the files they concern and finds the sync that forces
 * each; for_each_state then rebuilds a disk from the initial one for each cut and choice. Both
 * replays use apply_change, which refuses a change whose ground is missing, so losing one change
 * takes its dependents along. Contents belong to file numbers, not names, and so follow renames
 * and links.
 */
#include "batches/crash_states.h"

#include <algorithm>
#include <sstream>

namespace cinderwick::testing {
namespace {

using Kind = FileSystemChange::Kind;

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Strictly below: a folder is not under itself, and the check for '/' keeps "/r/ab" from counting
// as under "/r/a".
bool under(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Folders outside the root are not listed in `folders` and are taken to exist; otherwise a move
// out of the root would be refused.
bool folder_exists(const Disk& disk, const std::string& path) {
    return disk.folders.contains(path) || !under(path, disk.root);
}

bool name_free(const Disk& disk, const std::string& path) {
    return folder_exists(disk, parent_of(path)) && !disk.folders.contains(path);
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

bool moves_a_name(Kind kind) { return kind == Kind::rename || kind == Kind::link; }
bool changes_contents(Kind kind) { return kind == Kind::write || kind == Kind::truncate; }
bool is_sync(Kind kind) { return kind == Kind::fsync || kind == Kind::syncfs; }

// The folder whose sync forces a change of names.
std::string folder_of(const FileSystemChange& change) {
    return parent_of(moves_a_name(change.kind) ? change.target : change.path);
}

// Moves the folder `from` with everything below it to `to`.
void move_folder(Disk& disk, const std::string& from, const std::string& to) {
    // Moving "/r/a" to "/r/c" turns "/r/a/x" into "/r/c/x". Both containers are rebuilt because
    // their keys cannot be changed in place.
    const auto moved = [&](const std::string& path) { return to + path.substr(from.size()); };
    std::set<std::string> folders;
    for (const std::string& folder : disk.folders) {
        folders.insert(folder == from || under(folder, from) ? moved(folder) : folder);
    }
    std::map<std::string, int> names;
    for (const auto& [path, file] : disk.names) names[under(path, from) ? moved(path) : path] = file;
    disk.folders = std::move(folders);
    disk.names = std::move(names);
}

}  // namespace

std::vector<FileSystemChange> parse_change_record(const std::string& text, const std::string& root,
                                                  const std::function<bool(const std::string&)>& ignored) {
    static const std::map<std::string, Kind> kinds = {
        {"create", Kind::create}, {"write", Kind::write},   {"truncate", Kind::truncate}, {"mkdir", Kind::mkdir},
        {"rmdir", Kind::rmdir},   {"unlink", Kind::unlink}, {"rename", Kind::rename},     {"link", Kind::link},
        {"fsync", Kind::fsync},   {"syncfs", Kind::syncfs}};
    std::vector<FileSystemChange> changes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        if (fields.size() < 2 || !kinds.contains(fields[0])) continue;
        FileSystemChange change{kinds.at(fields[0]), fields[1], "", 0, "", -1};
        if (moves_a_name(change.kind) && fields.size() > 2) change.target = fields[2];
        if (change.kind == Kind::truncate && fields.size() > 2) change.offset = std::stoull(fields[2]);
        if (change.kind == Kind::write && fields.size() > 3) {
            change.offset = std::stoull(fields[2]);
            change.bytes = from_hex(fields[3]);
        }
        // A syncfs is kept whatever its path, since it forces changes everywhere. A rename or link
        // is inside when either end is, but one ignored end drops the whole change.
        if (change.kind != Kind::syncfs) {
            const bool inside = change.path == root || under(change.path, root) || under(change.target, root);
            if (!inside || ignored(change.path) || (!change.target.empty() && ignored(change.target))) continue;
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

bool apply_change(Disk& disk, const FileSystemChange& change) {
    switch (change.kind) {
        case Kind::create:
            if (!name_free(disk, change.path) || disk.names.contains(change.path)) return false;
            disk.names[change.path] = change.file;
            disk.contents.try_emplace(change.file);
            return true;
        case Kind::write: {
            // The contents are found by number alone, so a write whose create was lost still
            // lands, in contents without a name; for_each_state erases them unless a link names
            // them.
            std::string& bytes = disk.contents[change.file];
            // The size grows first, as replace throws for an offset beyond the end. Writing 2
            // bytes at offset 5 of a 3-byte file gives 7 bytes, with a gap of two zero bytes.
            if (bytes.size() < change.offset + change.bytes.size()) bytes.resize(change.offset + change.bytes.size());
            bytes.replace(change.offset, change.bytes.size(), change.bytes);
            return true;
        }
        case Kind::truncate:
            disk.contents[change.file].resize(change.offset);
            return true;
        case Kind::mkdir:
            if (!name_free(disk, change.path) || disk.names.contains(change.path)) return false;
            disk.folders.insert(change.path);
            return true;
        case Kind::rmdir: {
            const auto inside = [&](const auto& entry) { return under(entry, change.path); };
            // Only an empty folder goes: when the unlink of a file in it was lost, the folder
            // stays too.
            if (!disk.folders.contains(change.path) || std::ranges::any_of(disk.folders, inside) ||
                std::ranges::any_of(disk.names, [&](const auto& name) { return inside(name.first); })) {
                return false;
            }
            disk.folders.erase(change.path);
            return true;
        }
        case Kind::unlink:
            return disk.names.erase(change.path) == 1;
        case Kind::rename:
            // A file may replace a file at the target but not a folder; a folder replaces neither.
            if (!name_free(disk, change.target)) return false;
            if (const auto found = disk.names.find(change.path); found != disk.names.end()) {
                const int file = found->second;
                disk.names.erase(found);
                disk.names[change.target] = file;
                return true;
            }
            if (!disk.folders.contains(change.path) || disk.names.contains(change.target)) return false;
            move_folder(disk, change.path, change.target);
            return true;
        case Kind::link:
            if (!name_free(disk, change.target) || disk.names.contains(change.target)) return false;
            // The number comes from the constructor's replay, so the link works even when the old
            // name is not on this disk, as with an unnamed temporary file.
            disk.names[change.target] = change.file;
            disk.contents.try_emplace(change.file);
            return true;
        case Kind::fsync:
        case Kind::syncfs:
            return true;
    }
    return false;
}

// forced_by_ starts filled with changes_.size(), the mark for "no sync". Its initializer reads
// changes_ after the move, so changes_ must stay declared before it.
CrashStates::CrashStates(Disk initial, std::vector<FileSystemChange> changes)
    : initial_(std::move(initial)), changes_(std::move(changes)), forced_by_(changes_.size(), changes_.size()) {
    // Replays the changes as the running process saw them, to tell which
    // file each one concerns; a write to a file without a name (an
    // unnamed temporary file) makes one up.
    Disk seen = initial_;
    int next_file = seen.contents.empty() ? 0 : seen.contents.rbegin()->first + 1;
    std::map<std::string, int> unnamed;
    const auto file_at = [&](const std::string& path) {
        if (const auto found = seen.names.find(path); found != seen.names.end()) return found->second;
        const auto [entry, added] = unnamed.try_emplace(path, next_file);
        if (added) ++next_file;
        return entry->second;
    };
    for (FileSystemChange& change : changes_) {
        if (change.kind == Kind::create) change.file = next_file++;
        // The number is taken before apply_change runs, from the names as they stand at this
        // moment, because a path can mean another file after a rename.
        if (changes_contents(change.kind) || change.kind == Kind::link) change.file = file_at(change.path);
        if (change.kind == Kind::fsync && !seen.folders.contains(change.path)) change.file = file_at(change.path);
        (void)apply_change(seen, change);
    }
    for (std::size_t sync = 0; sync < changes_.size(); ++sync) {
        const FileSystemChange& by = changes_[sync];
        if (!is_sync(by.kind)) continue;
        for (std::size_t c = 0; c < sync; ++c) {
            const FileSystemChange& change = changes_[c];
            // The first sync that forces a change counts, so one already claimed is skipped. For
            // create, write and rename in /r/a followed by fsync of /r/a, forced_by_ becomes 3, 4,
            // 3, 4: a folder's sync (file -1) does not force the write, and syncs are not forced
            // themselves.
            if (forced_by_[c] != changes_.size() || is_sync(change.kind)) continue;
            const bool forced = by.kind == Kind::syncfs ||
                                (by.file >= 0 ? changes_contents(change.kind) && change.file == by.file
                                              : !changes_contents(change.kind) && folder_of(change) == by.path);
            if (forced) forced_by_[c] = sync;
        }
    }
}

std::size_t CrashStates::for_each_state(std::size_t free_limit,
                                        const std::function<void(const Disk&, bool complete)>& visit) const {
    // The flag is part of the key, so a disk that both an earlier cut and the last one can leave
    // is visited and counted twice.
    std::set<std::pair<std::string, bool>> seen;
    std::size_t visited = 0;
    for (std::size_t cut = 0; cut <= changes_.size(); ++cut) {
        std::vector<std::size_t> free;
        for (std::size_t c = 0; c < cut; ++c) {
            // The sync at index s has run once cut > s: a change forced by sync 3 is free at cut 3
            // and certain at cut 4. Without a sync it stays free.
            if (!is_sync(changes_[c].kind) && forced_by_[c] >= cut) free.push_back(c);
        }
        // Each choice lists the free changes that reached storage.
        std::vector<std::vector<bool>> choices;
        if (free.size() <= free_limit) {
            // Bit i keeps the i-th free change: 5, binary 101, keeps the first and third of three.
            // Ten free changes give 1024 choices, and the shift needs free_limit below 64.
            for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << free.size()); ++mask) {
                std::vector<bool> kept(free.size());
                for (std::size_t i = 0; i < free.size(); ++i) kept[i] = ((mask >> i) & 1U) != 0;
                choices.push_back(std::move(kept));
            }
        } else {
            for (const bool keep : {true, false}) {
                // An index equal to free.size() flips nothing, and i == j flips one change, so
                // none, one or two are flipped. For 11 free changes that makes 156 choices instead
                // of 2048; repeated ones leave equal disks, which `seen` filters out.
                for (std::size_t i = 0; i <= free.size(); ++i) {
                    for (std::size_t j = i; j <= free.size(); ++j) {
                        std::vector<bool> kept(free.size(), keep);
                        if (i < free.size()) kept[i] = !keep;
                        if (j < free.size()) kept[j] = !keep;
                        choices.push_back(std::move(kept));
                    }
                }
            }
        }
        for (const std::vector<bool>& kept : choices) {
            Disk disk = initial_;
            std::size_t next_free = 0;
            for (std::size_t c = 0; c < cut; ++c) {
                const bool is_free = next_free < free.size() && free[next_free] == c;
                // `free` is ascending, so one index keeps step with c. It advances for a free
                // change, kept or not, and stays put for others because && stops first.
                if (is_free && !kept[next_free++]) continue;
                (void)apply_change(disk, changes_[c]);
            }
            // Files without a name are gone for good.
            std::erase_if(disk.contents, [&disk](const auto& file) {
                return std::ranges::none_of(disk.names,
                                            [&file](const auto& name) { return name.second == file.first; });
            });
            // describe leaves out long contents and those with line breaks, so all bytes are added
            // here; otherwise disks that differ only there would count as one.
            std::string key = describe(disk);
            for (const auto& [file, bytes] : disk.contents) key += std::to_string(file) + ":" + bytes + "\n";
            if (!seen.emplace(std::move(key), cut == changes_.size()).second) continue;
            ++visited;
            visit(disk, cut == changes_.size());
        }
    }
    return visited;
}

std::string describe(const Disk& disk) {
    std::string text;
    for (const std::string& folder : disk.folders) text += folder + "/\n";
    for (const auto& [path, file] : disk.names) {
        const std::string& bytes = disk.contents.at(file);
        text += path + " (file " + std::to_string(file) + ", " + std::to_string(bytes.size()) + " bytes";
        // Keeps each entry short and on one line, as in "/r/a/old (file 0, 3 bytes: old)"; other
        // contents appear by size only.
        if (bytes.size() <= 40 && std::ranges::none_of(bytes, [](char c) { return c == '\n' || c == '\0'; })) {
            text += ": " + bytes;
        }
        text += ")\n";
    }
    return text;
}

}  // namespace cinderwick::testing
