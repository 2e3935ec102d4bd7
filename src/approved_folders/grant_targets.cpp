#include "approved_folders/grant_targets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "approved_folders/root_resolution.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/temporary_file.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

constexpr std::string_view kTargetsFolder = "approved-folder-targets";

std::string targets_folder(const std::string& approved_file) {
    return join_path(parent_path(approved_file), kTargetsFolder);
}

std::string target_name(std::string_view id) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string name;
    name.reserve(id.size() * 2);
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0F];
    }
    return name;
}

std::string target_file(const std::string& approved_file, std::string_view id) {
    return join_path(targets_folder(approved_file), target_name(id));
}

// What the record of `id` holds, read without following links.
RememberedTarget read_target(const std::string& approved_file, std::string_view id) {
    const std::string folder = targets_folder(approved_file);
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected("its folder cannot be inspected");
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected("its folder is not a plain folder");
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) return std::unexpected("its folder cannot be opened");
    const int fd = ::openat(folder_fd, target_name(id).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    ::close(folder_fd);
    if (fd < 0) {
        if (error == ENOENT) return std::nullopt;
        return std::unexpected("it cannot be opened as a plain file");
    }
    struct stat file{};
    const bool regular = ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
    auto content = regular ? read_to_end(fd) : std::unexpected(EINVAL);
    ::close(fd);
    if (!content) return std::unexpected("it is not a readable plain file");
    if (content->empty() || content->front() != '/' || content->find('\0') != std::string::npos) {
        return std::unexpected("it holds no folder path");
    }
    return std::move(*content);
}

// Clears what a new approval writes over: a link or a file in place of the
// folder of records, a link or an empty folder in place of `target`.
void clear_damage(const std::string& target) {
    const std::string folder = parent_path(target);
    struct stat info{};
    if (::lstat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) (void)::unlink(folder.c_str());
    if (::lstat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) (void)::rmdir(target.c_str());
    }
}

// Writes `canonical` to `target` under a temporary name and renames it
// there: replacing what is there, or only when nothing is. False when
// nothing was written.
bool write_target(const std::string& target, const std::string& canonical, bool replace) {
    (void)::mkdir(parent_path(target).c_str(), 0700);
    // The mkdir result is ignored because the folder usually exists; if it is really absent,
    // creating the file below fails.
    const auto uuid = random_uuid();
    if (!uuid) return false;
    // The dot is no hexadecimal digit, so a temporary name cannot equal another grant's file name.
    auto file = TemporaryFile::create(target + "." + *uuid + ".tmp", TemporaryFile::Creation::exclusive);
    if (!file || !file->write(canonical)) return false;
    return replace ? file->publish(target).has_value() : file->publish_exclusive(target).has_value();
}

}  // namespace

RememberedTarget remembered_target(const std::string& approved_file, std::string_view id) {
    return read_target(approved_file, id);
}

RememberedTarget remember_first_target(const std::string& approved_file, std::string_view id,
                                       const std::string& canonical) {
    auto remembered = read_target(approved_file, id);
    if (!remembered || *remembered) return remembered;
    if (write_target(target_file(approved_file, id), canonical, false)) return canonical;
    return read_target(approved_file, id);
}

void remember_target(const std::string& approved_file, std::string_view id, const std::string& canonical) {
    const std::string target = target_file(approved_file, id);
    clear_damage(target);
    (void)write_target(target, canonical, true);
}

void remember_saved_targets(const std::string& approved_file, const std::vector<RootGrant>& grants) {
    for (const RootGrant& grant : grants) {
        const auto canonical = canonical_path(grant.path);
        // If /media/tv links to /disk/tv, the two paths differ and the grant is skipped.
        if (canonical && paths_equal(*canonical, grant.path))
            (void)remember_first_target(approved_file, grant.id, *canonical);
    }
}

// A missing file is fine. If a later save still lists this id, it may be remembered again.
void forget_target(const std::string& approved_file, std::string_view id) {
    (void)::unlink(target_file(approved_file, id).c_str());
}

}  // namespace cinderwick
